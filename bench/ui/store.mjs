// The bench stores: a PortaCount CSV of `records` records with a realistic spread, imported
// through import_csv into the data folder `store`, kept between runs; and the figures kept of
// their runs. bench/ui and bench/window share them.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { invokeCli, tempDir, writeSpreadCsv } from "../../tests/e2e/harness.mjs";

export const count = (n) => n.toLocaleString("en-US");

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Makes the store once; a later run reuses it when it still holds the same number of records.
export async function fillStore(store, records) {
  const marker = join(store, "filled.json");
  if (existsSync(marker)) {
    const kept = JSON.parse(readFileSync(marker, "utf8"));
    if (kept.records === records &&
        (await invokeCli(store, "get_record_count").catch(() => -1)) === records) {
      console.log(`fill ${count(records)} records through import_csv: ${kept.ms.toFixed(0)} ms ` +
                  `(store kept from ${kept.at})`);
      return;
    }
  }
  rmSync(store, { recursive: true, force: true });
  mkdirSync(store, { recursive: true });
  const csv = await writeSpreadCsv(records, tempDir("sealbook-bench-ui-"));
  const started = performance.now();
  const imported = await invokeCli(store, "import_csv", { path: csv });
  const ms = performance.now() - started;
  const stored = await invokeCli(store, "get_record_count");
  if (stored !== records) {
    throw new Error(`the store holds ${stored} records after the import: ${JSON.stringify(imported)}`);
  }
  writeFileSync(marker, JSON.stringify({ records, ms, at: new Date().toISOString() }));
  console.log(`fill ${count(records)} records through import_csv: ${ms.toFixed(0)} ms`);
}

// The figures a bench/ui run kept for a store of `records` records: label -> {median, best,
// worst, at}; an empty object when there are none.
export function readFigures(folder, records) {
  const file = join(folder, `${records}.json`);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
}

// Adds `figures` to those kept for `records` records (a later figure of a label replaces it).
export function keepFigures(folder, records, figures) {
  mkdirSync(folder, { recursive: true });
  const kept = { ...readFigures(folder, records), ...figures };
  writeFileSync(join(folder, `${records}.json`), JSON.stringify(kept, null, 1));
}
