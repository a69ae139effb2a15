// How the pages present themselves on the test host, in both palettes: red text, icons and
// banners read against what they stand on and the failure chart's bars against the dark card;
// a page or card that is still waiting for its first answer shows the spinner, not its empty
// state; and a 3,000-character word stays inside the box that shows it. One host for the file,
// on a store of twelve tests (seven failing on different exercises, one with a company that is a
// single long word). Commands are held back or made to fail through request interception, and
// the screenshots (dark and light) go to the artefacts folder with the contrast readings.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { artefactsDir, exerciseCells, startApp, tempDir, writePortaCountCsv } from "./harness.mjs";

const LONG_WORD = "Respirator".repeat(300);
const POLL = { timeout: 30_000 };

// Failing test i fails exercises 1..i+1, so the breakdown has seven bars of seven heights.
function storeRows() {
  const rows = [];
  for (let i = 0; i < 12; i++) {
    const passed = i >= 7;
    rows.push({
      IdNumber: `P${i}`, LastName: passed ? `Fit${i}` : `Leaky${i}`, FirstName: "Wearer",
      Company: i === 11 ? LONG_WORD : "Acme", TestDateTime: `3/${1 + i}/2025 09:00:00`,
      Manufacturer: "3M", Model: "6000", Style: "Half Face",
      ...exerciseCells(passed, Array.from({ length: i + 1 }, (_, n) => n + 1)),
      OverallFitFactor: passed ? "250" : "55", Pass: passed ? "PASS" : "FAIL",
    });
  }
  return rows;
}

let app, page, work;

before(async () => {
  work = tempDir("sealbook-presentation-");
  const csv = writePortaCountCsv(join(work, "store.csv"), storeRows());
  app = await startApp({ csv, colorScheme: "dark" });
  page = app.page;
});

after(async () => {
  await app?.close();
});

const card = (title) => page.locator("div.rounded-xl", { has: page.getByText(title, { exact: true }) }).last();

// The page scrolls inside its main area: a window as tall as the Settings page's card column
// shows it, or `part`, whole.
async function screenshotTall(name, part = null) {
  await page.setViewportSize({ width: 1200, height: 1800 });
  await app.screenshotBoth(name, part);
  await page.setViewportSize({ width: 1200, height: 800 });
}

// Signs in on the Settings page with the answer failing with `text`; resolves with the account
// card, which shows the failure in its banner.
async function signInFailing(text) {
  const undo = await app.failCommand("auth_login", text);
  try {
    await app.goto("/settings");
    const account = page.locator("div.rounded-xl").filter({ hasText: /^Account/ }).first();
    await account.getByLabel("Email", { exact: true }).fill("operator@example.com");
    await account.getByLabel("Password", { exact: true }).fill("not the password");
    await account.locator("form button[type=submit]").click();
    await account.getByRole("alert").waitFor(POLL);
    return account;
  } finally {
    await undo();
  }
}

// ---- Contrast ----

const readings = [];

// Reads `locator`'s first element in both palettes; `kind` "text" (4.5:1 wanted in both) or
// "fill" (3:1 wanted on the dark card).
async function read(what, locator, kind = "text") {
  const element = locator.first();
  await element.waitFor(POLL);
  await app.inEachPalette(async (theme) => {
    const reading = await app.contrast(element, kind === "text" ? "color" : "fill");
    readings.push({ what, theme, kind, ...reading, ratio: Math.round(reading.ratio * 100) / 100 });
  });
}

async function openImport(mode) {
  await app.goto("/import");
  await page.getByRole("heading", { name: "Import Records" }).waitFor(POLL);
  await page.getByRole("button", { name: mode, exact: true }).click();
}

test("red text, icons and banners read at 4.5:1 in both palettes; the failure bars at 3:1 on the dark card", async () => {
  // A failed PDF import: the red cross in the queue.
  const fake = join(work, "fake.pdf");
  writeFileSync(fake, "not a report");
  await openImport("PDF Import");
  await app.addDialogAnswers([[fake]]);
  await page.getByRole("button", { name: "Browse Files", exact: true }).click();
  await page.getByRole("button", { name: "Process All Files", exact: true }).click();
  await read("failed PDF import cross", page.locator('[data-testid="queue-list"] li[data-status="error"] svg[aria-label="error"]'));
  await app.screenshotBoth("presentation-import-failed");

  // A CSV whose later rows are not UTF-8: the Errors figure and its detail lines.
  const bad = writePortaCountCsv(join(work, "bad.csv"), [
    ...[0, 1, 2, 3, 4].map((i) => ({ IdNumber: `G${i}`, LastName: `Good${i}`, TestDateTime: "4/1/2025 10:00:00",
                                     ...exerciseCells(true), Pass: "PASS" })),
    ...[0, 1].map((i) => ({ IdNumber: `B${i}`, LastName: Buffer.from([0x42, 0xff, 0xfe]), Pass: "PASS" })),
  ]);
  await openImport("PortaCount Import");
  await app.addDialogAnswers([bad]);
  await page.getByRole("button", { name: "Select CSV File...", exact: true }).click();
  await page.getByRole("button", { name: "Start Import", exact: true }).click();
  await page.getByTestId("import-results").waitFor(POLL);
  assert.notEqual(await page.getByTestId("count-errors").textContent(), "0");
  await read("CSV Errors figure", page.getByTestId("count-errors"));
  await read("CSV error detail line", page.getByTestId("error-details").locator("p"));
  await app.screenshotBoth("presentation-csv-errors");

  // A CSV that is gone by the time it is read: the preview's error box.
  await app.addDialogAnswers([join(work, "gone.csv")]);
  await page.getByRole("button", { name: "Select CSV File...", exact: true }).click();
  await read("CSV preview error box", page.getByTestId("preview-error"));

  // A failed exercise in a record's details.
  await app.goto("/database");
  await page.locator('[data-testid="record-rows"] [role="row"]', { hasText: "Leaky6" }).locator("> div:nth-child(2)").click();
  await read("failed exercise cross", page.getByTestId("detail-panel").locator('svg[aria-label="fail"]'));

  // The Dashboard's and the Analytics page's banners.
  let undo = await app.failCommand("get_statistics", "Database error: locked");
  await app.goto("/");
  await read("Dashboard banner", page.getByRole("alert").filter({ hasText: "Failed to load statistics" }));
  await app.screenshotBoth("presentation-dashboard-banner");
  await undo();
  undo = await app.failCommand("get_analytics", "Database error: locked");
  await app.goto("/analytics");
  await read("Analytics banner", page.getByRole("alert"));
  await undo();

  // A card's banner: the account card's sign-in failure.
  const account = await signInFailing("Invalid email or password");
  await read("Settings card banner", account.getByRole("alert").locator("span"));

  // The failure chart's seven bars, faded from full to 49 %, and the exercise chart's failures.
  await app.goto("/analytics");
  await page.getByText("Scheduling", { exact: true }).waitFor(POLL);
  const failureBars = card("Failure Analysis").locator(".recharts-bar-rectangle path");
  await failureBars.nth(6).waitFor(POLL);
  assert.equal(await failureBars.count(), 7);
  for (let i = 0; i < 7; i++) await read(`failure bar ${i + 1} of 7`, failureBars.nth(i), "fill");
  await read("exercise chart failed segment",
             card("Exercise Pass Rates").locator(".recharts-bar").nth(1).locator(".recharts-bar-rectangle path"), "fill");
  await app.screenshotBoth("presentation-analytics-charts", card("Failure Analysis"));

  mkdirSync(artefactsDir, { recursive: true });
  writeFileSync(join(artefactsDir, "presentation-contrast.json"), JSON.stringify(readings, null, 1));
  const short = readings.filter((r) => (r.kind === "text" ? r.ratio < 4.5 : r.theme === "dark" && r.ratio < 3));
  assert.equal(short.length, 0, `too little contrast:\n${short.map((r) => `${r.what} (${r.theme}): ${r.ratio} `
    + `${r.foreground} on ${r.background}`).join("\n")}`);
});

test("status text, status icons and labels on red read at 4.5:1 in both palettes", async () => {
  const first = readings.length;
  const folder = tempDir("sealbook-presentation-scan-");

  // The auto-scan status in amber: on without a folder, then on with one but not watching.
  await app.invoke("save_setting", { key: "autoScanEnabled", value: "true" });
  await app.invoke("save_setting", { key: "autoScanPath", value: "" });
  await app.goto("/settings");
  const status = page.getByTestId("watch-status").locator("span");
  await page.getByTestId("watch-status").filter({ hasText: "No folder selected" }).waitFor(POLL);
  await read("No folder selected", status);
  await app.invoke("save_setting", { key: "autoScanPath", value: folder });
  await app.goto("/settings");
  await page.getByTestId("watch-status").filter({ hasText: "Ready (not watching)" }).waitFor(POLL);
  await read("Ready (not watching)", status);
  // White on red: the Clear Database button.
  await read("Clear Database label", page.getByRole("button", { name: "Clear Database", exact: true }));
  await app.invoke("save_setting", { key: "autoScanEnabled", value: "false" });

  // A downloaded update known from an earlier run: "Ready to install" in green, the sidebar's
  // update button and its red "!".
  await page.evaluate(() => localStorage.setItem("sbk_pending_update",
    JSON.stringify({ version: "9.9.9", notes: "Notes", date: "2026-12-01T10:00:00Z" })));
  await app.goto("/settings");
  await read("Ready to install", page.getByTestId("update-state").getByText("Ready to install", { exact: true }));
  await read("sidebar update button", page.getByRole("button", { name: "Update v9.9.9 ready" }));
  await read("sidebar update hint", page.getByTestId("update-hint"));
  await read("sidebar version", page.getByTestId("app-version"));
  await screenshotTall("presentation-settings-status");
  await page.evaluate(() => localStorage.removeItem("sbk_pending_update"));

  // A passed exercise's check in a record's details.
  await app.goto("/database");
  await page.locator('[data-testid="record-rows"] [role="row"]', { hasText: "Fit7" }).locator("> div:nth-child(2)").click();
  await read("passed exercise check", page.getByTestId("detail-panel").locator('svg[aria-label="pass"]'));

  // The Dashboard's figure icons.
  await app.goto("/");
  for (const key of ["totalRecords", "passRate", "passedTests", "failedTests", "uniqueCompanies", "uniqueRespirators"]) {
    await read(`${key} icon`, page.getByTestId(`figure-${key}`).locator("svg"));
  }

  // A CSV: its PASS badge, then the Imported (green) and Duplicates (amber) figures.
  const good = writePortaCountCsv(join(work, "good.csv"), [0, 1].map((i) => ({
    IdNumber: `OK${i}`, LastName: `Sound${i}`, TestDateTime: "5/1/2025 10:00:00", ...exerciseCells(true), Pass: "PASS" })));
  await openImport("PortaCount Import");
  await app.addDialogAnswers([good]);
  await page.getByRole("button", { name: "Select CSV File...", exact: true }).click();
  await read("PASS badge", page.getByTestId("file-preview").getByText("PASS", { exact: true }));
  await page.getByRole("button", { name: "Start Import", exact: true }).click();
  await page.getByTestId("count-imported").filter({ hasText: "2" }).waitFor(POLL);
  await read("CSV Imported figure", page.getByTestId("count-imported"));
  await page.getByRole("button", { name: "Start Import", exact: true }).click();
  await page.getByTestId("count-duplicates").filter({ hasText: "2" }).waitFor(POLL);
  await read("CSV Duplicates figure", page.getByTestId("count-duplicates"));
  await app.screenshotBoth("presentation-csv-counts");

  mkdirSync(artefactsDir, { recursive: true });
  writeFileSync(join(artefactsDir, "presentation-contrast.json"), JSON.stringify(readings, null, 1));
  const short = readings.slice(first).filter((r) => r.ratio < 4.5);
  assert.equal(short.length, 0, `too little contrast:\n${short.map((r) => `${r.what} (${r.theme}): ${r.ratio} `
    + `${r.foreground} on ${r.background}`).join("\n")}`);
});

// Every text and line icon of each page, as it first shows, in both palettes.
test("every text and icon of each page reads at 4.5:1 in both palettes", async () => {
  const views = [
    ["Dashboard", "/", () => page.locator(".recharts-surface").nth(1).waitFor(POLL)],
    ["Import, PDF mode", "/import", () => page.getByRole("heading", { name: "Import Records" }).waitFor(POLL)],
    ["Import, PortaCount mode", "/import", async () => {
      await page.getByRole("heading", { name: "Import Records" }).waitFor(POLL);
      await page.getByRole("button", { name: "PortaCount Import", exact: true }).click();
      await page.getByText("How to Export from PortaCount").waitFor(POLL);
    }],
    ["Database", "/database", () => page.locator('[data-testid="record-rows"] [role="row"]').first().waitFor(POLL)],
    ["Database, a record open", "/database", async () => {
      await page.locator('[data-testid="record-rows"] [role="row"]', { hasText: "Fit7" }).locator("> div:nth-child(2)").click();
      await page.getByTestId("detail-panel").locator('svg[aria-label="pass"]').first().waitFor(POLL);
    }],
    ["Analytics", "/analytics", () => page.getByText("Scheduling", { exact: true }).waitFor(POLL)],
    ["Settings", "/settings", () => page.getByRole("heading", { name: "Settings" }).waitFor(POLL)],
    ["About", "/about", () => page.getByText("Features", { exact: true }).waitFor(POLL)],
  ];
  const low = [];
  for (const [name, path, shown] of views) {
    await app.goto(path);
    await shown();
    await page.mouse.move(1, 1);  // no hover colour
    await app.inEachPalette(async (theme) => {
      for (const reading of await app.lowContrast(4.5)) low.push(`${name} (${theme}): ${reading.what} ${reading.ratio} `
        + `${reading.foreground} on ${reading.background}`);
    });
  }
  assert.deepEqual(low, []);
});

test("a CSV of unknown columns is previewed with the reason and offers no import", async () => {
  const unknown = join(work, "unknown.csv");
  writeFileSync(unknown, "Colour,Weight\r\nred,3\r\nblue,4\r\n");
  await openImport("PortaCount Import");
  await app.addDialogAnswers([unknown]);
  await page.getByRole("button", { name: "Select CSV File...", exact: true }).click();
  const reason = page.getByTestId("preview-error");
  await reason.waitFor(POLL);
  assert.equal(await reason.textContent(), "Unknown CSV format: no records were imported");
  assert.equal(await page.getByTestId("file-preview").getByText("Unknown CSV Format", { exact: true }).count(), 1);
  assert.equal(await page.getByRole("button", { name: "Start Import", exact: true }).count(), 0);
  await read("unknown CSV reason", reason);
  await app.screenshotBoth("presentation-csv-unknown");
  assert.ok(readings.at(-1).ratio >= 4.5 && readings.at(-2).ratio >= 4.5);
});

// ---- The Database page's header ----

async function openDatabase() {
  await app.goto("/database");
  await page.locator('[data-testid="record-rows"] [role="row"]').first().waitFor(POLL);
}

// Across widths around the window's default, wherever the count's "(12 selected)" would meet
// the chips, and at the window's least width, where the chips wrap anyway: never because a box
// was ticked.
const HEADER_WIDTHS = [...Array.from({ length: 21 }, (_, i) => 1040 + 10 * i), 800];

test("ticking the heading box leaves the header as it was, so a second click on the spot unticks", async () => {
  const found = page.getByTestId("records-found");
  const header = page.locator("main div.border-b", { has: page.getByRole("heading", { name: "Database", exact: true }) });
  const headingBox = page.locator('label:has(input[aria-label="Select all"])');
  await openDatabase();
  // Earlier tests of the file import a few more records.
  const listed = Number.parseInt(await found.textContent(), 10);
  try {
    for (const width of HEADER_WIDTHS) {
      await page.setViewportSize({ width, height: 800 });
      const before = { header: await header.boundingBox(), box: await headingBox.boundingBox() };
      const spot = { x: before.box.x + before.box.width / 2, y: before.box.y + before.box.height / 2 };
      await page.mouse.click(spot.x, spot.y);
      await found.filter({ hasText: `${listed} records found (${listed} selected)` }).waitFor(POLL);
      const after = { header: await header.boundingBox(), box: await headingBox.boundingBox() };
      if (width === 1200) await app.screenshotBoth("presentation-database-all-ticked");
      assert.deepEqual(after, before, `${width} px: the header moved when the box was ticked`);
      await page.mouse.click(spot.x, spot.y);
      await found.filter({ hasText: new RegExp(`^${listed} records found$`) }).waitFor(POLL);
    }
  } finally {
    await page.setViewportSize({ width: 1200, height: 800 });
  }
});

test("an unset date bound shows no date; a set one shows its date until Clear; a part shows only itself", async () => {
  await openDatabase();
  const field = (label) => page.getByRole("group", { name: label, exact: true });
  const box = (label, part) => page.getByLabel(`${label} ${part}`, { exact: true });
  // The field's text, inside its border and left of the calendar button.
  const inkOf = async (label) => {
    const box = await field(label).boundingBox();
    return app.inkPixels({ x: box.x + 3, y: box.y + 3, width: box.width - 36, height: box.height - 6 });
  };
  const bar = page.locator("div.flex-wrap", { has: field("From:") });
  const clear = page.getByRole("button", { name: "Clear", exact: true });
  await app.inEachPalette(async (theme) => {
    assert.deepEqual([await inkOf("From:"), await inkOf("To:")], [0, 0], `${theme}: the unset bounds show a date`);
  });
  await app.screenshotBoth("presentation-date-bounds-unset", bar);

  await box("From:", "month").focus();
  await page.keyboard.type("03052025");
  await page.getByTestId("records-found").click();
  await clear.waitFor(POLL);
  assert.equal(await field("From:").getAttribute("data-value"), "2025-03-05");
  await app.inEachPalette(async (theme) => {
    assert.ok(await inkOf("From:") > 20, `${theme}: the set bound shows no date`);
    assert.equal(await inkOf("To:"), 0, theme);
  });
  await app.screenshotBoth("presentation-date-bounds-from-set", bar);

  // The month erased: the day and year stay in the text colour, the empty month shows its
  // placeholder in the muted one, never a month of its own.
  await box("From:", "month").focus();
  await page.keyboard.press("Backspace");
  await page.getByTestId("records-found").click();
  assert.equal(await field("From:").getAttribute("data-value"), "");
  assert.equal(await box("From:", "month").inputValue(), "");
  await app.inEachPalette(async (theme) => {
    const look = await page.evaluate(() => {
      const probe = document.createElement("span");
      document.body.append(probe);
      const colour = (name) => {
        probe.style.color = `var(--color-${name})`;
        return getComputedStyle(probe).color;
      };
      const wanted = { text: colour("foreground"), muted: colour("muted-foreground") };
      probe.remove();
      const part = (name) => document.querySelector(`input[aria-label="From: ${name}"]`);
      return {
        wanted,
        day: getComputedStyle(part("day")).color,
        placeholder: getComputedStyle(part("month"), "::placeholder").color,
      };
    });
    assert.equal(look.day, look.wanted.text, `${theme}: the day left is not in the text colour`);
    assert.equal(look.placeholder, look.wanted.muted, `${theme}: the erased month is not drawn as a placeholder`);
  });
  await app.screenshotBoth("presentation-date-bounds-month-erased", bar);

  await clear.click();
  await clear.waitFor({ state: "detached", ...POLL });
  await app.inEachPalette(async (theme) => {
    assert.deepEqual([await inkOf("From:"), await inkOf("To:")], [0, 0], `${theme}: the cleared bound still shows a date`);
  });
});

// ---- Loading ----

test("the Dashboard and the sync and backup cards show the spinner until their first answer", async () => {
  const stats = await app.holdCommand("get_statistics");
  try {
    await app.goto("/");
    await stats.seen;
    await page.getByTestId("figures-loading").waitFor(POLL);
    assert.equal(await page.getByText("No records yet!").count(), 0, "loading is not an empty store");
    assert.equal(await page.getByText("Getting Started").count(), 0);
    assert.equal(await page.getByRole("status", { name: "Loading" }).count(), 2);
    await app.screenshotBoth("presentation-dashboard-loading");
  } finally {
    await stats.release();
  }
  await page.getByText("Tests Over Time", { exact: true }).waitFor(POLL);
  // The chart script loads on first use: both charts drawn is when nothing is loading.
  await page.locator(".recharts-surface").nth(1).waitFor(POLL);
  assert.equal(await page.getByText("No records yet!").count(), 0);
  assert.equal(await page.getByRole("status", { name: "Loading" }).count(), 0);

  const session = await app.holdCommand("auth_check_session");
  const cards = ["Multi-Device Sync", "Cloud Backup"];
  try {
    await app.goto("/settings");
    await session.seen;
    for (const title of cards) await card(title).waitFor(POLL);
    for (const title of cards) {
      assert.equal(await card(title).getByRole("status", { name: "Loading" }).count(), 1, `${title} shows it is loading`);
    }
    await screenshotTall("presentation-settings-loading");
  } finally {
    await session.release();
  }
  // No server, so nobody is signed in: both cards come down to their headers.
  for (const title of cards) {
    await card(title).getByRole("status", { name: "Loading" }).waitFor({ state: "detached", ...POLL });
  }
});

test("the Dashboard's chart cards show the spinner until the analytics answer, then their charts", async () => {
  const titles = ["Tests Over Time", "Pass Rate Trend"];
  const analytics = await app.holdCommand("get_analytics");
  try {
    await app.goto("/");
    await analytics.seen;
    for (const title of titles) await card(title).waitFor(POLL);
    for (const title of titles) {
      assert.equal(await card(title).getByRole("status", { name: "Loading" }).count(), 1, `${title} shows it is loading`);
    }
    assert.equal(await page.locator(".recharts-surface").count(), 0);
    await app.screenshotBoth("presentation-dashboard-charts-loading");
  } finally {
    await analytics.release();
  }
  await page.locator(".recharts-surface").nth(1).waitFor(POLL);
  for (const title of titles) assert.equal(await card(title).getByRole("status", { name: "Loading" }).count(), 0);
});

// ---- Long words ----

test("a 3,000-character word stays inside the boxes that show it", async () => {
  // A record's detail value.
  await app.goto("/database");
  await page.locator('[data-testid="record-rows"] [role="row"]', { hasText: "Fit11" }).locator("> div:nth-child(2)").click();
  const value = page.getByTestId("detail-panel").getByText(LONG_WORD, { exact: true });
  await value.waitFor(POLL);
  assert.deepEqual(await app.overflowingSideways(value), []);
  await app.screenshotBoth("presentation-long-detail");

  // Import log lines: a folder that the dialog answers with a long name.
  const folder = `/tmp/${LONG_WORD}`;
  await openImport("PDF Import");
  await app.addDialogAnswers([folder]);
  await page.getByRole("button", { name: "Browse Folder", exact: true }).click();
  const line = page.getByTestId("status-log").locator("p", { hasText: LONG_WORD }).first();
  await line.waitFor(POLL);
  assert.deepEqual(await app.overflowingSideways(line), []);
  await app.screenshotBoth("presentation-long-log");

  // The CSV preview's error box, naming a file that is not there.
  await openImport("PortaCount Import");
  await app.addDialogAnswers([`/tmp/${LONG_WORD}.csv`]);
  await page.getByRole("button", { name: "Select CSV File...", exact: true }).click();
  const previewError = page.getByTestId("preview-error");
  await previewError.waitFor(POLL);
  assert.match(await previewError.textContent(), /^File not found: /);
  assert.deepEqual(await app.overflowingSideways(previewError), []);
  await app.screenshotBoth("presentation-long-preview-error");

  // A card's error banner with a server's long text.
  const account = await signInFailing(LONG_WORD);
  const banner = account.getByRole("alert").locator("span", { hasText: LONG_WORD });
  await banner.waitFor(POLL);
  assert.deepEqual(await app.overflowingSideways(banner), []);
  await screenshotTall("presentation-long-banner", account);
});
