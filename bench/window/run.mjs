// Page timings in the program's own window (GTK + WebKitGTK, its sealbook:// scheme and command
// channel) on the bench stores, driven from inside the page through the web view's JavaScript
// calls; no Chromium. For each store size: the start until the sidebar is painted with its text,
// beside a bare WebKitGTK window painting a static page; then, in one window, the Database page,
// the search keystrokes, wheel steps through the list, the heading box with its selection panel,
// the Dashboard and the Analytics page (page.js); and, on a copy of the store signed in to a
// stand-in vendor server, the cloud backup card's Backup Now and merge restore beside the same
// commands sent without the page. Prints the median of five runs with min–max, and bench/ui's
// Chromium figure for the same scenario beside it. Last, the close (close.mjs): the window asked
// to close as its close button asks, on the first page and during each long piece of work.
//   bench_window [--records 100000,5000] [--runs 5]
//                [--only start,database,search,wheel,selectAll,dashboard,analytics,cloudBackup,close]
//                [--no-chromium] [--busy N]
// --busy N: each close comes while N processes spin at normal priority (a busy machine).
// Without DISPLAY it starts its own Xvfb. Stores are kept: 100,000 records in bench/ui's store,
// other sizes beside it (the same generator, bench/ui/store.mjs).
import { spawn } from "node:child_process";
import { cpSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { dataEnv, executable, runProcess, startStandin, tempDir } from "../../tests/tools/cli.mjs";
import { count, fillStore, median, readFigures } from "../ui/store.mjs";
import { CLOSE_MOMENTS, measureClose } from "./close.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const env = process.env;
const SCENARIOS = ["start", "database", "search", "wheel", "selectAll", "dashboard", "analytics", "cloudBackup",
                   "close"];

function parseArguments(argv) {
  const options = { records: [100_000, 5_000], runs: 5, only: SCENARIOS, chromium: true, busy: 0 };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === "--records") options.records = argv[++i].split(",").map(Number);
    else if (a === "--runs") options.runs = Number(argv[++i]);
    else if (a === "--only") options.only = argv[++i].split(",");
    else if (a === "--no-chromium") options.chromium = false;
    else if (a === "--busy") options.busy = Number(argv[++i]);
    else throw new Error(`bench_window: unknown argument ${a}`);
  }
  for (const name of options.only) {
    if (!SCENARIOS.includes(name)) throw new Error(`bench_window: no scenario ${name}`);
  }
  if (options.records.some((n) => !Number.isInteger(n) || n < 0) || !(options.runs >= 1) ||
      !Number.isInteger(options.busy) || options.busy < 0) {
    throw new Error("bench_window: --records and --busy take whole numbers, --runs at least 1");
  }
  return options;
}

const ms = (v) => (v >= 10_000 ? `${(v / 1000).toFixed(1)} s` : `${v.toFixed(0)} ms`);
const ratio = (a, b) => `ratio ${(median(a) / median(b)).toFixed(2)}×`;
const spread = (values) => `${ms(median(values))} (${ms(Math.min(...values))}–${ms(Math.max(...values))})`;
const load = () => loadavg().map((v) => v.toFixed(2)).join(" ");
const now = () => performance.timeOrigin + performance.now();

// An Xvfb of our own when there is no display; resolves with its display name and process.
async function startXvfb() {
  const server = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1600x1200x24", "-noreset", "-nolisten", "tcp"],
                       { stdio: ["ignore", "pipe", "ignore"] });
  process.on("exit", () => server.kill("SIGTERM"));
  const line = await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.once("exit", (code) => reject(new Error(`Xvfb exited (${code}) before it was ready`)));
    createInterface({ input: server.stdout }).once("line", resolve);
  });
  return { display: `:${line.trim()}`, server };
}

// Runs a window program to its end; resolves with the JSON value it printed last.
async function runWindow(program, args, processEnv) {
  const run = await runProcess(program, args, { env: processEnv });
  const lines = run.stdout.trim().split("\n");
  const last = lines.at(-1) ?? "";
  if (run.code !== 0 || last.startsWith("error: ")) {
    throw new Error(`${program} exited ${run.code}: ${last}\n${run.stderr.trim().split("\n").slice(-15).join("\n")}`);
  }
  return JSON.parse(last);
}

// bench/ui's label for a row, matched by its beginning (its texts carry the row counts).
const CHROMIUM_LABELS = {
  startPage: /^start: load of \/ to the sidebar painted/,
  database: /^database: navigation to .* rows painted$/,
  narrowing: /^database: last keystroke to one row painted/,
  widening: /^database: last keystroke to .* rows painted again/,
  dashboard: /^Dashboard: load of \/ to both trend charts drawn/,
  analytics: /^Analytics: sidebar click to the nine charts drawn/,
  backupNow: /^Backup Now of .* click to banner$/,
  upload: /^upload_backup of .* no page$/,
  restore: /^merge restore of .* click to complete$/,
  commands: /^download_backup \+ restore_backup of .* no page$/,
};
const CHROMIUM_SCENARIOS = ["start", "database", "charts"];
const CLOUD_BACKUP_KEYS = ["backupNow", "upload", "restore", "commands"];

function chromiumFigure(figures, key) {
  const label = Object.keys(figures).find((l) => CHROMIUM_LABELS[key].test(l));
  return label ? figures[label].median : undefined;
}

// bench/ui's figures for this store size, from its last run, or from a run made now when none
// are kept and bench/ui is there.
async function chromiumFigures(records, store, options) {
  const folder = env.SEALBOOK_BENCH_UI_FIGURES;
  if (!folder) return {};
  let figures = readFigures(folder, records);
  // The cloud backup figures are only shown when kept: that scenario takes minutes on a large store.
  const missing = Object.keys(CHROMIUM_LABELS).filter((key) => !CLOUD_BACKUP_KEYS.includes(key))
    .some((key) => chromiumFigure(figures, key) === undefined);
  if (missing && options.chromium && env.SEALBOOK_BENCH_UI) {
    console.log(`(running bench/ui on ${count(records)} records for its figures)`);
    const run = await runProcess(env.SEALBOOK_BENCH_UI, CHROMIUM_SCENARIOS, {
      env: { ...env, SEALBOOK_BENCH_UI_RECORDS: String(records), SEALBOOK_BENCH_UI_STORE: store },
    });
    if (run.code !== 0) console.log(`bench/ui failed (${run.code}): ${run.stdout.trim().split("\n").at(-1)}`);
    figures = readFigures(folder, records);
  }
  return figures;
}

function storeFor(records) {
  if (records === 100_000 && env.SEALBOOK_BENCH_UI_STORE) return env.SEALBOOK_BENCH_UI_STORE;
  const base = env.SEALBOOK_BENCH_WINDOW_STORES ?? process.cwd();
  return join(base, `bench-window-store-${records}`);
}

async function measureStart(store, options, displayEnv) {
  const driver = executable("SEALBOOK_WINDOW_DRIVER");
  const bare = executable("SEALBOOK_BARE_WINDOW");
  const mark = join(here, "start_mark.js");
  const probe = join(here, "start_probe.js");
  const bareEnv = { ...dataEnv(tempDir("sealbook-bench-bare-")), ...displayEnv };
  const windowEnv = { ...dataEnv(store), ...displayEnv };
  const result = { bareSeen: [], bareShown: [], seen: [], shown: [], pageSeen: [], pageShown: [] };
  // One run of each before timing: the first start pays for cold files.
  await runWindow(bare, [probe, mark], bareEnv);
  await runWindow(driver, [probe, mark], windowEnv);
  for (let i = 0; i < options.runs; i += 1) {
    let started = now();
    const bareFrames = await runWindow(bare, [probe, mark], bareEnv);
    result.bareSeen.push(bareFrames.origin + bareFrames.seen - started);
    result.bareShown.push(bareFrames.origin + bareFrames.shown - started);
    started = now();
    const frames = await runWindow(driver, [probe, mark], windowEnv);
    result.seen.push(frames.origin + frames.seen - started);
    result.shown.push(frames.origin + frames.shown - started);
    result.pageSeen.push(frames.seen);
    result.pageShown.push(frames.shown);
  }
  return result;
}

async function measurePage(store, scenarios, options, displayEnv, server) {
  const script = join(tempDir("sealbook-bench-window-"), "page.js");
  writeFileSync(script, `const options = ${JSON.stringify({ scenarios, runs: options.runs })};\n` +
                        `const { command, restoreFromScript } = ${readFileSync(join(here, "../ui/page_channel.js"), "utf8")};\n` +
                        readFileSync(join(here, "page.js"), "utf8"));
  return runWindow(executable("SEALBOOK_WINDOW_DRIVER"), [...(server ? ["--server", server] : []), script],
                   { ...dataEnv(store), ...displayEnv });
}

// The cloud backup card, in a window of its own on a copy of the store (signing in and
// restoring change a store), signed in to a stand-in with automatic sync off, so the start-up
// sync does not push the whole store first.
async function measureCloudBackup(store, options, displayEnv) {
  const standin = await startStandin();
  try {
    const copy = join(tempDir("sealbook-bench-window-backup-"), "data");
    cpSync(store, copy, { recursive: true });
    const email = "bench@example.com";
    const password = "a bench password";
    await standin.control("POST", "accounts", { email, password });
    const invoke = async (name, args) => {
      const run = await runProcess(executable("SEALBOOK_INVOKE"), ["--server", standin.url, name, "-"],
                                   { input: JSON.stringify(args), env: dataEnv(copy) });
      if (run.code !== 0) throw new Error(`sealbook-invoke ${name} exited ${run.code}: ${run.stdout}${run.stderr}`);
    };
    await invoke("set_sync_enabled", { enabled: false });
    await invoke("auth_login", { email, password });
    return await measurePage(copy, ["cloudBackup"], options, displayEnv, standin.url);
  } finally {
    await standin.stop();
  }
}

function printRows(rows) {
  const width = Math.max(...rows.map((r) => r[0].length));
  const middle = Math.max(...rows.map((r) => r[1].length));
  console.log(`${"".padEnd(width)}  ${"window: median (min–max)".padEnd(middle)}  Chromium (bench/ui)`);
  for (const [label, figure, chromium] of rows) {
    console.log(`${label.padEnd(width)}  ${figure.padEnd(middle)}  ${chromium ?? ""}`);
  }
}

async function benchStore(records, options, displayEnv) {
  const store = storeFor(records);
  await fillStore(store, records);
  const loadBefore = load();
  const results = {};
  if (options.only.includes("start")) results.start = await measureStart(store, options, displayEnv);
  const pageScenarios = options.only.filter((name) => !["start", "cloudBackup", "close"].includes(name));
  if (pageScenarios.length > 0) Object.assign(results, await measurePage(store, pageScenarios, options, displayEnv));
  if (options.only.includes("cloudBackup")) {
    if (env.SEALBOOK_STANDIN) Object.assign(results, await measureCloudBackup(store, options, displayEnv));
    else console.log("cloudBackup: this build has no sealbook-standin; skipped");
  }
  if (options.only.includes("close")) results.close = await measureClose(store, options, displayEnv);
  const loadAfter = load();
  const chromium = await chromiumFigures(records, store, options);
  const beside = (key) => {
    const figure = chromiumFigure(chromium, key);
    return figure === undefined ? "—" : ms(figure);
  };

  console.log(`\nbench/window on ${count(records)} records: ${options.runs} runs; load average ${loadBefore} ` +
              `before, ${loadAfter} after`);
  const rows = [];
  const { start, database, search, wheel, selectAll, dashboard, analytics, cloudBackup, close } = results;
  if (start) {
    rows.push(["start → sidebar in a frame (from process start)", spread(start.seen), ""]);
    rows.push(["  bare WebKitGTK window, static page", spread(start.bareSeen), ratio(start.seen, start.bareSeen)]);
    rows.push(["start → that frame on screen (the next frame begins)", spread(start.shown), ""]);
    rows.push(["  bare WebKitGTK window, static page", spread(start.bareShown), ratio(start.shown, start.bareShown)]);
    rows.push(["  sidebar in a frame, from the navigation's start", spread(start.pageSeen), beside("startPage")]);
    rows.push(["  that frame on screen, from the navigation's start", spread(start.pageShown), ""]);
  }
  if (database) {
    rows.push([`Database: click → first of ${count(database.rows)} rows painted`, spread(database.total),
               beside("database")]);
    for (const part of ["answer", "mapping", "paint"]) rows.push([`  ${part}`, spread(database[part]), ""]);
    rows.push([`  click → all ${count(database.rows)} rows in place`, spread(database.filled), ""]);
  }
  if (search) {
    rows.push(["keystroke → one row painted (300 ms debounce incl.)", spread(search.narrowing), beside("narrowing")]);
    rows.push([`keystroke → first of ${count(search.rows)} rows painted again (debounce incl.)`,
               spread(search.widening), beside("widening")]);
    rows.push([`  keystroke → all ${count(search.rows)} rows in place`, spread(search.wideningFilled), ""]);
  }
  if (wheel) {
    rows.push(["wheel step of 120 px → its rows painted, from the first paint on", spread(wheel.steps), ""]);
    rows.push(["  slowest of the 60 steps, per run", spread(wheel.worst), ""]);
  }
  if (selectAll) {
    rows.push([`heading box → selection panel of ${count(selectAll.rows)} painted`, spread(selectAll.times), ""]);
    rows.push(["  heading box again → panel gone", spread(selectAll.cleared), ""]);
  }
  if (dashboard) {
    rows.push(["Dashboard: click → both trend charts drawn", spread(dashboard.total),
               `${beside("dashboard")} (load of /)`]);
  }
  if (analytics) {
    rows.push(["Analytics: click → nine charts and the due table", spread(analytics.total), beside("analytics")]);
  }
  if (cloudBackup) {
    const backed = count(cloudBackup.records);
    rows.push([`Backup Now of ${backed} records: click → banner`, spread(cloudBackup.backupNow), beside("backupNow")]);
    rows.push(["  upload_backup alone, sent from the page's script", spread(cloudBackup.upload),
               `${beside("upload")}; ${ratio(cloudBackup.backupNow, cloudBackup.upload)}`]);
    rows.push([`merge restore of ${backed} duplicates: click → "Restore Complete!"`, spread(cloudBackup.restore),
               beside("restore")]);
    rows.push(["  download_backup + restore_backup alone, from the page's script", spread(cloudBackup.commands),
               `${beside("commands")}; ${ratio(cloudBackup.restore, cloudBackup.commands)}`]);
  }
  for (const [moment, text] of Object.entries(CLOSE_MOMENTS)) {
    const figures = close?.[moment];
    if (!figures) continue;
    rows.push([`close ${text}${options.busy ? ` beside ${options.busy} busy loops` : ""}: request → window gone`,
               spread(figures.gone), ""]);
    rows.push(["  request → process ended", spread(figures.ended), ""]);
  }
  printRows(rows);
  if (env.SEALBOOK_BENCH_WINDOW_FIGURES) {
    mkdirSync(env.SEALBOOK_BENCH_WINDOW_FIGURES, { recursive: true });
    writeFileSync(join(env.SEALBOOK_BENCH_WINDOW_FIGURES, `${records}.json`),
                  JSON.stringify({ at: new Date().toISOString(), loadBefore, loadAfter, results }, null, 1));
  }
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  if (!env.SEALBOOK_FIXTURES) {
    console.log("bench/window: this build has no sealbook-fixtures; no window timings");
    return 0;
  }
  const xvfb = env.DISPLAY ? null : await startXvfb();
  const displayEnv = xvfb ? { DISPLAY: xvfb.display } : {};
  try {
    for (const records of options.records) await benchStore(records, options, displayEnv);
  } finally {
    xvfb?.server.kill("SIGTERM");
  }
  return 0;
}

process.exitCode = await main();
