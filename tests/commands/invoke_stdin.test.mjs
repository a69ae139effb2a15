// sealbook-invoke with its arguments on standard input: a backup of 250 records is larger than
// a command line may be, and it must restore whole.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { dataFolder, fixtures, invoke, runInvoke, tempDir } from "../tools/cli.mjs";

test("a 250-record backup read from standard input restores", () => {
  const source = dataFolder();
  const csv = fixtures("--records", "250", "--spread", tempDir("sealbook-csv-"));
  assert.equal(invoke(source, "import_csv", { path: csv }).imported, 250);
  const backup = invoke(source, "create_local_backup");
  assert.equal(backup.record_count, 250);

  const args = JSON.stringify({ backupJson: backup.json_string, merge: false });
  assert.ok(args.length > 128 * 1024, `the arguments (${args.length} bytes) must not fit a command line`);
  const target = dataFolder();
  const restored = invoke(target, "restore_backup", {}, { input: args });
  assert.deepEqual(restored, { restored_count: 250, skipped_count: 0, total_count: 250 });
  assert.equal(invoke(target, "get_record_count"), 250);
  assert.equal(invoke(target, "create_local_backup").checksum.length, 64);
});

test("standard input that is not usable arguments is refused before the store opens", () => {
  const cases = [
    { input: "", why: "nothing on standard input" },
    { input: "{\"backupJson\":", why: "JSON cut short" },
    { input: Buffer.from([0xff, 0xfe, 0x7b]), why: "not UTF-8" },
  ];
  for (const c of cases) {
    const data = dataFolder();
    const run = runInvoke(data, "restore_backup", {}, { input: c.input });
    assert.equal(run.status, 2, c.why);
    assert.match(run.stderr, /not JSON/, c.why);
    assert.ok(!existsSync(join(data, "Sealbook", "sealbook_database.sqlite")), c.why);
  }
  // A command's own argument errors still answer as errors (status 1), as from the command line.
  const run = runInvoke(dataFolder(), "restore_backup", {}, { input: "{\"merge\":true}" });
  assert.equal(run.status, 1);
  assert.match(run.answer, /backupJson/);
});
