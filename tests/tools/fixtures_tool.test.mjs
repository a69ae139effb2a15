// sealbook-fixtures: every name it prints is in its help and on disk, the text-layer reports
// import as distinct records, the broken files fail, and the spread CSV has its spread.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { test } from "node:test";

import { dataFolder, fixtures, invoke, runInvoke, tempDir } from "./cli.mjs";

const files = fixtures(tempDir("sealbook-fixtures-"));

test("every written name is listed in --help and exists", () => {
  const help = spawnSync(process.env.SEALBOOK_FIXTURES, ["--help"], { encoding: "utf8" });
  assert.equal(help.status, 0);
  for (const [name, path] of Object.entries(files)) {
    assert.match(help.stdout, new RegExp(`^  ${name}  `, "m"), name);
    assert.ok(existsSync(path), path);
  }
  assert.ok(files.caps.endsWith("REPORT-CAPS.PDF"));
  assert.equal(readFileSync(files.picture).subarray(1, 4).toString(), "PNG");
});

test("text-layer reports are distinct records; broken files fail with a text", () => {
  const data = dataFolder();
  const good = ["text-1", "text-2", "text-3", "text-fail", "caps", "sample", "two-reports", "rotated",
    "folder-a", "folder-b", "folder-nested", "encrypted-empty-password"];
  const ids = new Set();
  for (const name of good.filter((n) => n !== "encrypted-empty-password")) {
    const result = invoke(data, "process_pdf", { path: files[name] });
    assert.equal(result.success, true, name);
    assert.equal(result.is_duplicate, false, name);
    ids.add(result.record_id);
  }
  assert.equal(ids.size, good.length - 1);
  assert.equal(invoke(data, "process_pdf", { path: files.a4 }).is_duplicate, true, "a4 is the sample");
  for (const name of ["encrypted", "truncated", "not-pdf", "broken-caps", "blank"]) {
    const run = runInvoke(data, "process_pdf", { path: files[name] });
    assert.equal(run.status, 1, name);
    assert.equal(typeof run.answer, "string", name);
  }
  // Opens without a password (its text is no report).
  assert.equal(invoke(data, "get_pdf_page_count", { path: files["encrypted-empty-password"] }), 1);
  assert.equal(runInvoke(data, "get_pdf_page_count", { path: files.encrypted }).status, 1);
});

test("the CSVs: rows, duplicates, an unknown layout and bad rows", () => {
  const data = dataFolder();
  assert.equal(invoke(data, "import_csv", { path: files.csv }).imported, 25);
  const again = invoke(data, "import_csv", { path: files["csv-duplicates"] });
  assert.deepEqual([again.imported, again.duplicates], [0, 10]);
  assert.equal(invoke(data, "preview_csv", { path: files["csv-unknown"] }).format, "Unknown CSV Format");
  const bad = invoke(data, "import_csv", { path: files["csv-bad-rows"] });
  assert.deepEqual([bad.imported, bad.errors, bad.error_details.length], [4, 16, 10]);
});

test("--spread: companies, respirators, failures and dates over three years", () => {
  const folder = tempDir("sealbook-spread-");
  const path = fixtures("--records", "5000", "--spread", "--today", "2026-06-30", folder);
  assert.equal(path, `${folder}/portacount-spread-5000.csv`);
  const data = dataFolder();
  assert.equal(invoke(data, "import_csv", { path }).imported, 5000);
  const stats = invoke(data, "get_statistics");
  assert.equal(stats.unique_companies, 200);
  assert.equal(stats.unique_respirators, 40);
  assert.ok(stats.failed_tests > 200 && stats.failed_tests < 700, `${stats.failed_tests} failures`);
  const [first, last] = stats.date_range.split(" - ");
  assert.ok(first >= "2023-07-01" && first < "2023-08-01", stats.date_range);
  assert.ok(last <= "2026-06-30" && last > "2026-06-01", stats.date_range);
  const rerun = fixtures("--records", "5000", "--spread", "--today", "2026-06-30", folder);
  assert.equal(rerun, path);

  for (const argv of [["--records", "x", "--spread", folder], ["--spread", folder], ["--records", "5", folder],
    ["--records", "5", "--spread", "--today", "2026-02-30", folder], []]) {
    const run = spawnSync(process.env.SEALBOOK_FIXTURES, argv, { encoding: "utf8" });
    assert.equal(run.status, 2, argv.join(" "));
  }
});
