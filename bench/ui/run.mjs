// Page timings: fills a store with a PortaCount CSV of 100,000 records through import_csv (kept
// in SEALBOOK_BENCH_UI_STORE between runs), starts the test host and headless Chromium on it, and
// runs every scenario in scenarios/*.mjs, or those named on the command line. A scenario exports
// `name` and `default async function (bench)`; it times with bench.measure, which runs a step five
// times and prints "<label>: median <x> ms, worst <y> ms", and keeps the figures by label in
// SEALBOOK_BENCH_UI_FIGURES/<records>.json, which bench/window prints beside its own.
//   bench_ui [scenario ...]        (make bench runs it; SEALBOOK_BENCH_UI_RECORDS=N for a smaller store)
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startApp } from "../../tests/e2e/harness.mjs";
import { fillStore, keepFigures, median } from "./store.mjs";

const RUNS = 5;
const records = Number(process.env.SEALBOOK_BENCH_UI_RECORDS ?? 100_000);
const store = process.env.SEALBOOK_BENCH_UI_STORE ?? join(process.cwd(), "bench-ui-store");
const scenariosDir = join(dirname(fileURLToPath(import.meta.url)), "scenarios");
const figuresDir = process.env.SEALBOOK_BENCH_UI_FIGURES;
const figures = {};

function makeBench(app) {
  return {
    app,
    // Runs `step` (which resolves with milliseconds) five times and prints median and worst.
    async measure(label, step) {
      const times = [];
      for (let i = 0; i < RUNS; i += 1) {
        const ms = await step();
        if (typeof ms !== "number" || !Number.isFinite(ms)) {
          throw new Error(`${label}: the step gave ${ms}, not milliseconds`);
        }
        times.push(ms);
      }
      const result = { median: median(times), worst: Math.max(...times) };
      console.log(`${label}: median ${result.median.toFixed(1)} ms, worst ${result.worst.toFixed(1)} ms`);
      figures[label] = { ...result, best: Math.min(...times), at: new Date().toISOString() };
      return result;
    },
    // Loads `path` afresh and resolves with the page time (ms since the navigation started) of the
    // first animation frame in which `predicate` holds inside the page.
    async navigateUntil(path, predicate, { timeout = 60_000 } = {}) {
      await app.goto(path, { waitUntil: "commit" });
      // An expression, not a function: the page's content security policy forbids eval.
      return app.page.evaluate(`new Promise((resolve, reject) => {
        const holds = ${predicate.toString()};
        const giveUp = performance.now() + ${Number(timeout)};
        const frame = () => {
          if (holds()) return resolve(performance.now());
          if (performance.now() > giveUp) return reject(new Error("not within ${Number(timeout)} ms"));
          requestAnimationFrame(frame);
        };
        frame();
      })`);
    },
    // The time of the page's performance mark `name`, once the page has set it.
    async mark(name, { timeout = 60_000 } = {}) {
      const handle = await app.page.waitForFunction(
        (n) => performance.getEntriesByName(n, "mark")[0]?.startTime, name, { timeout });
      return handle.jsonValue();
    },
  };
}

async function main() {
  if (!process.env.SEALBOOK_FIXTURES) {
    console.log("bench/ui: this build has no sealbook-fixtures; no page timings");
    return 0;
  }
  const wanted = process.argv.slice(2);
  await fillStore(store, records);
  const app = await startApp({ dataDir: store });
  let failed = 0;
  try {
    await app.goto("/");
    const bench = makeBench(app);
    const files = readdirSync(scenariosDir).filter((f) => f.endsWith(".mjs")).sort();
    for (const file of files) {
      const scenario = await import(pathToFileURL(join(scenariosDir, file)).href);
      const name = scenario.name ?? file.replace(/\.mjs$/, "");
      if (wanted.length > 0 && !wanted.includes(name)) continue;
      try {
        await scenario.default(bench);
      } catch (failure) {
        failed += 1;
        console.log(`${name}: failed: ${failure.message}`);
      }
    }
  } finally {
    await app.close();
    if (figuresDir) keepFigures(figuresDir, records, figures);
  }
  return failed ? 1 : 0;
}

process.exitCode = await main();
