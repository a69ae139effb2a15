// Browser tests of the account and sync cards against the stand-in vendor server: two test
// hosts (A and B), each on its own data folder, both pointed at one sealbook-standin.
// Registering and signing in, the password-reset dialog with the code from the stand-in's
// control API, three records synchronised from A to B and a deletion after them, and signing
// out without a password in any later request. The tests run in order and build on each other.
// Screenshots (dark and light) go to the artefacts folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { DEFAULT_TIMEOUT_MS, startApp, startStandin, waitForRecordCount, waitUntil, writeFixtures } from "./harness.mjs";

const POLL = { timeout: DEFAULT_TIMEOUT_MS };
const skip = !process.env.SEALBOOK_STANDIN ? "this build has no sealbook-standin"
  : !process.env.SEALBOOK_FIXTURES ? "this build has no sealbook-fixtures" : false;

const EMAIL = "operator@example.com";
const FIRST_PASSWORD = "first password";
const WRONG_PASSWORD = "not the password";
const NEW_PASSWORD = "second password";
const PASSWORDS = [FIRST_PASSWORD, WRONG_PASSWORD, NEW_PASSWORD];

let standin, appA, appB, reports;

before(async () => {
  if (skip) return;
  standin = await startStandin();
  const fixtures = await writeFixtures();
  reports = ["text-1", "text-2", "text-3"].map((name) => fixtures.files[name]);
  for (const path of reports) assert.ok(path, "the fixture tool wrote three text reports");
  appA = await startApp({ server: standin.url });
  appB = await startApp({ server: standin.url });
});

after(async () => {
  await appA?.close();
  await appB?.close();
  await standin?.stop();
});

// The account card is the first card of the page, the sync card is named by its title.
const accountCard = (app) => app.page.locator("div.rounded-xl").filter({ hasText: /^Account/ }).first();
const syncCard = (app) => app.page.locator("div.rounded-xl").filter({ hasText: /^Multi-Device Sync/ });
const switchButton = (app, name) => accountCard(app).locator("button[type=button]", { hasText: name }).first();
const submitButton = (app) => accountCard(app).locator("form button[type=submit]");
const field = (scope, label) => scope.getByLabel(label, { exact: true });
const bannerTexts = (scope) => scope.locator('[role="alert"], [role="status"]').allTextContents();

async function openSettings(app) {
  await app.goto("/settings");
  await app.page.getByRole("heading", { name: "Settings" }).waitFor(POLL);
}

async function fillForm(app, { email, password, confirm }) {
  const card = accountCard(app);
  await field(card, "Email").fill(email);
  await field(card, "Password").fill(password);
  if (confirm !== undefined) await field(card, "Confirm Password").fill(confirm);
}

async function waitForText(scope, text) {
  await scope.getByText(text, { exact: true }).first().waitFor(POLL);
}

async function requestsTo(path) {
  return (await standin.requestLog()).filter((entry) => entry.path === path);
}

async function signIn(app, password) {
  await fillForm(app, { email: EMAIL, password });
  await submitButton(app).click();
  await app.page.getByTestId("account-email").waitFor(POLL);
}

async function syncNow(app) {
  const card = syncCard(app);
  await card.getByRole("button", { name: "Sync Now" }).click();
  await waitForText(card, "Sync completed successfully!");
}

async function waitForTiles(app, text) {
  const tiles = syncCard(app).getByTestId("sync-tiles");
  await waitUntil(
    async () => (await tiles.textContent()) === text,
    async () => `sync tiles show ${await tiles.textContent()}, want ${text}`,
    POLL,
  );
}

test("register, refusals, sign in unverified, and a reload stays signed in", { skip }, async () => {
  const { page } = appA;
  await openSettings(appA);
  await submitButton(appA).waitFor(POLL);
  await appA.screenshotBoth("account-signed-out", accountCard(appA));

  await switchButton(appA, "Create Account").click();
  await fillForm(appA, { email: EMAIL, password: FIRST_PASSWORD, confirm: FIRST_PASSWORD });
  await submitButton(appA).click();
  const card = accountCard(appA);
  await waitForText(card, "Registration successful. Please verify your email.");
  assert.equal(await field(card, "Email").inputValue(), "");
  assert.equal(await field(card, "Confirm Password").count(), 1);
  // The sign-in form returns by itself, the message still under it.
  await card.getByRole("button", { name: "Forgot password?" }).waitFor(POLL);
  assert.equal(await field(card, "Confirm Password").count(), 0);
  assert.deepEqual(await bannerTexts(card), ["Registration successful. Please verify your email."]);

  await switchButton(appA, "Create Account").click();
  assert.deepEqual(await bannerTexts(card), []);
  await fillForm(appA, { email: EMAIL, password: FIRST_PASSWORD, confirm: FIRST_PASSWORD });
  await submitButton(appA).click();
  await waitForText(card, "Email already registered");
  assert.equal(await field(card, "Email").inputValue(), EMAIL);

  // Not an address: the browser refuses the form itself, and nothing reaches the server.
  await switchButton(appA, "Sign In").click();
  const loginsBefore = (await requestsTo("/api/auth/login")).length;
  await fillForm(appA, { email: "abc", password: FIRST_PASSWORD });
  await submitButton(appA).click();
  assert.equal(await field(card, "Email").evaluate((input) => input.validity.typeMismatch), true);
  await page.waitForTimeout(300);
  assert.equal((await requestsTo("/api/auth/login")).length, loginsBefore);
  assert.deepEqual(await bannerTexts(card), []);

  await fillForm(appA, { email: EMAIL, password: WRONG_PASSWORD });
  await submitButton(appA).click();
  await waitForText(card, "Invalid email or password");
  assert.equal(await field(card, "Email").inputValue(), EMAIL);
  assert.equal(await field(card, "Password").inputValue(), WRONG_PASSWORD);
  await appA.screenshotBoth("account-refused", card);

  await signIn(appA, FIRST_PASSWORD);
  assert.equal(await page.getByTestId("account-email").textContent(), EMAIL);
  await waitForText(card, "Not verified");

  await page.reload();
  await page.getByTestId("account-email").waitFor(POLL);
  await waitForText(accountCard(appA), "Not verified");
  await syncCard(appA).getByRole("button", { name: "Sync Now" }).waitFor(POLL);
  await appA.screenshotBoth("account-signed-in", accountCard(appA));
});

test("forgot password with the code from the control API, then sign in with the new one", { skip }, async () => {
  const { page } = appB;
  await openSettings(appB);
  await accountCard(appB).getByRole("button", { name: "Forgot password?" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("heading", { name: "Reset Password" }).waitFor(POLL);
  await page.waitForTimeout(100);
  await appB.screenshotBoth("forgot-password-dialog");
  await field(dialog, "Email").fill(EMAIL);
  await dialog.getByRole("button", { name: "Send Reset Email" }).click();
  await dialog.getByRole("heading", { name: "Enter Reset Code" }).waitFor(POLL);
  await waitForText(dialog, "If the account exists, a reset email has been sent");

  const { token } = await standin.control("GET", `reset-token?email=${encodeURIComponent(EMAIL)}`);
  await field(dialog, "Reset Code").fill(token);
  await field(dialog, "New Password").fill(NEW_PASSWORD);
  await field(dialog, "Confirm New Password").fill(NEW_PASSWORD);
  await appB.screenshotBoth("forgot-password-code");
  await dialog.getByRole("button", { name: "Reset Password" }).click();
  await waitForText(dialog, "Password Reset Successfully");
  await waitForText(dialog, "Password has been reset");
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });

  await fillForm(appB, { email: EMAIL, password: FIRST_PASSWORD });
  await submitButton(appB).click();
  await waitForText(accountCard(appB), "Invalid email or password");
  await signIn(appB, NEW_PASSWORD);
});

test("A's three records reach B, and A's deletion reaches B", { skip }, async () => {
  // Auto-sync off on A, so that only Sync Now sends its changes; it stays off after a reload.
  const cardA = syncCard(appA);
  // A visually hidden check box that follows the answer, not the click: clicked, not set.
  await field(cardA, "Auto-sync on startup").click({ force: true });
  await waitForText(cardA, "Auto-sync disabled");
  for (const path of reports) {
    const result = await appA.invoke("process_pdf", { path });
    assert.equal(result.success, true, result.message);
  }
  await openSettings(appA);
  await waitForText(cardA, "3 pending changes");
  assert.equal(await field(cardA, "Auto-sync on startup").isChecked(), false);
  await waitForTiles(appA, "0Records synced3Total records");
  await syncNow(appA);
  await waitForText(cardA, "Synced");
  await waitForTiles(appA, "3Records synced3Total records");
  assert.equal(await cardA.getByTestId("last-sync").textContent(), "Last sync: Just now");
  await appA.screenshotBoth("sync-card", cardA);

  // B signed in before A's push; its start-up sync after a reload pulls them.
  await appB.page.reload();
  await waitForRecordCount(appB, 3);
  await openSettings(appB);
  await waitForTiles(appB, "3Records synced3Total records");

  const records = await appA.invoke("get_all_records");
  await appA.invoke("delete_record", { id: records[0].id });
  await openSettings(appA);
  await waitForText(cardA, "1 pending changes");
  await syncNow(appA);
  await syncNow(appB);
  await waitForRecordCount(appA, 2);
  await waitForRecordCount(appB, 2);
  await waitForTiles(appA, "2Records synced2Total records");
  await waitForTiles(appB, "2Records synced2Total records");
});

// On a third device with reports of its own, the sync card shows what the sign-in's own sync
// left as soon as it has run, and what a Clear left as soon as it is done, with no reopening.
test("the sync card shows the state after a sign-in's sync and after a Clear at once", { skip }, async (t) => {
  const appC = await startApp({ server: standin.url });
  try {
    for (const path of reports) await appC.invoke("process_pdf", { path });
    await openSettings(appC);
    const card = syncCard(appC);
    const tilesOf = (status) => `${status.synced_count}Records synced${status.total_count}Total records`;
    const signInAt = Date.now();
    await signIn(appC, NEW_PASSWORD);
    await card.getByTestId("last-sync").filter({ hasText: "Last sync: Just now" }).waitFor(POLL);
    t.diagnostic(`sign-in to the synced state on the card: ${Date.now() - signInAt} ms`);
    const synced = await appC.invoke("get_sync_status");
    assert.equal(synced.pending_changes, 0);
    await waitForTiles(appC, tilesOf(synced));
    await waitForText(card, "Synced");
    await appC.screenshotBoth("sync-card-after-sign-in", card);

    await appC.addDialogAnswers([true]);
    const clearAt = Date.now();
    await appC.page.getByRole("button", { name: "Clear Database", exact: true }).click();
    await waitForRecordCount(appC, 0);
    const cleared = await appC.invoke("get_sync_status");
    assert.equal(cleared.total_count, 0);
    await waitForTiles(appC, tilesOf(cleared));
    t.diagnostic(`Clear to the cleared state on the card: ${Date.now() - clearAt} ms`);
    await appC.screenshotBoth("sync-card-after-clear", card);
    // Signed out again, so that the server's session list stays as the next test expects it.
    await accountCard(appC).getByRole("button", { name: "Sign Out" }).click();
    await submitButton(appC).waitFor(POLL);
  } finally {
    await appC.close();
  }
});

test("sign out shows the signed-out card; no password in any later request or log", { skip }, async () => {
  await openSettings(appA);
  const logins = (await standin.requestLog()).length;
  await accountCard(appA).getByRole("button", { name: "Sign Out" }).click();
  await submitButton(appA).waitFor(POLL);
  assert.equal(await appA.page.getByTestId("account-email").count(), 0);
  await syncCard(appA).getByText("Keep your data synchronized across devices").waitFor();
  assert.equal(await syncCard(appA).getByRole("button", { name: "Sync Now" }).count(), 0);

  const log = await standin.requestLog();
  assert.ok(log.slice(logins).some((entry) => entry.path === "/api/auth/logout"), "the sign-out reached the server");
  // Passwords travel only in the requests that need them.
  const carriers = new Set(["/api/auth/login", "/api/auth/register", "/api/auth/reset-password"]);
  for (const entry of log) {
    const text = JSON.stringify(entry);
    for (const password of PASSWORDS) {
      if (!carriers.has(entry.path)) assert.ok(!text.includes(password), `${entry.method} ${entry.path} carries a password`);
    }
  }
  for (const app of [appA, appB]) {
    for (const line of [...app.console, ...app.hostLog, ...app.errors]) {
      for (const password of PASSWORDS) assert.ok(!line.includes(password), `a log line holds a password: ${line}`);
    }
  }
});
