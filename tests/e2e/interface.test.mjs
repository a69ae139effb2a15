// Browser tests of the interface shell on the test host: the default theme, the sidebar's
// entries and version, route matching, the Analytics switch, the stored and the system theme,
// and screenshots of the About page in both themes (kept as artefacts).
//   SEALBOOK_TEST_HOST=<path to sealbook-test-host> [SEALBOOK_E2E_ARTEFACTS=<dir>] node --test
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const hostPath = process.env.SEALBOOK_TEST_HOST;
const work = mkdtempSync(join(tmpdir(), "sealbook-ui-e2e-"));
const artefacts = process.env.SEALBOOK_E2E_ARTEFACTS ?? join(work, "artefacts");
const ENTRIES = ["Dashboard", "Import", "Database", "PDF Editor", "Analytics", "Settings", "About"];
let host, url, token, context, page;
// The settings commands may not be in every build yet; the tests that store a setting say so.
let settingsMissing = false;

function startHost() {
  host = spawn(hostPath, [], {
    env: { ...process.env, XDG_DATA_HOME: join(work, "data"), XDG_CONFIG_HOME: join(work, "config") },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    host.once("exit", (code) => reject(new Error(`test host exited with ${code}`)));
    createInterface({ input: host.stdout }).once("line", (line) => resolve(JSON.parse(line)));
  });
}

before(async () => {
  assert.ok(hostPath, "SEALBOOK_TEST_HOST names the test host");
  mkdirSync(artefacts, { recursive: true });
  ({ url, token } = await startHost());
  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  page = context.pages()[0] ?? (await context.newPage());
  // The first load trades the token for the host's cookie.
  await page.goto(`${url}/?token=${token}`);
  try {
    await invoke("get_setting", { key: "theme" });
  } catch (failure) {
    if (/is not available in this build/.test(String(failure))) settingsMissing = "no settings commands in this build";
    else throw failure;
  }
});

after(async () => {
  await context?.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((resolve) => host.once("exit", resolve));
    host.kill("SIGTERM");
    await exited;
  }
  rmSync(work, { recursive: true, force: true });
});

function invoke(name, args = {}) {
  return page.evaluate(async ([n, a]) => {
    const r = await fetch("/__ipc/" + encodeURIComponent(n), {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) });
    if (!r.ok) throw new Error(await r.text());
    return r.json();
  }, [name, args]);
}

// Opens a path as a fresh start of the interface and waits until the sidebar has its version.
async function start(path) {
  await page.goto(`${url}${path}`);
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
  await page.goto(`${url}/import/x`);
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
  await page.screenshot({ path: join(artefacts, "about-dark.png"), fullPage: true });
});

test("a stored light applies at the next start; the About page in light", async (t) => {
  if (settingsMissing) return t.skip(settingsMissing);
  await invoke("save_setting", { key: "theme", value: "light" });
  await start("/about");
  assert.equal(await dataTheme(), "light");
  await page.screenshot({ path: join(artefacts, "about-light.png"), fullPage: true });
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
