// The stand-in server process, driven through the real commands (sealbook-invoke --server) and
// its control API: accounts, password reset, a sync round trip between two installations, and
// cloud backups with their per-account state.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { dataFolder, fixtures, invoke, runInvoke, startStandin, tempDir } from "../tools/cli.mjs";

let standin;
let files;
const on = (dataDir, name, args) => invoke(dataDir, name, args, { server: standin.url });
const refusal = (dataDir, name, args) => {
  const run = runInvoke(dataDir, name, args, { server: standin.url });
  assert.equal(run.status, 1, `${name} should fail: ${run.stdout}`);
  return run.answer;
};

before(async () => {
  standin = await startStandin();
  files = fixtures(tempDir("sealbook-fixtures-"));
});
after(async () => {
  await standin?.stop();
});

// A signed-in installation of a new verified account.
async function signedIn(email, password = "correct horse") {
  await standin.control("POST", "/__standin/accounts", { email, password });
  const data = dataFolder();
  on(data, "auth_login", { email, password });
  return data;
}

describe("accounts", () => {
  test("register, refuse a second registration, sign in unverified, check the session", () => {
    const data = dataFolder();
    const email = "new@example.com";
    assert.match(on(data, "auth_register", { email, password: "s3cret-pass" }), /Registration successful/);
    assert.equal(refusal(data, "auth_register", { email, password: "other-pass" }), "Email already registered");
    assert.equal(refusal(data, "auth_login", { email, password: "wrong" }), "Invalid email or password");
    const login = on(data, "auth_login", { email, password: "s3cret-pass" });
    assert.equal(login.user.email, email);
    assert.equal(login.user.email_verified, false);
    assert.equal(on(data, "auth_check_session").email, email);
    assert.equal(on(data, "auth_logout"), null);
    assert.equal(on(data, "auth_check_session"), null);
  });

  test("control accounts start verified unless asked; a password reset uses the logged token", async () => {
    const made = await standin.control("POST", "/__standin/accounts", {
      email: "pending@example.com", password: "first-pass", verified: false,
    });
    assert.equal(made.email_verified, false);
    const data = dataFolder();
    await assert.rejects(standin.control("GET", "/__standin/reset-token?email=pending%40example.com"), /404/);
    assert.match(on(data, "auth_forgot_password", { email: "pending@example.com" }), /reset/);
    const { token } = await standin.control("GET", "/__standin/reset-token?email=pending%40example.com");
    assert.match(on(data, "auth_reset_password", { token, password: "second-pass" }), /reset/);
    assert.equal(refusal(data, "auth_reset_password", { token, password: "third-pass" }),
      "Invalid or expired reset token");
    assert.equal(refusal(data, "auth_login", { email: "pending@example.com", password: "first-pass" }),
      "Invalid email or password");
    assert.equal(on(data, "auth_login", { email: "pending@example.com", password: "second-pass" })
      .user.email_verified, false);
  });

  test("the log holds raw requests, passwords included; control requests are not logged", async () => {
    await standin.control("DELETE", "/__standin/requests");
    await signedIn("logged@example.com", "pw-in-the-body");
    const log = await standin.control("GET", "/__standin/requests?path=%2Fapi%2Fauth%2Flogin");
    assert.equal(log.length, 1);
    assert.equal(log[0].method, "POST");
    assert.match(log[0].body, /pw-in-the-body/);
    assert.equal(log[0].headers["content-type"], "application/json");
    const all = await standin.control("GET", "/__standin/requests");
    assert.ok(all.every((r) => !r.path.startsWith("/__standin/")));
  });
});

describe("scripted answers", () => {
  test("used in order, standing until cleared, per route or all", async () => {
    const data = await signedIn("scripted@example.com");
    await standin.control("POST", "/__standin/scripts", {
      method: "GET", path: "/api/backup/list", status: 500, body: "<html>", content_type: "text/html", times: 2,
    });
    assert.equal(refusal(data, "list_backups"), "Request failed");
    assert.equal(refusal(data, "list_backups"), "Request failed");
    assert.deepEqual(on(data, "list_backups"), []);

    await standin.control("POST", "/__standin/scripts", {
      method: "GET", path: "/api/backup/status", always: true,
      body: { backup_pending: true, schedule_enabled: true, last_backup_at: null, total_backups: 99 },
    });
    for (let i = 0; i < 2; ++i) assert.equal(on(data, "check_backup_status").total_backups, 99);
    await standin.control("DELETE", "/__standin/scripts?method=GET&path=%2Fapi%2Fbackup%2Fstatus");
    assert.equal(on(data, "check_backup_status").total_backups, 0);

    await standin.control("POST", "/__standin/scripts", { method: "GET", path: "/api/backup/list", status: 503 });
    await standin.control("DELETE", "/__standin/scripts");
    assert.deepEqual(on(data, "list_backups"), []);
    await assert.rejects(standin.control("POST", "/__standin/scripts", { path: "/x" }), /400/);
  });
});

describe("sync", () => {
  test("records pushed by one installation arrive at another, and back", async () => {
    const email = "sync@example.com";
    const a = await signedIn(email);
    assert.equal(invoke(a, "import_csv", { path: files.csv }).imported, 25);
    const first = on(a, "sync_now");
    assert.equal(first.pending_changes, 0);
    assert.equal(first.synced_count, 25);
    const held = await standin.control("GET", `/__standin/sync-records?email=${encodeURIComponent(email)}`);
    assert.equal(held.length, 25);

    const b = dataFolder();
    on(b, "auth_login", { email, password: "correct horse" });
    on(b, "sync_now");
    assert.equal(invoke(b, "get_record_count"), 25);

    // The bad-rows file holds 4 readable rows of other tests.
    assert.equal(invoke(b, "import_csv", { path: files["csv-bad-rows"] }).imported, 4);
    assert.equal(on(b, "sync_now").synced_count, 29);
    on(a, "sync_now");
    assert.equal(invoke(a, "get_record_count"), 29);
    const other = await signedIn("sync-other@example.com");
    on(other, "sync_now");
    assert.equal(invoke(other, "get_record_count"), 0, "another account sees none of them");
  });
});

describe("cloud backups", () => {
  const sha256 = (text) => createHash("sha256").update(text).digest("hex");
  const rfc3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$/;

  test("upload keeps the backup part; list newest first; download restores; delete", async () => {
    const email = "backup@example.com";
    const data = await signedIn(email);
    invoke(data, "import_csv", { path: files.csv });
    const first = on(data, "upload_backup", { backupType: "manual" });
    assert.equal(first.record_count, 25);
    assert.equal(first.backup_type, "manual");
    assert.match(first.created_at, rfc3339);
    const stored = await standin.control("GET", `/__standin/backups?email=${encodeURIComponent(email)}`);
    assert.equal(stored.length, 1);
    assert.equal(first.checksum, sha256(stored[0].content));
    assert.equal(first.file_size, Buffer.byteLength(stored[0].content));
    assert.equal(JSON.parse(stored[0].content).metadata.total_records, 25);

    const second = on(data, "upload_backup", { backupType: "scheduled" });
    assert.ok(second.id > first.id);
    assert.deepEqual(on(data, "list_backups").map((b) => b.id), [second.id, first.id]);

    const text = on(data, "download_backup", { backupId: first.id });
    assert.equal(text, stored[0].content);
    const fresh = dataFolder();
    assert.equal(invoke(fresh, "restore_backup", { backupJson: text, merge: true }).restored_count, 25);

    assert.equal(on(data, "delete_backup", { backupId: first.id }), null);
    assert.deepEqual(on(data, "list_backups").map((b) => b.id), [second.id]);
    assert.equal(refusal(data, "download_backup", { backupId: first.id }), "Failed to download backup");
    assert.equal(refusal(data, "delete_backup", { backupId: first.id }), "Backup not found");
  });

  test("another account can neither list, download nor delete them", async () => {
    const owner = await signedIn("owner@example.com");
    const mine = on(owner, "upload_backup", { backupType: "manual" });
    const other = await signedIn("other@example.com");
    assert.deepEqual(on(other, "list_backups"), []);
    assert.equal(refusal(other, "download_backup", { backupId: mine.id }), "Failed to download backup");
    assert.equal(refusal(other, "delete_backup", { backupId: mine.id }), "Backup not found");
    assert.equal(on(owner, "list_backups").length, 1);
  });

  test("the newest ten are kept", async () => {
    const data = await signedIn("many@example.com");
    const ids = [];
    for (let i = 0; i < 12; ++i) ids.push(on(data, "upload_backup", { backupType: "manual" }).id);
    assert.deepEqual(on(data, "list_backups").map((b) => b.id), ids.slice(2).reverse());
    assert.equal(on(data, "check_backup_status").total_backups, 10);
  });

  test("schedule and status: pending while on with no backup in its period, or when forced", async () => {
    const email = "schedule@example.com";
    const data = await signedIn(email);
    const off = on(data, "get_backup_schedule");
    assert.deepEqual(off, {
      enabled: false, frequency: "weekly", last_backup_at: null, next_backup_at: null, backup_pending: false,
    });
    assert.deepEqual(on(data, "check_backup_status"), {
      backup_pending: false, schedule_enabled: false, last_backup_at: null, total_backups: 0,
    });

    const daily = on(data, "update_backup_schedule", { enabled: true, frequency: "daily" });
    assert.equal(daily.enabled, true);
    assert.equal(daily.frequency, "daily");
    assert.equal(daily.backup_pending, true);
    assert.match(daily.next_backup_at, rfc3339);
    assert.equal(on(data, "check_backup_status").backup_pending, true);
    assert.equal(refusal(data, "update_backup_schedule", { enabled: true, frequency: "hourly" }), "Invalid frequency");

    const made = on(data, "upload_backup", { backupType: "scheduled" });
    const status = on(data, "check_backup_status");
    assert.deepEqual(status, {
      backup_pending: false, schedule_enabled: true, last_backup_at: made.created_at, total_backups: 1,
    });
    const next = on(data, "get_backup_schedule").next_backup_at;
    assert.equal(Date.parse(next) - Date.parse(made.created_at), 24 * 3600 * 1000);

    await standin.control("POST", "/__standin/backup-pending", { email, pending: true });
    assert.equal(on(data, "check_backup_status").backup_pending, true);
    assert.equal(on(data, "get_backup_schedule").backup_pending, true);
    on(data, "upload_backup", { backupType: "scheduled" });
    assert.equal(on(data, "check_backup_status").backup_pending, false, "an upload ends the forcing");

    await standin.control("POST", "/__standin/backup-pending", { email, pending: true });
    await standin.control("POST", "/__standin/backup-pending", { email, pending: null });
    assert.equal(on(data, "check_backup_status").backup_pending, false);
    const offAgain = on(data, "update_backup_schedule", { enabled: false, frequency: "monthly" });
    assert.equal(offAgain.next_backup_at, null);
    assert.equal(offAgain.backup_pending, false);
  });

  test("an expired access token is refreshed on the way", async () => {
    const data = await signedIn("expired@example.com");
    await standin.control("POST", "/__standin/expire-tokens");
    assert.deepEqual(on(data, "list_backups"), []);
    const refreshes = await standin.control("GET", "/__standin/requests?path=%2Fapi%2Fauth%2Frefresh");
    assert.ok(refreshes.length >= 1);
  });
});
