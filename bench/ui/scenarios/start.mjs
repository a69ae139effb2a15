// The start page loaded afresh until the sidebar shows its text, from the start of the
// navigation (bench/window times the same frame in the program's own window).
export const name = "start";

export default async function (bench) {
  await bench.measure("start: load of / to the sidebar painted with text", () =>
    bench.navigateUntil("/", () => (document.querySelector("nav")?.textContent ?? "").trim() !== ""));
}
