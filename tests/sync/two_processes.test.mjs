// Two processes syncing one data folder at the same time, through the real commands
// (sealbook-invoke --server) against the stand-in server process: they take turns, so the
// server holds every record once, and a deletion made afterwards reaches a new device.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import {
  dataEnv, dataFolder, executable, fixtures, invoke, runProcess, startStandin, tempDir,
} from "../tools/cli.mjs";

const ROUNDS = 5;
const RECORDS_PER_ROUND = 60;

let standin;
before(async () => {
  standin = await startStandin();
});
after(async () => {
  await standin?.stop();
});

const on = (dataDir, name, args) => invoke(dataDir, name, args, { server: standin.url });

// sync_now in its own process; resolves when it has exited.
async function syncInProcess(dataDir) {
  const run = await runProcess(executable("SEALBOOK_INVOKE"), ["--server", standin.url, "sync_now", "-"],
    { input: "{}", env: dataEnv(dataDir) });
  assert.equal(run.code, 0, `sync_now failed: ${run.stdout} ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// The duplicate key of a record: two rows with the same key are one record twice.
const keyOf = (r) => [r.id_number, r.test_date, r.test_time, r.last_name].join("|");

async function liveOnServer(email) {
  const all = await standin.control("GET", `/__standin/sync-records?email=${encodeURIComponent(email)}`);
  return all.filter((r) => r.deleted_at === null).map((r) => keyOf(JSON.parse(r.record_data)));
}

test("two sync_now at once on one store send each record once; a later deletion stays deleted", async () => {
  const email = "two-processes@example.com";
  const password = "correct horse";
  await standin.control("POST", "/__standin/accounts", { email, password });
  const store = dataFolder();
  on(store, "auth_login", { email, password });

  for (let round = 1; round <= ROUNDS; ++round) {
    // Each round's rows lie in their own three years, so none is a duplicate of an earlier one.
    const csv = fixtures("--records", String(RECORDS_PER_ROUND), "--spread",
      "--today", `${1990 + 4 * round}-06-01`, tempDir("sealbook-spread-"));
    assert.equal(invoke(store, "import_csv", { path: csv }).imported, RECORDS_PER_ROUND);

    const both = await Promise.all([syncInProcess(store), syncInProcess(store)]);
    const total = round * RECORDS_PER_ROUND;
    const held = await liveOnServer(email);
    assert.equal(held.length, total, `round ${round}: the server holds ${held.length} rows for ${total} records`);
    assert.equal(new Set(held).size, total, `round ${round}: a record is held twice`);
    assert.equal(Math.min(...both.map((s) => s.total_count)), total);
    assert.equal(invoke(store, "get_sync_status").pending_changes, 0);
  }

  const records = invoke(store, "get_all_records");
  const victim = records[0];
  assert.equal(invoke(store, "delete_record", { id: victim.id }), null);
  await syncInProcess(store);

  const fresh = dataFolder();
  on(fresh, "auth_login", { email, password });
  await syncInProcess(fresh);
  const arrived = invoke(fresh, "get_all_records").map(keyOf);
  assert.equal(arrived.length, ROUNDS * RECORDS_PER_ROUND - 1);
  assert.ok(!arrived.includes(keyOf(victim)), "the deleted record came back on the new device");
});
