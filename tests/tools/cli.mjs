// Runs the test tools from node tests: sealbook-invoke on a data folder (arguments through
// standard input), sealbook-fixtures, and the sealbook-standin process; and the process and
// temporary-folder handling that tests/e2e/harness.mjs builds on. Nothing here needs a browser.
// Paths come from SEALBOOK_INVOKE, SEALBOOK_FIXTURES and SEALBOOK_STANDIN (CTest sets them).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const env = process.env;
const START_TIMEOUT_MS = 60_000;
const STOP_TIMEOUT_MS = 15_000;

const temporaryFolders = [];
const liveProcesses = new Set();
process.on("exit", () => {
  for (const child of liveProcesses) child.kill("SIGKILL");
  for (const folder of temporaryFolders) rmSync(folder, { recursive: true, force: true });
});

// A new empty folder, removed when the test process exits.
export function tempDir(prefix = "sealbook-test-") {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  temporaryFolders.push(folder);
  return folder;
}

// A data folder for a program: its store, config and caches live below it.
export function dataFolder(prefix = "sealbook-data-") {
  return tempDir(prefix);
}

// The path in `variable`; a test run outside CTest is told so.
export function executable(variable) {
  const path = env[variable];
  if (!path) throw new Error(`${variable} names no executable (run the test through CTest)`);
  return path;
}

// The environment of a program that works on the data folder `dataDir`: its store, its
// protected-secrets key (config/) and its caches all live below it, so a second start finds
// them again.
export function dataEnv(dataDir) {
  return {
    ...env,
    XDG_DATA_HOME: dataDir,
    XDG_CONFIG_HOME: join(dataDir, "config"),
    XDG_CACHE_HOME: join(dataDir, "cache"),
  };
}

// Starts `path` and resolves with the process and the JSON of its first line of output. Its
// standard error is passed through and kept in `log`.
export function startProcess(path, args, processEnv, name) {
  const child = spawn(path, args, { env: processEnv, stdio: ["ignore", "pipe", "pipe"] });
  liveProcesses.add(child);
  child.once("exit", () => liveProcesses.delete(child));
  const log = [];
  createInterface({ input: child.stderr }).on("line", (line) => {
    log.push(line);
    process.stderr.write(`[${name}] ${line}\n`);
  });
  const lines = createInterface({ input: child.stdout });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${name} printed nothing within ${START_TIMEOUT_MS} ms`));
    }, START_TIMEOUT_MS);
    const exited = (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${name} exited (${code ?? signal}) before it was ready: ${log.join("\n")}`));
    };
    child.once("exit", exited);
    lines.once("line", (line) => {
      clearTimeout(timer);
      child.off("exit", exited);
      try {
        resolve({ child, first: JSON.parse(line), log });
      } catch {
        child.kill("SIGKILL");
        reject(new Error(`${name} printed no JSON first: ${line}`));
      }
    });
  });
}

// Asks `child` to end, and kills it when it has not within the stop time-out.
export async function stopProcess(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
  await exited;
  clearTimeout(timer);
}

// Runs `path` to its end; resolves with { code, stdout, stderr }.
export function runProcess(path, args, { input, env: processEnv = env } = {}) {
  const child = spawn(path, args, { env: processEnv, stdio: ["pipe", "pipe", "pipe"] });
  liveProcesses.add(child);
  const stdout = [];
  const stderr = [];
  child.stdout.on("data", (chunk) => stdout.push(chunk));
  child.stderr.on("data", (chunk) => stderr.push(chunk));
  child.stdin.on("error", () => {});  // a tool that exits early closes its input
  child.stdin.end(input ?? "");
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("close", (code, signal) => {
      liveProcesses.delete(child);
      resolve({
        code: code ?? signal,
        stdout: Buffer.concat(stdout).toString("utf8"),
        stderr: Buffer.concat(stderr).toString("utf8"),
      });
    });
  });
}

// Runs sealbook-invoke; `args` is sent on standard input ("-"), or passed as given in
// `options.argv` (a list replacing the "-"). Answers {status, answer, stdout, stderr}.
export function runInvoke(dataDir, name, args = {}, options = {}) {
  const argv = [];
  if (options.server) argv.push("--server", options.server);
  argv.push(name, ...(options.argv ?? ["-"]));
  const run = spawnSync(executable("SEALBOOK_INVOKE"), argv, {
    input: options.input ?? JSON.stringify(args),
    env: dataEnv(dataDir),
    encoding: "utf8",
    maxBuffer: 1 << 28,
  });
  const stdout = run.stdout.trim();
  let answer;
  try {
    answer = stdout ? JSON.parse(stdout) : undefined;
  } catch {
    answer = undefined;
  }
  return { status: run.status, answer, stdout, stderr: run.stderr };
}

// The parsed answer of a command that must succeed; throws Error(answer text) otherwise.
export function invoke(dataDir, name, args = {}, options = {}) {
  const run = runInvoke(dataDir, name, args, options);
  if (run.status !== 0) {
    throw new Error(typeof run.answer === "string" ? run.answer : `${name}: ${run.status} ${run.stderr}`);
  }
  return run.answer;
}

// Runs sealbook-fixtures with `argv`; the printed JSON.
export function fixtures(...argv) {
  const run = spawnSync(executable("SEALBOOK_FIXTURES"), argv, { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`sealbook-fixtures ${argv.join(" ")}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// The stand-in vendor server on 127.0.0.1: {url, control(method, path, body?), requestLog(),
// stop()}. `control` calls its control API; `path` is below /__standin/ ("accounts" or
// "/__standin/accounts"); an answer that is not 2xx throws Error(method path: status text).
export async function startStandin() {
  const { child, first } = await startProcess(executable("SEALBOOK_STANDIN"), [], env, "standin");
  const url = first.url;
  const control = async (method, path, body) => {
    const below = path.replace(/^\/+/, "").replace(/^__standin\//, "");
    const response = await fetch(`${url}/__standin/${below}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} /__standin/${below}: ${response.status} ${text}`);
    return text === "" ? null : JSON.parse(text);
  };
  return {
    url,
    control,
    requestLog: () => control("GET", "requests"),
    stop: () => stopProcess(child),
  };
}
