// The About page loaded afresh: its first contentful paint, and the frame in which its feature
// list shows, both from the start of the navigation.
export const name = "about";

export default async function (bench) {
  const { page } = bench.app;
  await bench.measure("About page, first contentful paint", async () => {
    await bench.app.goto("/about");
    return page.evaluate(() => new Promise((resolve) => {
      new PerformanceObserver((list, observer) => {
        const paint = list.getEntriesByName("first-contentful-paint")[0];
        if (!paint) return;
        observer.disconnect();
        resolve(paint.startTime);
      }).observe({ type: "paint", buffered: true });
    }));
  });
  await bench.measure("About page, feature list visible", () =>
    bench.navigateUntil("/about", () => document.body?.innerText.includes("Features")));
}
