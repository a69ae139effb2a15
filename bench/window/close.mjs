// The close in the program's own window: started through window_driver --keep-open on a copy of
// the store, the page script begins one piece of work (or none, on the first page) and resolves
// once it runs; then the window is asked to close as a window manager's close button asks
// (WM_DELETE_WINDOW, x_close_window), and two times are taken from that request: until the
// window is no longer viewable (polled with xwininfo, so a few ms late at most on a quiet
// machine) and until the process has ended. The sync and the restore run against a stand-in
// vendor server, signed in; without one they are skipped.
import { spawn, spawnSync } from "node:child_process";
import { cpSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { dataEnv, executable, fixtures, runProcess, startStandin, tempDir } from "../../tests/tools/cli.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const now = () => performance.timeOrigin + performance.now();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const CLOSE_MOMENTS = {
  firstPage: "on the first page, untouched",
  ocr: "during a page OCR",
  csvImport: "during a CSV import",
  sync: "during a sync",
  restore: "during a merge restore",
  export: "during a CSV export",
};

// The page script of each moment: `work` starts the work without waiting for its answer, then
// the script waits `runFor` ms so that the work is well under way when the close comes.
const start = (work, runFor) => `
const until = async (holds) => { while (!holds()) await new Promise((r) => setTimeout(r, 50)); };
await until(() => document.querySelector("nav a"));
for (let frame = 0; frame < 3; frame++) await new Promise((r) => requestAnimationFrame(r));
${work}
await new Promise((r) => setTimeout(r, ${runFor}));
return "running";
`;

function scripts(paths) {
  const send = (name, args) => `channel.command(${JSON.stringify(name)}, ${JSON.stringify(JSON.stringify(args))}).catch(() => {});`;
  return {
    firstPage: start("", 1000),
    ocr: start(send("process_pdf", { path: paths.outlines }), 1500),
    csvImport: start(send("import_csv", { path: paths.csv }), 1000),
    sync: start(send("sync_now", {}), 1000),
    restore: start(`await channel.command("upload_backup", JSON.stringify({ backupType: "manual" }));
      const [newest] = JSON.parse(new TextDecoder().decode(await channel.command("list_backups", "{}")));
      channel.restoreFromScript(newest.id).catch(() => {});`, 500),
    export: start(send("export_records_csv", { path: paths.exportTarget }), 1000),
  };
}

function windowOf(pid, displayEnv) {
  // By its title: the process may show other windows for a moment, and a close sent to one of
  // them would never reach the program's window.
  const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Sealbook$"],
                          { env: { ...process.env, ...displayEnv }, encoding: "utf8" });
  return found.stdout.trim().split("\n")[0] || null;
}

function isViewable(id, displayEnv) {
  const info = spawnSync("xwininfo", ["-id", id], { env: { ...process.env, ...displayEnv }, encoding: "utf8" });
  return info.status === 0 && info.stdout.includes("IsViewable");
}

// `count` processes that spin at normal priority, for a close on a busy machine; they start once
// the window is up, so that the start itself is not slowed.
function busyLoops(count) {
  const loops = Array.from({ length: count }, () => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  return () => loops.forEach((loop) => loop.kill("SIGKILL"));
}

// One close: resolves with {gone, ended} in ms from the close request.
async function closeOnce(store, script, server, displayEnv, busy) {
  const data = join(tempDir("sealbook-bench-close-"), "data");
  cpSync(store, data, { recursive: true });
  const file = join(dirname(data), "page.js");
  writeFileSync(file, script);
  const args = [...(server ? ["--server", server] : []), "--keep-open", file];
  const child = spawn(executable("SEALBOOK_WINDOW_DRIVER"), args,
                      { env: { ...dataEnv(data), ...displayEnv }, stdio: ["ignore", "pipe", "ignore"] });
  const ended = new Promise((resolve) => child.once("exit", (code) => resolve({ code, at: now() })));
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`window_driver exited ${code} before its page script resolved`)));
  });
  if (line.startsWith("error: ")) throw new Error(`the close's page script failed: ${line}`);
  const id = windowOf(child.pid, displayEnv);
  if (!id) throw new Error("the window driver shows no window");
  const endLoops = busyLoops(busy);
  if (busy > 0) await pause(1000);
  const requested = now();
  spawnSync(executable("SEALBOOK_X_CLOSE_WINDOW"), [id], { env: { ...process.env, ...displayEnv } });
  let gone;
  let end = null;
  ended.then((e) => { end = e; });
  while (gone === undefined) {
    if (end || !isViewable(id, displayEnv)) gone = now();
    else await pause(5);
  }
  const { code, at } = await ended;
  endLoops();
  rmSync(dirname(data), { recursive: true, force: true });
  if (code !== 0) throw new Error(`window_driver exited ${code} after the close`);
  return { gone: gone - requested, ended: at - requested };
}

async function signIn(store, standin) {
  const email = "bench-close@example.com";
  const password = "a bench password";
  await standin.control("POST", "accounts", { email, password });
  for (const [name, args] of [["set_sync_enabled", { enabled: false }], ["auth_login", { email, password }]]) {
    const run = await runProcess(executable("SEALBOOK_INVOKE"), ["--server", standin.url, name, "-"],
                                 { input: JSON.stringify(args), env: dataEnv(store) });
    if (run.code !== 0) throw new Error(`sealbook-invoke ${name} exited ${run.code}: ${run.stdout}${run.stderr}`);
  }
}

export async function measureClose(store, options, displayEnv) {
  if (!process.env.SEALBOOK_X_CLOSE_WINDOW) {
    console.log("close: this build has no x_close_window; skipped");
    return undefined;
  }
  const folder = tempDir("sealbook-bench-close-files-");
  const made = fixtures(folder);
  const paths = {
    outlines: made.outlines,
    csv: fixtures("--records", "20000", "--spread", folder),
    exportTarget: join(folder, "exported.csv"),
  };
  const channel = `const channel = ${readFileSync(join(here, "../ui/page_channel.js"), "utf8")};\n`;
  const bodies = Object.fromEntries(Object.entries(scripts(paths)).map(([moment, body]) => [moment, channel + body]));
  const results = {};
  const timeMoment = async (moment, copy, server) => {
    results[moment] = { gone: [], ended: [] };
    for (let i = 0; i < options.runs; i += 1) {
      const one = await closeOnce(copy, bodies[moment], server, displayEnv, options.busy);
      results[moment].gone.push(one.gone);
      results[moment].ended.push(one.ended);
    }
  };
  for (const moment of ["firstPage", "ocr", "csvImport", "export"]) await timeMoment(moment, store, null);
  if (process.env.SEALBOOK_STANDIN) {
    const standin = await startStandin();
    try {
      const signed = join(tempDir("sealbook-bench-close-signed-"), "data");
      cpSync(store, signed, { recursive: true });
      await signIn(signed, standin);
      for (const moment of ["sync", "restore"]) await timeMoment(moment, signed, standin.url);
    } finally {
      await standin.stop();
    }
  } else {
    console.log("close: this build has no sealbook-standin; the sync and restore moments skipped");
  }
  return results;
}
