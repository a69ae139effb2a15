// The Import and Database pages in the browser on one test host: PDFs chosen and by
// folder, a scanned batch with its progress card, a PortaCount CSV preview and import,
// then the imported records listed, searched, filtered, exported (the CSV read back on the
// Import page) and deleted; and, on a host of its own, the date sort over dates that do not read.
// Dialog answers are scripted at run time; fixtures come from sealbook-fixtures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DEFAULT_TIMEOUT_MS, exerciseCells, startApp, tempDir, waitUntil, writeFixtures, writePortaCountCsv } from "./harness.mjs";

let app;
let fixtures;
let work;
const questions = [];

// A fixture by the first name that matches, so the test states what kind of file it needs.
function fixture(pattern) {
  const name = Object.keys(fixtures.files).find((key) => pattern.test(key));
  assert.ok(name, `a fixture matching ${pattern} among ${Object.keys(fixtures.files).join(", ")}`);
  return fixtures.files[name];
}

// Until the fixture writer is in the build, the tests say so instead of failing.
const skip = process.env.SEALBOOK_FIXTURES ? false : "this build has no sealbook-fixtures";

before(async () => {
  if (skip) return;
  fixtures = await writeFixtures();
  work = tempDir("sealbook-import-db-");
  app = await startApp({ colorScheme: "dark" });
  // The yes/no question's text is not in the dialog log: read it off the page's request.
  app.page.on("request", (request) => {
    if (request.url().includes(encodeURIComponent("plugin:dialog|ask"))) questions.push(request.postDataJSON());
  });
});

after(async () => {
  await app?.close();
});

const page = () => app.page;
const logLines = () => page().locator('[data-testid="status-log"] p').allTextContents();
const queueStatuses = () =>
  page().locator('[data-testid="queue-list"] li').evaluateAll((items) => items.map((item) => item.dataset.status));
const stripTime = (line) => line.replace(/^\[[^\]]+\] /, "");

async function waitForLog(pattern) {
  await page().waitForFunction(
    (source) => [...document.querySelectorAll('[data-testid="status-log"] p')].some((p) => new RegExp(source).test(p.textContent)),
    pattern.source,
    { timeout: 120_000 },
  );
}

async function processAll() {
  const before = (await logLines()).filter((line) => line.includes("Processing complete!")).length;
  await page().getByRole("button", { name: "Process All Files", exact: true }).click();
  await page().waitForFunction(
    (count) =>
      [...document.querySelectorAll('[data-testid="status-log"] p')].filter((p) => p.textContent.includes("Processing complete!")).length > count,
    before,
    { timeout: 180_000 },
  );
  return stripTime((await logLines()).at(-1));
}

test("PDFs chosen (one twice) and by folder are processed with their statuses and the final line", { skip }, async () => {
  const report = fixture(/^text-1$/);
  const folder = join(work, "reports");
  mkdirSync(join(folder, "nested"), { recursive: true });
  copyFileSync(fixture(/encrypt/i), join(folder, "LOCKED.PDF"));
  copyFileSync(fixture(/not.?a?.?pdf/i), join(folder, "fake.pdf"));
  copyFileSync(fixture(/blank/i), join(folder, "blank.pdf"));
  copyFileSync(report, join(folder, "nested", "ignored.pdf"));
  writeFileSync(join(folder, "notes.txt"), "not a report");

  await app.goto("/import");
  await app.addDialogAnswers([[report, report], folder]);
  await page().getByRole("button", { name: "Browse Files", exact: true }).click();
  await page().getByText("2 files").waitFor();
  await page().getByRole("button", { name: "Browse Folder", exact: true }).click();
  await page().getByText("5 files").waitFor();

  const lines = (await logLines()).map(stripTime);
  assert.ok(lines.includes("Added 2 file(s) to queue"));
  assert.ok(lines.includes(`Scanning folder: ${folder}`));
  assert.ok(lines.includes("Added 3 PDF file(s) from folder"));

  assert.equal(await processAll(), "Processing complete! 1 imported, 1 duplicates, 3 failed.");
  assert.deepEqual(await queueStatuses(), ["completed", "completed", "error", "error", "error"]);
  const items = await page().locator('[data-testid="queue-list"] li').allTextContents();
  assert.match(items[0], /Successfully processed: /);
  assert.match(items[1], /Duplicate$/);
  await page().screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? work, "import-run.png"), fullPage: true });

  const log = app.dialogLog ? await app.dialogLog() : [];
  const pdfDialog = log.find((entry) => entry.multiple);
  assert.deepEqual(pdfDialog?.filters, [{ name: "PDF Files", extensions: ["pdf"] }]);
  assert.ok(log.some((entry) => entry.directory));
});

// A text report, then a scan: the bar stands at 50% while the scan's OCR runs, which is all
// a between value needs (more scans would only repeat the same steps).
test("a report and a scanned one show the progress card with a value between 0 and 100 before it goes", { skip }, async () => {
  const paths = [[fixture(/^text-2$/), "report.pdf"], [fixture(/scan/i), "scan.pdf"]].map(([from, name]) => {
    const copy = join(work, name);
    copyFileSync(from, copy);
    return copy;
  });
  await app.goto("/import");
  await app.addDialogAnswers([paths]);
  await page().getByRole("button", { name: "Browse Files", exact: true }).click();
  await page().getByText("2 files").waitFor();
  await page().getByRole("button", { name: "Process All Files", exact: true }).click();
  await page().getByText("Processing files...").waitFor();
  await page().waitForFunction(
    () => {
      const value = Number.parseInt(document.querySelector('[data-testid="progress-value"]')?.textContent ?? "", 10);
      return value > 0 && value < 100;
    },
    undefined,
    { timeout: 120_000 },
  );
  await page().getByText("Processing files...").waitFor({ state: "detached", timeout: 180_000 });
  assert.match(stripTime((await logLines()).at(-1)), /^Processing complete! \d+ imported, \d+ duplicates, \d+ failed\.$/);
});

// A text report, then an 8-page scan: the card names the page in hand of the file in hand as
// the OCR goes (never "page 0"), and a visit to another page while the run is under way comes
// back to the run as it stands. The scan's answer is held once its OCR is done, so that the run
// is still under way on return whatever the machine's speed.
test("a long scan tells its pages on the Import page, also after a visit to another page", { skip }, async () => {
  // A host of its own: the scan's report is another Garcia, whom the shared store must not hold.
  const own = await startApp();
  const page = () => own.page;
  const logLines = () => page().locator('[data-testid="status-log"] p').allTextContents();
  const queueStatuses = () =>
    page().locator('[data-testid="queue-list"] li').evaluateAll((items) => items.map((item) => item.dataset.status));
  try {
    const paths = [[fixture(/^text-3$/), "report-three.pdf"], [fixture(/^long-scan$/), "long-scan.pdf"]].map(([from, name]) => {
      const copy = join(work, name);
      copyFileSync(from, copy);
      return copy;
    });
    await own.goto("/import");
    let release;
    const released = new Promise((done) => { release = done; });
    let noteScanAnswered;
    const scanAnswered = new Promise((done) => { noteScanAnswered = done; });
    const holdScan = async (route) => {
      if (!route.request().postData()?.includes("long-scan.pdf")) return route.continue();
      const response = await route.fetch();
      noteScanAnswered();
      await released;
      await route.fulfill({ response });
    };
    await page().route("**/__ipc/process_pdf", holdScan);
    try {
      // Every text the card's progress line takes, as the page draws it.
      await page().evaluate(() => {
        window.seenProgress = [];
        new MutationObserver(() => {
          const text = document.querySelector('[data-testid="progress-text"]')?.textContent;
          if (text && text !== window.seenProgress.at(-1)) window.seenProgress.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await own.addDialogAnswers([paths]);
      await page().getByRole("button", { name: "Browse Files", exact: true }).click();
      await page().getByText("2 files").waitFor();
      await page().getByRole("button", { name: "Process All Files", exact: true }).click();
      const line = page().getByTestId("progress-text");
      await line.filter({ hasText: /^file 2 of 2, page [2-8] of 8$/ }).waitFor({ timeout: 180_000 });
      await own.screenshotBoth("import-long-scan-pages", page().getByTestId("processing-card"));
      await scanAnswered;
      await line.filter({ hasText: "file 2 of 2, page 8 of 8" }).waitFor();
      const seen = await page().evaluate(() => window.seenProgress);
      const scanPages = seen.filter((text) => text.startsWith("file 2 of 2, page"));
      assert.deepEqual(scanPages, [1, 2, 3, 4, 5, 6, 7, 8].map((n) => `file 2 of 2, page ${n} of 8`), seen.join(" | "));
      assert.ok(!seen.some((text) => /page 0 /.test(text)), seen.join(" | "));
      assert.equal(await page().getByTestId("progress-value").textContent(), "100%");

      // Away and back while the run is under way: the queue, the card and the line as they stand.
      await page().locator("nav a", { hasText: "Dashboard" }).click();
      await page().getByText("Overview of your face fit testing records").waitFor();
      await page().locator("nav a", { hasText: "Import" }).click();
      await page().getByText("2 files").waitFor();
      assert.equal(await line.textContent(), "file 2 of 2, page 8 of 8");
      assert.deepEqual(await queueStatuses(), ["completed", "processing"]);
      assert.ok((await logLines()).map(stripTime).includes("Processing: long-scan.pdf"));
      assert.ok(await page().getByRole("button", { name: "Process All Files", exact: true }).isDisabled());
      await own.screenshotBoth("import-long-scan-after-return");
    } finally {
      // The route stays: taken away while its answer is still held, it would let the browser's
      // own request through, and the file would be imported a second time.
      release();
    }
    await page().getByText("Processing files...").waitFor({ state: "detached", timeout: 60_000 });
    assert.deepEqual(await queueStatuses(), ["completed", "completed"]);
    const finalLog = (await logLines()).map(stripTime);
    assert.equal(finalLog.at(-1), "Processing complete! 2 imported, 0 duplicates, 0 failed.", finalLog.join("\n"));
  } finally {
    await own.close();
  }
});

test("a PortaCount CSV previews, imports, then reports duplicates", { skip }, async () => {
  const csv = fixture(/csv/i);
  await app.goto("/import");
  await page().getByRole("button", { name: "PortaCount Import", exact: true }).click();
  await app.addDialogAnswers([csv]);
  await page().getByRole("button", { name: "Select CSV File...", exact: true }).click();
  await page().getByText("Preview (first 5 rows):").waitFor();
  await page().getByRole("button", { name: "Start Import", exact: true }).click();
  await page().locator('[data-testid="import-results"]').waitFor();
  const imported = Number(await page().locator('[data-testid="count-imported"]').textContent());
  assert.ok(imported > 0);
  await page().screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? work, "import-csv-result.png"), fullPage: true });
  await page().getByRole("button", { name: "Start Import", exact: true }).click();
  await page().waitForFunction(
    (count) => document.querySelector('[data-testid="count-duplicates"]')?.textContent === String(count),
    imported,
  );
  assert.match(await page().locator('[data-testid="import-message"]').textContent(), /duplicates skipped/);
});

const rows = () => page().locator('[data-testid="record-rows"] [role="row"]');
const found = () => page().locator('[data-testid="records-found"]').textContent();
// Only the rows in view and a margin are in the page: counts come from the header.
const listedCount = async () => Number.parseInt(await found(), 10);
const untilListed = (predicate, n, target = page()) =>
  target.waitForFunction(
    ([test, count]) => {
      const listed = Number.parseInt(document.querySelector('[data-testid="records-found"]')?.textContent ?? "", 10);
      return test === "below" ? listed < count : listed === count;
    },
    [predicate, n],
  );

// Every row of the list, top to bottom, as the user sees them by scrolling it through: its row
// id, name line, company and test date.
async function everyRow(target) {
  return target.getByTestId("record-rows").evaluate(async (list) => {
    const seen = new Map();
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    list.scrollTop = 0;
    await frame();
    for (;;) {
      for (const row of list.querySelectorAll('[role="row"][data-index]')) {
        seen.set(Number(row.dataset.index), { dbId: row.dataset.dbId, name: row.children[1].querySelector("p").textContent,
                                              company: row.children[2].textContent, date: row.children[4].textContent });
      }
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) break;
      list.scrollTop += list.clientHeight;
      await frame();
    }
    return [...seen.entries()].sort((a, b) => a[0] - b[0]).map(([, row]) => row);
  });
}

async function openDatabase() {
  await app.goto("/database");
  await page().locator('[data-testid="records-found"]').waitFor();
}

test("the Database page lists the records; search and the company filter narrow it", { skip }, async () => {
  await openDatabase();
  const total = await listedCount();
  assert.ok(total > 3, `at least the imported CSV rows, got ${total}`);
  assert.equal(await found(), `${total} records found`);
  assert.equal((await everyRow(page())).length, total);

  const firstName = (await rows().first().locator("p").first().textContent()).split(", ")[0];
  await page().getByPlaceholder("Search all fields...").fill(firstName);
  await untilListed("below", total);
  await page().getByRole("button", { name: "Clear", exact: true }).click();
  await untilListed("equal", total);

  // The report imported from text-1 (Maria Garcia of Northwind Logistics, site 1) keeps the
  // company and location its PDF prints, in the list and in the detail panel.
  await page().getByPlaceholder("Search all fields...").fill("GARCIA");
  await page().waitForFunction(() => document.querySelectorAll('[data-testid="record-rows"] [role="row"]').length === 1);
  assert.deepEqual(await rows().first().locator("> div:nth-child(3), > div:nth-child(4)").allTextContents(),
                   ["NORTHWIND LOGISTICS", "SITE 1"]);
  await rows().first().locator("> div:nth-child(2)").click();
  const detail = page().locator('[data-testid="detail-panel"]');
  await detail.getByText("NORTHWIND LOGISTICS", { exact: true }).waitFor();
  await detail.getByText("SITE 1", { exact: true }).waitFor();
  await page().getByRole("button", { name: "Clear", exact: true }).click();
  await untilListed("equal", total);

  const company = await page().locator('select[aria-label="Company"] option').nth(1).textContent();
  await page().selectOption('select[aria-label="Company"]', company);
  await untilListed("below", total + 1);
  const narrowed = await listedCount();
  assert.ok(narrowed > 0 && narrowed <= total);
  const companies = (await everyRow(page())).map((row) => row.company);
  assert.equal(companies.length, narrowed);
  assert.ok(companies.every((text) => text === company));
  await page().getByRole("button", { name: "Clear", exact: true }).click();
});

test("exports of one record to PDF, of three to CSV and to a PDF folder", { skip }, async () => {
  await openDatabase();
  const out = join(work, "exports");
  mkdirSync(join(out, "pdfs"), { recursive: true });
  const onePdf = join(out, "one.pdf");
  const threeCsv = join(out, "three.csv");

  await rows().first().locator("> div:nth-child(2)").click();
  await page().locator('[data-testid="detail-panel"]').waitFor();
  await page().screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? work, "database-detail.png") });
  await app.addDialogAnswers([onePdf]);
  await page().getByRole("button", { name: "Export to PDF", exact: true }).click();
  await waitForAlert("PDF exported successfully!");
  assert.equal(readFileSync(onePdf).subarray(0, 4).toString(), "%PDF");

  for (const index of [0, 1, 2]) await rows().nth(index).locator("label").click();
  await page().locator('[data-testid="multi-panel"]').waitFor();
  await page().screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? work, "database-multi.png") });
  assert.match(await found(), / \(3 selected\)$/);

  await app.addDialogAnswers([threeCsv]);
  await page().getByRole("button", { name: "CSV (3)", exact: true }).click();
  await waitForAlert("3 record(s) exported to CSV!");
  const lines = readFileSync(threeCsv, "utf8").split(/\r?\n/).filter((line) => line !== "");
  assert.equal(lines.length, 4);
  assert.match(lines[0], /^id_number,last_name,first_name,/);

  await app.addDialogAnswers([join(out, "pdfs")]);
  await page().getByRole("button", { name: "Export PDF (3)", exact: true }).click();
  await waitForAlert("3 PDF(s) exported successfully!");
  const written = readdirSync(join(out, "pdfs"));
  assert.equal(written.length, 3);
  for (const name of written) assert.equal(readFileSync(join(out, "pdfs", name)).subarray(0, 4).toString(), "%PDF");

  const log = await app.dialogLog();
  const save = log.filter((entry) => entry.defaultPath !== undefined && entry.defaultPath !== null);
  assert.ok(save.some((entry) => /_.*\.pdf$/.test(entry.defaultPath)));
  assert.ok(save.some((entry) => entry.defaultPath === "fit_test_records.csv"));
  assert.ok(log.some((entry) => entry.title === "Select folder for PDF exports" && entry.directory));
  assert.ok(save.some((entry) => JSON.stringify(entry.filters) === JSON.stringify([{ name: "CSV", extensions: ["csv"] }])));
});

test("the CSV the Database page exported previews as a Sealbook export and imports as duplicates", { skip }, async () => {
  await app.goto("/import");
  await page().getByRole("button", { name: "PortaCount Import", exact: true }).click();
  await app.addDialogAnswers([join(work, "exports", "three.csv")]);
  await page().getByRole("button", { name: "Select CSV File...", exact: true }).click();
  await page().getByText("Preview (first 5 rows):").waitFor();
  const preview = page().locator('[data-testid="file-preview"]');
  assert.equal(await preview.getByText("Sealbook export", { exact: true }).count(), 1);
  await page().getByRole("button", { name: "Start Import", exact: true }).click();
  await page().locator('[data-testid="import-results"]').waitFor();
  assert.equal(await page().locator('[data-testid="import-message"]').textContent(), "Imported 0 records, 3 duplicates skipped");
});

test("a record deleted behind the page's back: its CSV and Excel exports say so and write no file", { skip }, async () => {
  await openDatabase();
  const first = rows().first();
  const id = Number(await first.getAttribute("data-db-id"));
  await first.locator("> div:nth-child(2)").click();
  await page().locator('[data-testid="detail-panel"]').waitFor();
  // As a sync or another window would: the page still shows the record.
  await app.invoke("delete_record", { id });
  const out = join(work, "gone");
  mkdirSync(out, { recursive: true });
  for (const [button, file, message] of [
    ["CSV", "gone.csv", "Failed to export CSV: the record is no longer in the database"],
    ["Excel", "gone.xlsx", "Failed to export Excel: the record is no longer in the database"],
  ]) {
    await app.addDialogAnswers([join(out, file)]);
    await page().getByRole("button", { name: button, exact: true }).click();
    await waitForAlert(message);
  }
  assert.deepEqual(readdirSync(out), []);
  assert.equal(app.alerts.filter((text) => text.startsWith("Record exported")).length, 0);
});

async function waitForAlert(text) {
  await waitUntil(
    () => app.alerts.includes(text),
    () => `no message "${text}" among ${JSON.stringify(app.alerts)}`,
    { timeout: DEFAULT_TIMEOUT_MS, interval: 50 },
  );
  app.alerts.splice(app.alerts.indexOf(text), 1);
}

test("with showDeleteButton true: no keeps the record, yes removes it, a batch asks about 2", { skip }, async () => {
  await app.invoke("save_setting", { key: "showDeleteButton", value: "true" });
  await openDatabase();
  const total = await listedCount();
  const firstId = await rows().first().getAttribute("data-db-id");

  await rows().first().locator("> div:nth-child(2)").click();
  await app.addDialogAnswers([false]);
  await page().getByRole("button", { name: "Delete Record", exact: true }).click();
  await page().waitForTimeout(300);
  assert.equal(await listedCount(), total);

  await app.addDialogAnswers([true]);
  await page().getByRole("button", { name: "Delete Record", exact: true }).click();
  await untilListed("equal", total - 1);
  assert.equal(await found(), `${total - 1} records found`);
  assert.equal(await page().locator(`[data-db-id="${firstId}"]`).count(), 0);
  await page().getByText("Select a record to view details").waitFor();

  await rows().nth(0).locator("label").click();
  await rows().nth(1).locator("label").click();
  await app.addDialogAnswers([true]);
  await page().getByRole("button", { name: "Delete (2)", exact: true }).click();
  await untilListed("equal", total - 3);
  assert.equal(await found(), `${total - 3} records found`);
  assert.deepEqual(
    questions.slice(-3).map((ask) => ask.message),
    [
      "Are you sure you want to delete this record?",
      "Are you sure you want to delete this record?",
      "Are you sure you want to delete 2 record(s)?",
    ],
  );
  assert.ok(questions.every((ask) => ask.title === "Confirm Delete" && ask.kind === "warning"));
});

// 40 dated tests in a shuffled file order, with an empty test date and a month 13 among them.
function sortRows() {
  const dated = Array.from({ length: 40 }, (_, i) => (i * 17) % 40).map((day) => {
    const date = new Date(Date.UTC(2024, 0, 1 + day * 3));
    return { IdNumber: `D${day}`, LastName: `Dated${day}`, FirstName: "Wearer",
             TestDateTime: `${date.getUTCMonth() + 1}/${date.getUTCDate()}/2024 09:00:00` };
  });
  const undated = [["U1", ""], ["U2", "2024-13-03"], ["U3", ""]].map(([id, when]) =>
    ({ IdNumber: id, LastName: `Undated${id}`, FirstName: "Wearer", TestDateTime: when }));
  dated.splice(5, 0, undated[0]);
  dated.splice(20, 0, undated[1]);
  dated.splice(33, 0, undated[2]);
  return dated.map((row) => ({ ...row, ...exerciseCells(true), OverallFitFactor: "250", Pass: "PASS" }));
}

test("the date sort: readable dates in order both ways, every date that does not read after them", async () => {
  const csv = writePortaCountCsv(join(tempDir("sealbook-sort-"), "sort.csv"), sortRows());
  const sorter = await startApp({ csv, colorScheme: "dark" });
  try {
    const sorterPage = sorter.page;
    await sorter.goto("/database");
    await sorterPage.locator('[data-testid="records-found"]').waitFor();
    assert.equal(await sorterPage.locator('[data-testid="records-found"]').textContent(), "43 records found");
    const listed = () => everyRow(sorterPage);
    const isDated = (row) => row.name.startsWith("Dated");

    const check = (rows, direction) => {
      const dates = rows.filter(isDated).map((row) => row.date);
      const ordered = [...dates].sort();
      assert.deepEqual(dates, direction === "asc" ? ordered : ordered.reverse(), `${direction}: ${dates.join(" ")}`);
      assert.deepEqual(rows.slice(-3).map((row) => row.name.startsWith("Undated")), [true, true, true],
                       `${direction}: the undated last, got ${rows.slice(-3).map((row) => row.name).join(", ")}`);
      return rows.slice(-3).map((row) => row.name);
    };
    const descending = check(await listed(), "desc");
    await sorterPage.locator('button[role="columnheader"]', { hasText: "Date" }).click();
    await sorterPage.getByLabel("ascending").waitFor();
    const ascending = check(await listed(), "asc");
    assert.deepEqual(ascending, descending, "the undated keep one order in both directions");
    await sorterPage.getByTestId("record-rows").evaluate((list) => { list.scrollTop = list.scrollHeight; });
    await sorterPage.screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? sorter.workDir, "database-date-sort.png") });
  } finally {
    await sorter.close();
  }
});

test("a long list: only a window of rows is in the page; scrolling, the keyboard and the heading box reach them all", async () => {
  const MANY = 400;
  const csv = writePortaCountCsv(join(tempDir("sealbook-long-"), "long.csv"), Array.from({ length: MANY }, (_, i) => ({
    IdNumber: `W${i}`, LastName: `Wearer${String(i).padStart(3, "0")}`, FirstName: "Long", Company: "Acme",
    TestDateTime: "1/15/2024 09:00:00", ...exerciseCells(true), OverallFitFactor: "250", Pass: "PASS",
  })));
  const long = await startApp({ csv, colorScheme: "dark" });
  try {
    const longPage = long.page;
    await long.goto("/database");
    await longPage.locator('[data-testid="records-found"]').waitFor();
    assert.equal(await longPage.locator('[data-testid="records-found"]').textContent(), `${MANY} records found`);
    const inPage = () => longPage.locator('[data-testid="record-rows"] [role="row"]').count();
    await longPage.locator('[data-testid="record-rows"] [role="row"]').first().waitFor();
    const windowRows = await inPage();
    assert.ok(windowRows > 5 && windowRows < MANY / 4, `a window of rows, got ${windowRows}`);
    assert.equal(await longPage.getByRole("table").getAttribute("aria-rowcount"), String(MANY + 1));
    await longPage.screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? long.workDir, "database-long-dark.png") });

    // Scrolling through shows every record once, in the list's order; once the list rests, only a
    // window of rows is left in the page.
    const seen = await everyRow(longPage);
    assert.equal(seen.length, MANY);
    assert.equal(new Set(seen.map((row) => row.dbId)).size, MANY);
    await longPage.waitForFunction((limit) =>
      document.querySelectorAll('[data-testid="record-rows"] [role="row"]').length < limit, MANY / 4);
    await longPage.getByTestId("record-rows").evaluate((list) => { list.scrollTop = list.scrollHeight; });
    await longPage.locator(`[data-testid="record-rows"] [aria-rowindex="${MANY + 1}"]`).waitFor();

    // The keyboard: Space ticks the focused row, Tab goes on to the next row, scrolled into view.
    await longPage.getByTestId("record-rows").evaluate((list) => { list.scrollTop = 0; });
    const firstBox = longPage.locator('[data-testid="record-rows"] [data-index="0"] input[type="checkbox"]');
    await firstBox.focus();
    const TICKED = 40;
    for (let i = 0; i < TICKED; i += 1) {
      await longPage.keyboard.press("Space");
      await longPage.keyboard.press("Tab");
    }
    await longPage.locator('[data-testid="records-found"]', { hasText: `(${TICKED} selected)` }).waitFor();
    assert.equal(await longPage.evaluate(() => document.activeElement?.closest("[data-index]")?.dataset.index), String(TICKED));
    assert.ok(await longPage.getByTestId("record-rows").evaluate((list) => list.scrollTop) > 0);
    const panelBoxes = longPage.getByTestId("selected-list").getByRole("checkbox");
    await longPage.getByText(`${TICKED} Records Selected`).waitFor();

    // The heading box ticks all of them; the panel holds only a window of its boxes.
    const selectAll = longPage.locator('label:has(input[aria-label="Select all"])');
    await selectAll.click();
    await longPage.getByText(`${MANY} Records Selected`).waitFor();
    const boxes = await panelBoxes.count();
    assert.ok(boxes > 3 && boxes < MANY / 4, `a window of boxes, got ${boxes}`);
    await longPage.screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? long.workDir, "database-long-selected-dark.png") });
    await longPage.getByTestId("selected-list").evaluate((list) => { list.scrollTop = list.scrollHeight; });
    // The last box of the panel comes into the page once it is scrolled to.
    const lastBox = longPage.locator(`[data-testid="selected-list"] [data-index="${MANY - 1}"]`);
    await lastBox.waitFor();
    await lastBox.locator("label").click();
    await longPage.locator('[data-testid="records-found"]', { hasText: `(${MANY - 1} selected)` }).waitFor();
    await selectAll.click();
    await longPage.locator('[data-testid="records-found"]', { hasText: `${MANY} records found (${MANY} selected)` }).waitFor();
    await selectAll.click();
    await longPage.locator('[data-testid="multi-panel"]').waitFor({ state: "detached" });
    assert.equal(await longPage.locator('[data-testid="records-found"]').textContent(), `${MANY} records found`);

    // The other palette, scrolled part-way with a record viewed and a row under the pointer.
    await long.invoke("save_setting", { key: "theme", value: "light" });
    await long.goto("/database");
    await longPage.locator('[data-testid="record-rows"] [role="row"]').first().waitFor();
    await longPage.getByTestId("record-rows").evaluate((list) => { list.scrollTop = 150 * 53 + 20; });
    const viewed = longPage.locator('[data-testid="record-rows"] [data-index="152"]');
    await viewed.locator("> div:nth-child(2)").click();
    await longPage.locator('[data-testid="detail-panel"]').waitFor();
    await longPage.locator('[data-testid="record-rows"] [data-index="155"]').hover();
    await longPage.screenshot({ path: join(process.env.SEALBOOK_E2E_ARTEFACTS ?? long.workDir, "database-long-light.png") });
  } finally {
    await long.close();
  }
});
