// Browser tests of the cloud backup card, the restore dialog and the start-up scheduled backup,
// on a test host (en-US, UTC) whose server is the stand-in vendor server: Backup Now, merge and
// replace restores, deleting with the question answered no and yes; the schedule switch and
// frequency; a reload with a backup due, once with the sync succeeding and once with its pull
// failing. One stand-in and one test host for the file; the tests run in order and build on
// each other. Screenshots (dark and light) go to the artefacts folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_TIMEOUT_MS, startApp, startStandin, waitUntil, writeSpreadCsv } from "./harness.mjs";

const POLL = { timeout: DEFAULT_TIMEOUT_MS };
const email = "backup-operator@example.com";
const password = "a long enough password";
let standin, app, page;

const noTools = !process.env.SEALBOOK_STANDIN || !process.env.SEALBOOK_FIXTURES
  ? "this build has no sealbook-standin or sealbook-fixtures" : false;

before(async () => {
  if (noTools) return;
  standin = await startStandin();
  await standin.control("POST", "accounts", { email, password });
  app = await startApp({ server: standin.url, csv: await writeSpreadCsv(3) });
  page = app.page;
  // Signed in before the page first loads: the page finds the session at its start.
  await app.invoke("auth_login", { email, password });
});

after(async () => {
  await app?.close();
  await standin?.stop();
});

const card = () => page.getByTestId("cloud-backup");
const button = (name) => card().getByRole("button", { name, exact: true });
const dialog = () => page.getByRole("dialog");
const entries = () => card().getByTestId("backup-entry");
const notice = () => page.getByTestId("notice-column").getByRole("status");
const requests = async (method, prefix) =>
  (await standin.requestLog()).filter((r) => r.method === method && r.path.startsWith(prefix));

async function waitForText(locator, text) {
  await locator.filter({ hasText: text }).first().waitFor(POLL);
}

async function openSettings() {
  await app.goto("/settings");
  await page.getByRole("heading", { name: "Settings" }).waitFor(POLL);
  await button("Backup Now").waitFor(POLL);
}

// `whole`: a window tall enough for the whole card column.
async function screenshotBoth(name, { whole = false } = {}) {
  if (whole) await page.setViewportSize({ width: 1200, height: 1400 });
  await page.mouse.move(1, 1);  // no hover colour on the control last clicked
  await app.screenshotBoth(name);
  if (whole) await page.setViewportSize({ width: 1200, height: 800 });
}

async function waitForRequest(method, path) {
  await waitUntil(
    async () => (await requests(method, path)).length > 0,
    () => `no ${method} ${path} reached the server`,
    POLL,
  );
}

// Resolves with the question asked after the first `seen` ones.
async function nextQuestion(seen) {
  let asked = [];
  await waitUntil(
    async () => (asked = (await app.dialogLog()).filter((entry) => entry.kind === "ask")).length > seen,
    () => "no question was asked",
    POLL,
  );
  return asked[seen];
}

async function restore(entryIndex, option, action) {
  await entries().nth(entryIndex).getByRole("button", { name: "Restore", exact: true }).click();
  await dialog().getByText(option, { exact: true }).click();
  await dialog().getByRole("button", { name: action, exact: true }).click();
  await dialog().getByText("Restore Complete!").waitFor(POLL);
  const lines = await dialog().locator("strong").evaluateAll((nodes) => nodes.map((n) => n.parentElement.textContent));
  await dialog().getByRole("button", { name: "Done", exact: true }).click();
  await dialog().waitFor({ state: "detached", ...POLL });
  return lines;
}

test("Backup Now, a merge and a replace restore, and deleting", { skip: noTools }, async () => {
  await openSettings();
  await card().getByText("No backups yet", { exact: true }).waitFor(POLL);

  await button("Backup Now").click();
  await waitForText(card().getByRole("status"), "Backup created successfully! 3 records backed up.");
  assert.equal(await entries().count(), 1);
  // The banner closes by itself after 5 s; its going must not move the cards under the pointer.
  const below = page.locator("div.rounded-xl", { has: page.getByText("Database Management", { exact: true }) }).last();
  const topWhileShown = (await below.boundingBox()).y;
  await screenshotBoth("cloud-backup-banner");
  await card().getByRole("status").filter({ hasText: "Backup created" }).waitFor({ state: "detached", ...POLL });
  assert.equal((await below.boundingBox()).y, topWhileShown, "the closing banner moved the card below it");
  assert.match(await entries().first().textContent(), /3 records \| [\d.]+ KB/);
  assert.match(await card().getByTestId("last-backup").textContent(), /^Last backup: .+3 records \| /);
  const uploads = await requests("POST", "/api/backup/upload");
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].parts.find((p) => p.name === "backup_type")?.content, "manual");
  await screenshotBoth("cloud-backup-card", { whole: true });

  // The same records are all there: every one is a duplicate.
  await entries().first().getByRole("button", { name: "Restore", exact: true }).click();
  await dialog().getByText("This backup contains").waitFor(POLL);
  await screenshotBoth("restore-dialog");
  await dialog().getByRole("button", { name: "Cancel", exact: true }).click();
  assert.deepEqual(await restore(0, "Merge with existing data", "Merge Data"),
                   ["0 records restored", "3 duplicates skipped"]);
  assert.equal(await app.invoke("get_record_count"), 3);

  await app.invoke("clear_database");
  assert.equal(await app.invoke("get_record_count"), 0);
  await entries().first().getByRole("button", { name: "Restore", exact: true }).click();
  await dialog().getByText("Replace all data", { exact: true }).click();
  await dialog().getByText(/^Warning: This will permanently delete all current records/).waitFor(POLL);
  await screenshotBoth("restore-dialog-replace");
  await dialog().getByRole("button", { name: "Cancel", exact: true }).click();
  assert.deepEqual(await restore(0, "Replace all data", "Replace All Data"), ["3 records restored"]);
  assert.equal(await app.invoke("get_record_count"), 3);

  await app.addDialogAnswers([false]);
  await entries().first().getByRole("button", { name: "Delete backup" }).click();
  const question = await nextQuestion(0);
  assert.equal(question.message, "Are you sure you want to delete this backup?");
  assert.equal(question.title, "Confirm Delete");
  // Long enough for a delete that should not come.
  await new Promise((done) => setTimeout(done, 300));
  assert.equal((await requests("DELETE", "/api/backup/")).length, 0);
  assert.equal(await entries().count(), 1);

  await app.addDialogAnswers([true]);
  await entries().first().getByRole("button", { name: "Delete backup" }).click();
  await waitForText(card().getByRole("status"), "Backup deleted successfully");
  assert.equal(await entries().count(), 0);
  assert.equal((await requests("DELETE", "/api/backup/")).length, 1);
  assert.deepEqual(await standin.control("GET", `backups?email=${encodeURIComponent(email)}`), []);
  assert.deepEqual(app.errors, []);
});

test("the schedule, then a reload with a backup due: uploaded after the sync, skipped when the pull fails",
     { skip: noTools }, async () => {
  await standin.control("DELETE", "requests");
  await openSettings();
  // The start-up check of this load has had its turn (nothing due) before the schedule changes.
  await waitForRequest("GET", "/api/backup/status");
  // The switch follows the server's answer, so it is clicked rather than set.
  const scheduleSwitch = card().getByLabel("Automatic Backups", { exact: true });
  assert.equal(await scheduleSwitch.isChecked(), false);
  await scheduleSwitch.click({ force: true });
  await waitForText(card().getByRole("status"), "Automatic backups enabled");
  assert.equal(await scheduleSwitch.isChecked(), true);
  const frequency = card().getByLabel("Frequency:");
  assert.equal(await frequency.inputValue(), "weekly");
  assert.equal(await frequency.locator("option:checked").textContent(), "Weekly");
  await card().getByTestId("next-backup").waitFor(POLL);
  await frequency.selectOption("daily");
  await waitForText(card().getByRole("status"), "Backup frequency changed to daily");
  const puts = (await requests("PUT", "/api/backup/schedule")).map((r) => JSON.parse(r.body));
  assert.deepEqual(puts, [{ enabled: true, frequency: "weekly" }, { enabled: true, frequency: "daily" }]);

  await standin.control("POST", "backup-pending", { email, pending: true });
  await page.reload();
  await waitForText(notice(), "Backup Complete");
  assert.match(await notice().textContent(), /3 records backed up successfully\./);
  await screenshotBoth("backup-notice");
  await button("Backup Now").waitFor(POLL);
  await card().getByRole("button", { name: "Refresh" }).click();
  await entries().first().getByText("Auto", { exact: true }).waitFor(POLL);
  await screenshotBoth("cloud-backup-card-scheduled", { whole: true });
  const stored = await standin.control("GET", `backups?email=${encodeURIComponent(email)}`);
  assert.deepEqual(stored.map((b) => b.backup_type), ["scheduled"]);

  await standin.control("POST", "scripts", { method: "GET", path: "/api/sync/pull", status: 500,
                                             body: { error: "Server unavailable" }, always: true });
  await standin.control("POST", "backup-pending", { email, pending: true });
  await standin.control("DELETE", "requests");
  await page.reload();
  await waitForText(notice(), "Backup Skipped");
  assert.match(await notice().textContent(), /Sync must complete before backup\. Please check your connection\./);
  await screenshotBoth("backup-notice-skipped");
  await new Promise((done) => setTimeout(done, 500));
  assert.equal((await requests("GET", "/api/backup/status")).length, 1);
  assert.equal((await requests("POST", "/api/backup/upload")).length, 0);
  await standin.control("DELETE", "scripts");
  assert.ok(app.console.includes("Auto-backup: Starting backup after successful sync..."), app.console.join("\n"));
});
