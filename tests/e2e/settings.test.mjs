// Browser tests of the Settings page and the start-up folder scan on the test host (en-US, UTC):
// the version and default switches, the Analytics switch and the theme, the auto-scan controls
// driving the backend's folder watcher (also while a folder is typed, and under a burst of
// watcher commands), Scan Now, the start-up scan's notice, the root refused however it is spelt,
// CSV import and the exports to scripted paths, Clear Database and Reset to Defaults. Screenshots
// go to the artefacts folder. One test host for the file; the tests run in order and build on
// each other.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DEFAULT_TIMEOUT_MS, startApp, tempDir, waitForRecordCount, waitUntil, writeFixtures } from "./harness.mjs";

const POLL = { timeout: DEFAULT_TIMEOUT_MS };
let app, page, fixtures, work;

// Two different text-layer reports and a PortaCount export, from the fixture tool.
let reportA, reportB, csvFile;

// A build without the fixture tool runs only the tests that need no report or CSV file.
const noFixtures = process.env.SEALBOOK_FIXTURES ? false : "this build has no sealbook-fixtures";

before(async () => {
  if (!noFixtures) {
    fixtures = await writeFixtures();
    ({ reportA, reportB, csvFile } = pickFixtures(fixtures.files));
  }
  work = tempDir("sealbook-settings-");
  app = await startApp();
  page = app.page;
});

after(async () => {
  await app?.close();
});

function pickFixtures(files) {
  const chosen = { reportA: files["text-1"], reportB: files["text-2"], csvFile: files["csv"] };
  for (const [role, path] of Object.entries(chosen)) {
    assert.ok(path, `the fixture tool wrote no file for ${role}: ${Object.keys(files).join(", ")}`);
  }
  return chosen;
}

function folder(name, files = {}) {
  const path = join(work, name);
  mkdirSync(path, { recursive: true });
  for (const [file, source] of Object.entries(files)) {
    if (source instanceof Buffer || typeof source === "string" && !existsSync(source)) writeFileSync(join(path, file), source);
    else copyFileSync(source, join(path, file));
  }
  return path;
}

const control = (label) => page.getByLabel(label, { exact: true });
// The switches are visually hidden check boxes under their drawn track.
const setSwitch = (label, on) => control(label).setChecked(on, { force: true });
const folderField = () => page.getByLabel("Scan Folder", { exact: true });
const button = (name) => page.getByRole("button", { name, exact: true });
const statusText = () => page.getByTestId("watch-status").textContent();
const entries = () => page.locator("nav a").allTextContents();

// The page scrolls inside its own area, so a tall window shows the whole column.
async function screenshotWhole(name) {
  await page.setViewportSize({ width: 1200, height: 1500 });
  await app.screenshot(name);
  await page.setViewportSize({ width: 1200, height: 800 });
}

async function openSettings() {
  await app.goto("/settings");
  await page.getByRole("heading", { name: "Settings" }).waitFor();
}

async function waitForStatus(text) {
  await page.waitForFunction(
    (want) => document.querySelector('[data-testid="watch-status"]')?.textContent === `Status: ${want}`,
    text,
    POLL,
  );
}

// Resolves once `count` alerts have been shown; returns the newest.
async function nextAlert(count) {
  await waitUntil(() => app.alerts.length >= count, () => `no alert after ${app.alerts.join(" | ")}`, {
    timeout: POLL.timeout,
    interval: 50,
  });
  return app.alerts[count - 1];
}

test("the version and the default switches", async () => {
  await openSettings();
  assert.equal(await page.getByTestId("current-version").textContent(), "v0.6.6");
  const expected = {
    "Show Delete Button": false,
    "Show Analytics": true,
    "Allow Database Edits": false,
    "Enable auto-scan on startup": false,
    "Include subfolders": true,
  };
  for (const [label, on] of Object.entries(expected)) {
    assert.equal(await control(label).isChecked(), on, label);
  }
  assert.equal(await statusText(), "Status: Disabled");
  // This build has no valid update key, so no check can answer: the card claims nothing, and
  // the start-up check's failure stays quiet.
  assert.equal(await page.getByTestId("update-state").textContent(), "");
  await screenshotWhole("settings-dark");
});

test("a forced update check in a build without a valid update key shows its failure on the card", async () => {
  await openSettings();
  await button("Check for Updates").click();
  const failed = "Failed to check for updates. Please try again.";
  await page.waitForFunction(
    (want) => document.querySelector('[data-testid="update-state"]')?.textContent === want,
    failed,
    POLL,
  );
  assert.equal(await page.getByText("You're up to date").count(), 0);
});

test("Show Analytics off hides the sidebar entry at once and after a reload", async () => {
  await openSettings();
  await setSwitch("Show Analytics", false);
  await page.waitForFunction(() => ![...document.querySelectorAll("nav a")].some((a) => a.textContent === "Analytics"));
  await page.reload();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  assert.equal((await entries()).includes("Analytics"), false);
  assert.equal(await control("Show Analytics").isChecked(), false);
  await setSwitch("Show Analytics", true);
  await page.getByRole("link", { name: "Analytics" }).waitFor();
});

test("Light is applied and kept", async () => {
  await openSettings();
  await button("Light").click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  await page.reload();
  await page.getByRole("heading", { name: "Settings" }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  assert.equal(await button("Light").getAttribute("aria-pressed"), "true");
  await screenshotWhole("settings-light");
  await button("Dark").click();
});

test("Browse and switch on: watching; a report copied in is imported; a missing folder typed ends it", async (t) => {
  if (noFixtures) return t.skip(noFixtures);
  const watched = folder("watched");
  await openSettings();
  await app.addDialogAnswers([watched]);
  await button("Browse").click();
  await page.waitForFunction((want) => document.querySelector('input[aria-label="Scan Folder"]')?.value === want, watched);
  await setSwitch("Enable auto-scan on startup", true);
  await waitForStatus("Watching");
  const [dialog] = (await app.dialogLog()).slice(-1);
  assert.equal(dialog.title, "Select Auto-Scan Folder");
  assert.equal(dialog.directory, true);

  copyFileSync(reportA, join(watched, "new-report.pdf"));
  await waitForRecordCount(app, 1);

  // Typed key by key: once the field rests, the start of the missing folder ends the watch.
  const field = folderField();
  await field.fill(`${work}/`);
  await field.pressSequentially("missing");
  await waitForStatus("Ready (not watching)");
  assert.deepEqual(app.alerts, []);
});

// Every prefix of a path, as typing it gives them: "/", "/t", "/tm", "/tmp", ...
const prefixes = (path) => [...path].map((_, i) => path.slice(0, i + 1));
const watchStatus = () => app.invoke("get_watch_status");

test("watcher commands sent a few ms apart: the last one is the state, 16 rounds", async () => {
  const last = folder("race/last-folder");
  await app.invoke("save_setting", { key: "autoScanEnabled", value: "true" });
  await app.invoke("save_setting", { key: "autoScanPath", value: last });
  // Not recursive: no folder below a prefix is taken in (the first prefix, "/", is refused).
  const watching = { is_running: true, path: last, recursive: false };
  const idle = { is_running: false, path: null, recursive: false };
  await openSettings();
  for (let round = 0; round < 16; round++) {
    const endsStopped = round % 4 === 3;
    const calls = [
      ["stop_folder_watch", {}],
      ...prefixes(last).map((path) => ["start_folder_watch", { path, recursive: false }]),
      ...(endsStopped ? [["stop_folder_watch", {}]] : []),
      ["get_watch_status", {}],
    ];
    // Each call 5 ms after the one before, none waiting for an answer; numbered as the page's
    // transport numbers its calls, so that the host takes them in the order sent.
    const answers = await page.evaluate(async ([calls, burst]) => {
      const sent = [];
      for (const [name, args] of calls) {
        if (sent.length > 0) await new Promise((done) => setTimeout(done, 5));
        const headers = { "Content-Type": "application/json", "Sealbook-Call-Order": `${burst}-${sent.length}` };
        sent.push(fetch(`/__ipc/${name}`, { method: "POST", headers, body: JSON.stringify(args) })
          .then(async (response) => ({ status: response.status, text: await response.text() })));
      }
      return Promise.all(sent);
    }, [calls, `race-${round}`]);
    const status = answers.at(-1);
    assert.equal(status.status, 200, status.text);
    assert.deepEqual(JSON.parse(status.text), endsStopped ? idle : watching, `round ${round}`);
    assert.deepEqual(await watchStatus(), endsStopped ? idle : watching, `round ${round}`);
    // The status line as the page reads it when it opens.
    await openSettings();
    await waitForStatus(endsStopped ? "Ready (not watching)" : "Watching");
  }
  await app.invoke("stop_folder_watch");
});

test("a folder typed key by key: never the root, the last folder watched, 16 rounds", async (t) => {
  if (noFixtures) return t.skip(noFixtures);
  const typed = folder("typed/reports");
  const missing = join(work, "typed", "missing");
  const starts = [];
  const onRequest = (request) => {
    if (request.url().endsWith("/__ipc/start_folder_watch")) starts.push(JSON.parse(request.postData()).path);
  };
  page.on("request", onRequest);
  try {
    await openSettings();
    await setSwitch("Include subfolders", true);
    await setSwitch("Enable auto-scan on startup", true);
    for (let round = 0; round < 16; round++) {
      // From a folder the watcher refuses, so that each round ends in a change of state.
      await folderField().fill(missing);
      await waitForStatus("Ready (not watching)");
      await folderField().fill("");
      await folderField().pressSequentially(typed, { delay: 5 });
      await waitUntil(async () => (await watchStatus()).path === typed, async () => `round ${round}: watching ${JSON.stringify(await watchStatus())}`);
      await waitForStatus("Watching");
      assert.deepEqual(await watchStatus(), { is_running: true, path: typed, recursive: true }, `round ${round}`);
      assert.equal(starts.at(-1), typed, `round ${round}`);
    }
  } finally {
    page.off("request", onRequest);
  }
  // Every absolute path typed begins with "/": the page never asks for a watch of it, even had
  // the field rested there.
  assert.equal(starts.includes("/"), false, "a watch of the root was started");

  // A report saved elsewhere, then one in the watched folder. A watch of any folder above both
  // would import the first one first.
  await app.invoke("clear_database");
  const elsewhere = tempDir("sealbook-unrelated-");
  copyFileSync(reportB, join(elsewhere, "unrelated-report.pdf"));
  copyFileSync(reportA, join(typed, "typed-report.pdf"));
  await waitForRecordCount(app, 1);
  const [unrelated] = await app.invoke("scan_folder_now", { path: elsewhere, recursive: false });
  assert.equal(unrelated.success, true, `the unrelated report was already stored: ${JSON.stringify(unrelated)}`);
  assert.equal(unrelated.is_duplicate, false);
  await setSwitch("Enable auto-scan on startup", false);
  await waitForStatus("Disabled");
});

test("Scan Now over two reports, a copy of one and a broken .PDF", async (t) => {
  if (noFixtures) return t.skip(noFixtures);
  await app.invoke("clear_database");
  const scanned = folder("scanned", { "a.pdf": reportA, "b.pdf": reportB, "a-copy.pdf": reportA });
  writeFileSync(join(scanned, "broken.PDF"), "%PDF-1.4\nthis is no report\n");
  await openSettings();
  // Auto-scan off first, so that typing the folder starts no watch.
  await setSwitch("Enable auto-scan on startup", false);
  await folderField().fill(scanned);
  const seen = app.alerts.length;
  await button("Scan Now").click();
  assert.equal(await nextAlert(seen + 1), "Scan complete!\n\nImported: 2\nDuplicates: 1\nErrors: 1");
});

test("the start-up scan imports what is new once, and says so", async (t) => {
  if (noFixtures) return t.skip(noFixtures);
  await app.invoke("clear_database");
  const startup = folder("startup", { "a.pdf": reportA, "b.pdf": reportB });
  await app.invoke("save_setting", { key: "autoScanEnabled", value: "true" });
  await app.invoke("save_setting", { key: "autoScanPath", value: startup });
  await app.goto("/");
  const notice = page.getByRole("status").filter({ hasText: "Auto-Scan Complete" });
  await notice.waitFor(POLL);
  assert.match(await notice.textContent(), /Imported 2 new records/);
  await page.waitForTimeout(400);  // past the slide-in
  await app.screenshot("scan-notice");

  const lines = app.console.length;
  await page.reload();
  await waitUntil(
    () => app.console.slice(lines).includes("Auto-scan: No new records to import"),
    () => `no second scan: ${app.console.slice(lines).join(" | ")}`,
    POLL,
  );
  assert.equal(await page.getByText("Auto-Scan Complete").count(), 0);
});

test("the root however spelt: the watcher and the scans refuse it, and the page says so", async () => {
  const link = join(work, "link-to-root");
  symlinkSync("/", link);
  const refusal = (path) => `Path is the file system root: ${path}`;
  const store = async (enabled, path) => {
    await app.invoke("save_setting", { key: "autoScanEnabled", value: String(enabled) });
    await app.invoke("save_setting", { key: "autoScanPath", value: path });
  };
  for (const spelling of ["/tmp/..", "/tmp/../", "/usr/./..", link]) {
    await store(false, spelling);
    await openSettings();
    const seen = app.alerts.length;
    await setSwitch("Enable auto-scan on startup", true);
    assert.equal(await nextAlert(seen + 1), `Failed to start folder watcher: ${refusal(spelling)}`);
    await waitForStatus("Ready (not watching)");
    await button("Scan Now").click();
    assert.equal(await nextAlert(seen + 2), `Failed to scan folder: ${refusal(spelling)}`);
    assert.deepEqual(await watchStatus(), { is_running: false, path: null, recursive: false }, spelling);
  }
  // The page's own rule keeps "//" from the watcher; Scan Now sends it, and the scan refuses it.
  await store(false, "//");
  await openSettings();
  const seen = app.alerts.length;
  await setSwitch("Enable auto-scan on startup", true);
  await waitForStatus("Ready (not watching)");
  await button("Scan Now").click();
  assert.equal(await nextAlert(seen + 1), `Failed to scan folder: ${refusal("//")}`);

  // A stored spelling of the root: the start-up scan is refused, which is only logged.
  await store(true, "/tmp/..");
  const lines = app.console.length;
  await app.goto("/");
  const failed = `Auto-scan failed: ${refusal("/tmp/..")}`;
  await waitUntil(() => app.console.slice(lines).includes(failed),
                  () => `no refused start-up scan: ${app.console.slice(lines).join(" | ")}`, POLL);
  await store(false, "");
});

test("Import CSV and the exports to scripted paths", async (t) => {
  if (noFixtures) return t.skip(noFixtures);
  await app.invoke("clear_database");
  await openSettings();
  let seen = app.alerts.length;
  await app.addDialogAnswers([csvFile]);
  await button("Import CSV").click();
  assert.match(await nextAlert(++seen), /^Successfully imported \d+ records\.\n0 duplicates skipped\.$/);
  const imported = await app.invoke("get_record_count");
  assert.ok(imported > 0);

  const csvOut = join(work, "out.csv");
  const xlsxOut = join(work, "out.xlsx");
  await app.addDialogAnswers([csvOut, xlsxOut]);
  await button("Export CSV").click();
  assert.equal(await nextAlert(++seen), `Successfully exported ${imported} records to CSV`);
  await button("Export Excel").click();
  assert.equal(await nextAlert(++seen), `Successfully exported ${imported} records to Excel`);
  assert.equal(readFileSync(csvOut, "utf8").split("\n")[0].split(",")[0], "id_number");
  assert.equal(readFileSync(xlsxOut).subarray(0, 2).toString("latin1"), "PK");
  const saves = (await app.dialogLog()).filter((entry) => entry.kind === "save");
  assert.match(saves.at(-2).defaultPath, /^fit_tests_backup_\d{4}-\d{2}-\d{2}\.csv$/);
  assert.match(saves.at(-1).defaultPath, /^fit_tests_backup_\d{4}-\d{2}-\d{2}\.xlsx$/);

  // A cancelled dialog ends silently.
  await app.addDialogAnswers([null]);
  await button("Export CSV").click();
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "Export CSV");
    return b && !b.disabled;
  });
  await new Promise((done) => setTimeout(done, 300));
  assert.equal(app.alerts.length, seen);

  // Clear Database: no keeps the records, yes deletes them.
  await app.addDialogAnswers([false]);
  await button("Clear Database").click();
  await new Promise((done) => setTimeout(done, 300));
  assert.equal(app.alerts.length, seen);
  assert.equal(await app.invoke("get_record_count"), imported);
  await app.addDialogAnswers([true]);
  await button("Clear Database").click();
  assert.equal(await nextAlert(++seen), `Deleted ${imported} records`);
});

// Every page load's update check pings 3 s after the page starts, and the ping makes the device id
// when there is none. A device id from an earlier page load says nothing about this one's ping: a
// reset before it would see a device id appear afterwards. So the settings page is opened with a
// watch on this load's own ping, and the test goes on once the backend has answered it.
async function openSettingsAndAwaitItsPing() {
  const ping = app.nextAnswer("send_telemetry_ping");
  await openSettings();
  await ping;
  assert.ok("auth_device_id" in (await app.invoke("load_settings")), "the start-up ping made no device id");
}

test("Reset to Defaults while watching keeps the watch", async () => {
  const watched = folder("reset-watch");
  await openSettingsAndAwaitItsPing();
  await setSwitch("Enable auto-scan on startup", true);
  await folderField().fill(watched);
  await waitForStatus("Watching");
  const seen = app.alerts.length;
  await app.addDialogAnswers([true]);
  await button("Reset to Defaults").click();
  assert.equal(await nextAlert(seen + 1), "Settings reset to defaults");
  assert.equal(await statusText(), "Status: Watching");
  assert.equal(await control("Enable auto-scan on startup").isChecked(), false);
  assert.equal(await folderField().inputValue(), "");
  // The theme service writes "theme" back without waiting; nothing else is stored.
  const stored = await waitUntil(
    async () => { const settings = await app.invoke("load_settings"); return "theme" in settings && settings; },
    () => "the theme was not written back after the reset",
    POLL,
  );
  assert.deepEqual(stored, { theme: "dark" });
});
