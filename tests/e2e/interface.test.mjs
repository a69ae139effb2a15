// Browser tests of the interface shell on the test host: the default theme, the sidebar's
// entries and version, route matching, the Analytics switch, the stored and the system theme,
// and screenshots of the About page in both themes (kept as artefacts).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startApp } from "./harness.mjs";

const ENTRIES = ["Dashboard", "Import", "Database", "PDF Editor", "Analytics", "Settings", "About"];
let app, page;
// The settings commands may not be in every build yet; the tests that store a setting say so.
let settingsMissing = false;

before(async () => {
  app = await startApp();
  page = app.page;
  // The first load trades the token for the host's cookie.
  await app.goto("/");
  try {
    await app.invoke("get_setting", { key: "theme" });
  } catch (failure) {
    if (/is not available in this build/.test(String(failure))) settingsMissing = "no settings commands in this build";
    else throw failure;
  }
});

after(async () => {
  await app?.close();
});

const invoke = (name, args) => app.invoke(name, args);

// Opens a path as a fresh start of the interface and waits until the sidebar has its version.
async function start(path) {
  await app.goto(path);
  await page.getByText("v0.6.6").waitFor();
}

const dataTheme = () => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
const entries = () => page.locator("nav a").allTextContents();

test("dark by default, the seven entries in order and the version", async () => {
  await start("/");
  assert.equal(await dataTheme(), "dark");
  assert.deepEqual(await entries(), ENTRIES);
  assert.equal(await page.locator('nav a[aria-current="page"]').textContent(), "Dashboard");
});

test("a route in capitals shows its page and marks its entry", async () => {
  await start("/IMPORT");
  assert.equal(await page.locator('nav a[aria-current="page"]').textContent(), "Import");
});

test("a path below a page's route shows no sidebar", async () => {
  await app.goto("/import/x");
  await page.waitForFunction(() => document.documentElement.hasAttribute("data-theme"));
  assert.equal(await page.locator("nav").count(), 0);
  assert.equal(await page.getByText("SBK Database").count(), 0);
});

test("a stored showAnalytics of false hides the entry", async (t) => {
  if (settingsMissing) return t.skip(settingsMissing);
  await invoke("save_setting", { key: "showAnalytics", value: "false" });
  await start("/");
  assert.deepEqual(await entries(), ENTRIES.filter((label) => label !== "Analytics"));
  await invoke("save_setting", { key: "showAnalytics", value: "true" });
  await start("/");
  assert.deepEqual(await entries(), ENTRIES);
});

test("the About page in dark", async () => {
  await start("/about");
  await page.getByText("Features", { exact: true }).waitFor();
  assert.equal(await dataTheme(), "dark");
  await app.screenshot("about-dark");
});

test("a stored light applies at the next start; the About page in light", async (t) => {
  if (settingsMissing) return t.skip(settingsMissing);
  await invoke("save_setting", { key: "theme", value: "light" });
  await start("/about");
  assert.equal(await dataTheme(), "light");
  await app.screenshot("about-light");
});

test("system follows a colour-scheme change while the page runs", async (t) => {
  if (settingsMissing) return t.skip(settingsMissing);
  await invoke("save_setting", { key: "theme", value: "system" });
  await page.emulateMedia({ colorScheme: "light" });
  await start("/");
  assert.equal(await dataTheme(), "light");
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
  await invoke("save_setting", { key: "theme", value: "dark" });
});

test("the pages the first screen does not show load their scripts on first use, as text/javascript", async () => {
  const scripts = [];
  const seen = (response) => {
    const path = new URL(response.url()).pathname;
    if (path.endsWith(".js")) scripts.push({ path, type: response.headers()["content-type"] });
  };
  const loaded = (chunk) => scripts.some(({ path }) => path.startsWith(`/assets/${chunk}-`));
  const pages = [
    ["Import", "ImportPage", page.getByRole("heading", { name: "Import Records" })],
    ["Database", "DatabasePage", page.getByRole("heading", { name: "Database", exact: true })],
    ["PDF Editor", "PdfEditorPage", page.getByRole("button", { name: "Open PDF" })],
    ["Analytics", "AnalyticsPage", page.getByRole("heading", { name: "Analytics", exact: true })],
  ];
  page.on("response", seen);
  try {
    await start("/");
    for (const [, chunk] of pages) assert.ok(!loaded(chunk), `${chunk} loaded with the first screen`);
    for (const [entry, chunk, shown] of pages) {
      await page.locator("nav a", { hasText: entry }).click();
      await shown.waitFor();
      assert.ok(loaded(chunk), `${chunk} was not loaded for ${entry}`);
    }
  } finally {
    page.off("response", seen);
  }
  for (const { path, type } of scripts) assert.match(type, /^text\/javascript/, path);
});

// Holds the page's requests for `glob` until release(); `seen` resolves at the first.
async function holdRoute(glob) {
  let release;
  let noteSeen;
  const released = new Promise((done) => { release = done; });
  const seen = new Promise((done) => { noteSeen = done; });
  const handler = async (route) => {
    noteSeen();
    await released;
    await route.continue().catch(() => {});
  };
  await page.route(glob, handler);
  return { seen, release: async () => { release(); await page.unroute(glob, handler); } };
}

const activeEntry = () => page.locator('nav a[aria-current="page"]').textContent();

test("a sidebar click to a page whose script is still loading shows its spinner and marks the entry at once", async () => {
  const cases = [
    ["Analytics", "AnalyticsPage", page.getByRole("heading", { name: "Analytics", exact: true })],
    ["Database", "DatabasePage", page.getByRole("heading", { name: "Database", exact: true })],
  ];
  for (const [entry, chunk, shown] of cases) {
    await start("/");
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    const script = await holdRoute(`**/assets/${chunk}-*.js`);
    try {
      await page.locator("nav a", { hasText: entry }).click();
      await script.seen;
      await page.getByTestId("page-loading").waitFor();
      assert.equal(await page.getByRole("heading", { name: "Dashboard" }).count(), 0, `${entry}: the old page stayed up`);
      assert.equal(await activeEntry(), entry);
      await app.screenshotBoth(`interface-page-loading-${chunk}`);
    } finally {
      await script.release();
    }
    await shown.waitFor();
    assert.equal(await activeEntry(), entry);
  }
});

test("the Settings page shows its spinner at once while its settings load", async () => {
  await start("/");
  const load = await app.holdCommand("load_settings");
  try {
    await page.locator("nav a", { hasText: "Settings" }).click();
    await load.seen;
    await page.getByRole("status", { name: "Loading" }).waitFor();
    assert.equal(await activeEntry(), "Settings");
  } finally {
    await load.release();
  }
  await page.getByRole("heading", { name: "Settings" }).waitFor();
});

test("the footer shows no made-up version before the shell has answered", async () => {
  const version = await app.holdCommand("plugin:app|version");
  try {
    await app.goto("/");
    await version.seen;
    await page.getByRole("heading", { name: "Dashboard" }).waitFor();
    assert.doesNotMatch(await page.getByTestId("app-version").textContent(), /v0\.0\.0/);
  } finally {
    await version.release();
  }
  await page.getByText("v0.6.6").waitFor();
});
