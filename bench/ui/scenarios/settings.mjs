// The Settings page loaded afresh on the full store: the frame in which its cards show (the
// stored settings and the watcher status read), from the start of the navigation.
export const name = "settings";

export default async function (bench) {
  await bench.measure("Settings page, cards visible", () =>
    bench.navigateUntil("/settings", () => document.body?.innerText.includes("Database Management")));
}
