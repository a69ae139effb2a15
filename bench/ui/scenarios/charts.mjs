// Dashboard and Analytics on the 100,000-record store: from navigation until every chart's
// series is drawn, and the all-time get_analytics answer on its own (time and size).
export const name = "charts";

// Counts the charts whose series has a shape (a line or area curve, a bar or a ring slice).
// Self-contained: it runs inside the page.
function drawnCharts() {
  const series = ".recharts-line-curve, .recharts-area-curve, .recharts-bar-rectangle, .recharts-pie-sector";
  return [...document.querySelectorAll(".recharts-wrapper")].filter((chart) => chart.querySelector(series)).length;
}

// Resolves with the page time of the first frame in which `wanted` charts are drawn. An
// expression, not a function: the page's content security policy forbids eval.
function framesUntilDrawn(wanted, timeout = 120_000) {
  return `new Promise((resolve, reject) => {
    const drawn = ${drawnCharts.toString()};
    const giveUp = performance.now() + ${timeout};
    const frame = () => {
      if (drawn() >= ${wanted}) return resolve(performance.now());
      if (performance.now() > giveUp) return reject(new Error("charts not drawn within ${timeout} ms"));
      requestAnimationFrame(frame);
    };
    frame();
  })`;
}

const ANALYTICS_CALL = `fetch("/__ipc/get_analytics", {
  method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ days: null }),
})`;

export default async function charts(bench) {
  const { app } = bench;
  const page = app.page;

  let bytes = 0;
  await bench.measure("get_analytics (all time), answer read", async () => {
    const answer = await page.evaluate(`(async () => {
      const started = performance.now();
      const body = await (await ${ANALYTICS_CALL}).arrayBuffer();
      return { ms: performance.now() - started, bytes: body.byteLength };
    })()`);
    bytes = answer.bytes;
    return answer.ms;
  });
  console.log(`get_analytics answer: ${(bytes / 1e6).toFixed(1)} MB`);

  await bench.measure("Dashboard: load of / to both trend charts drawn", async () => {
    await app.goto("/", { waitUntil: "commit" });
    return page.evaluate(framesUntilDrawn(2));
  });

  await bench.measure("Analytics: sidebar click to the nine charts drawn", async () => {
    // The Dashboard settled first: its own get_analytics would otherwise hold the store
    // lock and the Analytics request would wait for it.
    await app.goto("/", { waitUntil: "commit" });
    await page.evaluate(framesUntilDrawn(2));
    const clicked = await page.evaluate("performance.now()");
    await page.getByRole("link", { name: "Analytics", exact: true }).first().click();
    return (await page.evaluate(framesUntilDrawn(9))) - clicked;
  });
}
