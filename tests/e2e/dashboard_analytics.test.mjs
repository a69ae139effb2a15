// Browser tests of the Dashboard and Analytics pages on the test host: an empty store, a
// store whose test dates cannot be read (with due dates around a fixed clock in New York),
// and a store of 12,345 records of 1,200 companies. One host for the file; each store is
// filled through import_csv from a PortaCount CSV that the test writes itself.
// Screenshots of both pages in both themes go to the artefacts folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { exerciseCells, startApp, tempDir, writeFixtures, writePortaCountCsv } from "./harness.mjs";

// ---- PortaCount CSVs ----

const LONG_COMPANY = "<b>Northwind</b> Respiratory Protection Services Group";
const LONG_OPERATOR = "Alexandra Konstantinopoulou-Whitfield";
const BUCKET_FACTORS = [55, 150, 350, 700, 1500, 2500];
const RESPIRATORS = [["3M", "6000", "Half Face"], ["Moldex", "7000", "Half Face"], ["MSA", "Advantage 200", "Half"],
  ["Honeywell", "North 7700", "Half"], ["3M", "FF-400", "Full Face"], ["GVS", "Elipse", "Half"]];
const isoDay = (ms) => new Date(ms).toISOString().slice(0, 10);

// 12,345 tests of 1,200 companies in 2024 and 2025, due dates spread over early 2027.
function bigStoreRows() {
  const rows = [];
  for (let i = 0; i < 12345; i++) {
    // A scattered sixth of the tests fail, so every month and respirator has some.
    const passed = (i * 37) % 101 >= 17;
    const [manufacturer, model, style] = RESPIRATORS[i % RESPIRATORS.length];
    rows.push({
      IdNumber: `E${100000 + i}`,
      LastName: `Surname${i}`,
      FirstName: `Given${i % 97}`,
      Company: i < 100 || i % 1200 === 0 ? LONG_COMPANY : `Company ${String(i % 1200).padStart(4, "0")}`,
      Location: `Site ${i % 4}`,
      TestDateTime: `${1 + (i % 12)}/${1 + (i % 28)}/${2024 + (Math.floor(i / 12) % 2)} ${8 + (i % 9)}:${10 + (i % 50)}:00`,
      DueDate: isoDay(Date.UTC(2026, 11, 1) + (i % 200) * 86_400_000),
      TestOperator: i % 11 === 0 ? LONG_OPERATOR : `Operator ${i % 7}`,
      PortaCountSN: "80301",
      Manufacturer: manufacturer,
      Model: model,
      Style: style,
      MaskSize: "M",
      ProtocolName: "OSHA",
      PassLevel: "100",
      Approval: "N95",
      ...exerciseCells(passed, [1 + (i % 7), 2]),
      OverallFitFactor: String(passed ? BUCKET_FACTORS[1 + (i % 5)] : BUCKET_FACTORS[0]),
      Pass: passed ? "PASS" : "FAIL",
    });
  }
  return rows;
}

// Test dates that name no date; due dates around 31 January and 10 March 2027, and two
// that name no day.
const SMALL_DUE_DATES = ["2027-01-30", "2027-01-31", "N/A", "2027-03-17", "2027-03-18", "2025-1-5", "2027-02-28"];
function smallStoreRows() {
  return SMALL_DUE_DATES.map((due, i) => ({
    IdNumber: `S${i}`,
    LastName: `Late${i}`,
    FirstName: `Wearer${i}`,
    Company: `Firm ${i}`,
    TestDateTime: "unknown",
    DueDate: due,
    TestOperator: "Operator 1",
    Manufacturer: "3M",
    Model: "6000",
    Style: "Half Face",
    ...exerciseCells(true),
    OverallFitFactor: "250",
    Pass: "PASS",
  }));
}

// ---- The app ----

let app;
let work;

before(async () => {
  work = tempDir("sealbook-charts-");
  // 31 January 2027 23:30 in New York is already 1 February in UTC.
  app = await startApp({ timezoneId: "America/New_York", clock: "2027-01-31T23:30:00-05:00" });
});

after(async () => {
  await app?.close();
});

async function openPage(path) {
  await app.goto(path);
  const title = path === "/" ? "Dashboard" : "Analytics";
  await app.page.getByRole("heading", { level: 1, name: title, exact: true }).waitFor();
}

async function fillStore(name, rows) {
  await app.invoke("clear_database", {});
  const answer = await app.invoke("import_csv", { path: writePortaCountCsv(join(work, name), rows) });
  assert.equal(answer.imported, rows.length, answer.message);
}

const figure = (key) => app.page.getByTestId(`figure-${key}`).locator("div").last();
const card = (title) => app.page.locator(".rounded-xl", { has: app.page.getByText(title, { exact: true }) }).last();
const tableRows = () => card("Due Date Overview").locator("tbody tr");

async function waitForAnalytics() {
  await app.page.getByText("Scheduling", { exact: true }).waitFor();
}

// The page scrolls inside its main area, so a full picture needs a window as tall as the page.
async function screenshotWhole(name) {
  const size = app.page.viewportSize();
  await app.page.setViewportSize({ width: 1400, height: 2700 });
  await app.page.locator("main").evaluate((main) => main.scrollTo(0, 0));
  await app.page.waitForTimeout(300); // the charts follow their containers' new size
  await app.screenshot(name);
  await app.page.setViewportSize(size);
}

async function setTheme(theme) {
  await app.invoke("save_setting", { key: "theme", value: theme });
}

test("an empty store: zero figures, Getting Started, and every piece's empty state", async () => {
  await openPage("/");
  await app.page.getByText("Getting Started").waitFor();
  for (const [key, text] of [["totalRecords", "0"], ["passRate", "0%"], ["passedTests", "0"], ["failedTests", "0"],
    ["uniqueCompanies", "0"], ["uniqueRespirators", "0"]]) {
    assert.equal(await figure(key).textContent(), text, key);
  }
  assert.equal(await app.page.getByText("Tests Over Time").count(), 0);

  await openPage("/analytics");
  await waitForAnalytics();
  // Every chart but Exercise Pass Rates is empty; that one shows its seven exercises.
  assert.equal(await app.page.getByText("No data available", { exact: true }).count(), 7);
  assert.equal(await app.page.getByText("No failed tests to analyze").count(), 1);
  assert.equal(await app.page.getByText("No due dates available").count(), 2);
  assert.equal(await card("Exercise Pass Rates").locator(".recharts-yAxis .recharts-cartesian-axis-tick").count(), 7);
});

test("test dates that cannot be read: the trend charts say so; due dates by the New York calendar", async () => {
  await fillStore("unreadable-dates.csv", smallStoreRows());
  await openPage("/");
  await app.page.getByText("Pass Rate Trend").waitFor();
  await app.page.getByText("No data available", { exact: true }).nth(1).waitFor();
  assert.equal(await app.page.getByText("No data available", { exact: true }).count(), 2);

  await openPage("/analytics");
  await waitForAnalytics();
  const months = app.page.getByTestId("heat-month");
  assert.deepEqual(await months.locator(":scope > div:first-child").allTextContents(),
    ["Jan 2027", "Feb 2027", "Mar 2027", "Apr 2027", "May 2027", "Jun 2027"]);
  assert.equal(await months.nth(1).locator("[title]").count(), 28);
  assert.equal(await app.page.getByTitle("28 Feb 2027: 1 due").count(), 1);

  const rows = await tableRows().evaluateAll((trs) =>
    trs.map((tr) => ({ cells: [...tr.cells].map((td) => td.textContent), tinted: tr.className.includes("bg-destructive") })));
  assert.deepEqual(rows.map((row) => row.cells[2]), ["30 Jan 2027", "31 Jan 2027", "28 Feb 2027", "17 Mar 2027",
    "18 Mar 2027", "2025-1-5", "N/A"]); // the unreadable two last, in the backend's text order
  assert.deepEqual(rows.map((row) => row.cells[3]), ["Overdue", "Due Soon", "Upcoming", "Upcoming", "Upcoming", "", ""]);
  assert.deepEqual(rows.map((row) => row.tinted), [true, false, false, false, false, false, false]);

  // 10 March: 17 March is seven days away, 18 March eight although the clocks go forward on the 14th.
  await app.page.clock.setFixedTime(new Date("2027-03-10T12:00:00-05:00"));
  await openPage("/analytics");
  await waitForAnalytics();
  const statuses = await tableRows().evaluateAll((trs) => trs.map((tr) => [tr.cells[2].textContent, tr.cells[3].textContent]));
  assert.deepEqual(statuses.slice(3, 5), [["17 Mar 2027", "Due Soon"], ["18 Mar 2027", "Upcoming"]]);
  assert.equal(await app.page.getByTestId("heat-month").first().locator(":scope > div:first-child").textContent(), "Mar 2027");
  await app.page.clock.setFixedTime(new Date("2027-01-31T23:30:00-05:00"));
});

test("a range without tests: empty pieces, the due dates still shown", async () => {
  await openPage("/analytics");
  await waitForAnalytics();
  await app.page.getByRole("button", { name: "7d", exact: true }).click();
  await waitForAnalytics();
  assert.equal(await app.page.getByRole("button", { name: "7d", exact: true }).getAttribute("aria-pressed"), "true");
  assert.equal(await app.page.getByText("No data available", { exact: true }).count(), 7);
  assert.equal(await app.page.getByText("No failed tests to analyze").count(), 1);
  assert.equal(await tableRows().count(), SMALL_DUE_DATES.length);
});

test("12,345 records of 1,200 companies: figures, the nine charts, a full name on hover", async () => {
  await fillStore("spread.csv", bigStoreRows());
  await openPage("/");
  await app.page.getByText("Pass Rate Trend").waitFor();
  assert.equal(await figure("totalRecords").textContent(), "12,345");
  assert.equal(await figure("uniqueCompanies").textContent(), "1200");
  assert.equal(await figure("uniqueRespirators").textContent(), "6");
  await app.page.locator(".recharts-surface").nth(1).waitFor();
  assert.equal(await app.page.locator(".recharts-surface").count(), 2);
  await screenshotWhole("dashboard-dark");

  await openPage("/analytics");
  await waitForAnalytics();
  assert.equal(await app.page.locator(".recharts-surface").count(), 9);
  const exerciseCard = card("Exercise Pass Rates");
  assert.equal(await exerciseCard.locator(".recharts-yAxis .recharts-cartesian-axis-tick").count(), 7);
  await card("Fit Factor Distribution").getByText("Pass: 100").waitFor();
  assert.match(await card("Due Date Overview").textContent(), /Showing 50 of 12345 records/);

  // The long company has the most tests: the first bar. Its tooltip names it in full, as text.
  const companies = card("Top Companies");
  const firstBar = companies.locator(".recharts-bar-rectangle").first();
  await firstBar.hover();
  const tooltip = companies.locator(".chart-tooltip");
  await tooltip.waitFor();
  assert.match(await tooltip.textContent(), /^<b>Northwind<\/b> Respiratory Protection Services GroupTests : \d+$/);
  assert.equal(await companies.locator("b").count(), 0);
  await app.screenshot("analytics-dark-tooltip");
  await app.page.mouse.move(0, 0);
  await screenshotWhole("analytics-dark");

  await setTheme("light");
  await openPage("/");
  await app.page.locator(".recharts-surface").nth(1).waitFor();
  await screenshotWhole("dashboard-light");
  await openPage("/analytics");
  await waitForAnalytics();
  await screenshotWhole("analytics-light");
  await setTheme("dark");
});

// The start-up scan of a folder of three reports and an 8-page scan, its answer held back once
// the backend has scanned: the notice says how far it is (the progress comes on its own channel,
// the page in hand from page 1), and the Dashboard's figures follow the records as they are
// stored, before the scan has answered.
test("the start-up scan shows how far it is in its notice while the Dashboard follows the stored records",
     { skip: !process.env.SEALBOOK_FIXTURES && "this build has no sealbook-fixtures" }, async (t) => {
  const POLL = { timeout: 180_000 };
  const { files } = await writeFixtures();
  const folder = tempDir("sealbook-scan-");
  ["text-1", "text-2", "text-3", "long-scan"].forEach((name, i) => copyFileSync(files[name], join(folder, `report-${i}.pdf`)));
  const scanApp = await startApp();
  try {
    await scanApp.invoke("save_setting", { key: "autoScanEnabled", value: "true" });
    await scanApp.invoke("save_setting", { key: "autoScanPath", value: folder });
    const view = scanApp.page;
    let release;
    const released = new Promise((done) => { release = done; });
    let noteScanned;
    const scanned = new Promise((done) => { noteScanned = done; });
    await view.route("**/__ipc/scan_folder_now", async (route) => {
      const response = await route.fetch();
      noteScanned();
      await released;
      await route.fulfill({ response });
    });
    // Every text the notice and the Total Records card take, as the page draws them.
    await view.addInitScript(() => {
      window.seen = { notice: [], total: [], at: {} };
      const note = (list, text) => {
        if (!text || text === list.at(-1)) return;
        list.push(text);
        window.seen.at[text] ??= performance.now();
      };
      new MutationObserver(() => {
        note(window.seen.notice, document.querySelector('[data-testid="notice-column"] [role="status"]')?.textContent);
        note(window.seen.total, document.querySelector('[data-testid="figure-totalRecords"]')?.textContent);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await scanApp.goto("/");
    const notice = view.getByTestId("notice-column").getByRole("status");
    const total = view.getByTestId("figure-totalRecords");
    await notice.filter({ hasText: /page [2-8] of 8/ }).waitFor(POLL);
    await scanApp.screenshotBoth("dashboard-startup-scan-running");
    await scanned;
    await notice.filter({ hasText: "4 of 4 files" }).waitFor(POLL);
    assert.match(await notice.textContent(), /Auto-Scan Running4 of 4 files100%/);
    // The scan has not answered: what the Dashboard shows was read as the records came in.
    await total.filter({ hasText: /^Total Records4$/ }).waitFor({ timeout: 30_000 });
    assert.equal(await view.getByText("Getting Started").count(), 0);
    assert.equal(await view.getByText("No records yet!").count(), 0);
    await scanApp.screenshotBoth("dashboard-startup-scan-records-in");
    const seen = await view.evaluate(() => window.seen);
    // The last page stays named while its per cent reaches 100.
    const pages = seen.notice.map((text) => /page (\d+) of 8/.exec(text)?.[1]).filter(Boolean).map(Number)
      .filter((page, i, all) => page !== all[i - 1]);
    assert.deepEqual(pages, [1, 2, 3, 4, 5, 6, 7, 8], seen.notice.join(" | "));
    assert.ok(seen.total.some((text) => /^Total Records[123]$/.test(text)),
              `the figures moved while the scan ran: ${seen.total.join(" | ")}`);

    // How long after the notice counted the last file done the figures showed its record.
    const lag = seen.at["Total Records4"] - seen.at["Auto-Scan Running4 of 4 files100%"];
    t.diagnostic(`the last file done to its record on the Dashboard: ${Math.round(lag)} ms`);

    release();
    await notice.filter({ hasText: "Imported 4 new records" }).waitFor(POLL);
    assert.equal(await total.textContent(), "Total Records4");
    assert.equal(await view.getByTestId("dashboard-scan").count(), 0);
    await scanApp.screenshotBoth("dashboard-startup-scan-done");
  } finally {
    await scanApp.close();
  }
});

// A scanned report in a sub-folder, with "Include subfolders" never saved (the Settings page
// shows it on): the start-up scan finds it, and while its page is OCRed the notice names the
// file and the page.
test("the start-up scan looks in sub-folders by default and tells the page being read",
     { skip: !process.env.SEALBOOK_FIXTURES && "this build has no sealbook-fixtures" }, async () => {
  const POLL = { timeout: 90_000 };
  const { files } = await writeFixtures();
  const folder = tempDir("sealbook-scan-");
  mkdirSync(join(folder, "sub"));
  copyFileSync(files["scan-1"], join(folder, "sub", "scanned.pdf"));
  const scanApp = await startApp();
  try {
    await scanApp.invoke("save_setting", { key: "autoScanEnabled", value: "true" });
    await scanApp.invoke("save_setting", { key: "autoScanPath", value: folder });
    await scanApp.goto("/");
    const notice = scanApp.page.getByTestId("notice-column").getByRole("status");
    await notice.filter({ hasText: /file 1 of 1, page \d of 1/ }).waitFor(POLL);
    assert.match(await notice.textContent(), /Auto-Scan Runningfile 1 of 1, page 1 of 1(0|100)%/);
    await scanApp.screenshotBoth("startup-scan-page-progress");
    await notice.filter({ hasText: "Imported 1 new record" }).waitFor(POLL);
  } finally {
    await scanApp.close();
  }
});
