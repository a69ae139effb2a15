// Dashboard and Analytics on the 100,000-record store: from navigation until every
// chart's series is drawn, and the get_analytics answer on its own (time and size).
export const name = "charts";

// A chart counts as drawn once its series has a shape: a line or area curve, a bar
// or a ring slice.
const SERIES = ".recharts-line-curve, .recharts-area-curve, .recharts-bar-rectangle, .recharts-pie-sector";

async function waitForCharts(page, count) {
  await page.waitForFunction(
    ([selector, wanted]) =>
      [...document.querySelectorAll(".recharts-wrapper")].filter((chart) => chart.querySelector(selector)).length >= wanted,
    [SERIES, count],
    { polling: "raf", timeout: 120_000 },
  );
}

export default async function charts(bench) {
  const { app } = bench;
  const page = app.page;

  await bench.measure("get_analytics (all time), answer read", async () =>
    page.evaluate(async () => {
      const started = performance.now();
      const answer = await fetch("/__ipc/get_analytics", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ days: null }),
      });
      await answer.text();
      return performance.now() - started;
    }),
  );
  const bytes = await page.evaluate(async () => {
    const answer = await fetch("/__ipc/get_analytics", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ days: null }),
    });
    return (await answer.arrayBuffer()).byteLength;
  });
  console.log(`get_analytics answer: ${(bytes / 1e6).toFixed(1)} MB`);

  await bench.measure("Dashboard: load of / to both trend charts drawn", async () => {
    const started = Date.now();
    await app.goto("/");
    await waitForCharts(page, 2);
    return Date.now() - started;
  });

  await bench.measure("Analytics: sidebar click to the nine charts drawn", async () => {
    await app.goto("/");
    await page.getByText("Quick Actions").waitFor();
    const started = Date.now();
    await page.getByRole("link", { name: "Analytics", exact: true }).first().click();
    await waitForCharts(page, 9);
    return Date.now() - started;
  });
}
