// Runs the test tools from node tests outside the browser: sealbook-invoke on a data folder
// (arguments through standard input), sealbook-fixtures, and the sealbook-standin process.
// Paths come from SEALBOOK_INVOKE, SEALBOOK_FIXTURES and SEALBOOK_STANDIN (CTest sets them).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const made = [];
process.on("exit", () => {
  for (const dir of made) rmSync(dir, { recursive: true, force: true });
});

// A fresh folder, removed when the process ends.
export function tempDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  made.push(dir);
  return dir;
}

// A data folder with its own config folder (the token key lives there).
export function dataFolder(prefix = "sealbook-data-") {
  return tempDir(prefix);
}

// Runs sealbook-invoke; `args` is sent on standard input ("-"), or passed as given in
// `options.argv` (a list replacing the "-"). Answers {status, answer, stdout, stderr}.
export function runInvoke(dataDir, name, args = {}, options = {}) {
  const argv = [];
  if (options.server) argv.push("--server", options.server);
  argv.push(name, ...(options.argv ?? ["-"]));
  const run = spawnSync(process.env.SEALBOOK_INVOKE, argv, {
    input: options.input ?? JSON.stringify(args),
    env: { ...process.env, XDG_DATA_HOME: dataDir, XDG_CONFIG_HOME: join(dataDir, "config") },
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
  const run = spawnSync(process.env.SEALBOOK_FIXTURES, argv, { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`sealbook-fixtures ${argv.join(" ")}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}

// Starts sealbook-standin: {url, control(method, path, body?), stop()}.
export async function startStandin() {
  const child = spawn(process.env.SEALBOOK_STANDIN, [], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`sealbook-standin exited with ${code}`)));
  });
  const { url } = JSON.parse(first);
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    url,
    async control(method, path, body) {
      const res = await fetch(url + path, {
        method,
        headers: body === undefined ? {} : { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const parsed = await res.json();
      if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(parsed)}`);
      return parsed;
    },
    async stop() {
      child.kill("SIGTERM");
      return exited;
    },
  };
}
