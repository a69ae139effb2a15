// Browser tests of sealbook-test-host on Debian's chromium: the page loads, a command answers,
// refusals carry their texts, and nothing is served without the per-run token.
//   SEALBOOK_TEST_HOST=<path to sealbook-test-host> node --test
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const hostPath = process.env.SEALBOOK_TEST_HOST;
const work = mkdtempSync(join(tmpdir(), "sealbook-e2e-"));
let host, url, token, context, page;

function startHost() {
  writeFileSync(join(work, "dialogs.json"), JSON.stringify([true]));
  host = spawn(hostPath, ["--dialogs", join(work, "dialogs.json")], {
    env: { ...process.env, XDG_DATA_HOME: join(work, "data"), XDG_CONFIG_HOME: join(work, "config") },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    host.once("exit", (code) => reject(new Error(`test host exited with ${code}`)));
    createInterface({ input: host.stdout }).once("line", (line) => resolve(JSON.parse(line)));
  });
}

before(async () => {
  assert.ok(hostPath, "SEALBOOK_TEST_HOST names the test host");
  ({ url, token } = await startHost());
  context = await chromium.launchPersistentContext(join(work, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  page = context.pages()[0] ?? (await context.newPage());
});

after(async () => {
  await context?.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((resolve) => host.once("exit", resolve));
    host.kill("SIGTERM");
    await exited;
  }
  rmSync(work, { recursive: true, force: true });
});

// Calls a command from inside the page, as the page's command client does.
function invoke(name, args = {}) {
  return page.evaluate(async ([n, a]) => {
    const r = await fetch("/__ipc/" + encodeURIComponent(n), {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) });
    return { status: r.status, type: r.headers.get("content-type"), body: await r.text() };
  }, [name, args]);
}

test("the page loads with the token and keeps it out of the address", async () => {
  const response = await page.goto(`${url}/?token=${token}`);
  assert.equal(response.status(), 200);
  assert.equal(new URL(page.url()).search, "");
  assert.match(response.headers()["content-security-policy"], /default-src 'self'/);
  assert.ok(await page.evaluate(() => document.querySelector("script[type=module]") !== null));
});

// While the record commands are not yet registered, the dispatcher says so instead.
const notYetInBuild = (r, name) => r.status === 400 && r.body === `${name} is not available in this build`;

test("a command answers", async () => {
  const watch = await invoke("get_watch_status");
  assert.equal(watch.status, 200);
  assert.equal(JSON.parse(watch.body).recursive, false);
  const count = await invoke("get_record_count");
  if (!notYetInBuild(count, "get_record_count")) {
    assert.equal(count.status, 200);
    assert.equal(count.body, "0");
  }
  const v = await invoke("plugin:app|version");
  assert.equal(JSON.parse(v.body), "0.6.6");
});

test("refusals carry their texts", async () => {
  const stat = await invoke("plugin:fs|stat", { path: "/" });
  assert.equal(stat.status, 403);
  assert.equal(stat.body, "Command plugin:fs|stat not allowed by ACL");
  const nope = await invoke("nope");
  assert.equal(nope.body, "Command nope not found");
  const read = await invoke("plugin:fs|read_file", { path: "/etc/hostname" });
  assert.equal(read.body, "forbidden path: /etc/hostname");
  const ask = await invoke("plugin:dialog|ask", { message: "Sure?", kind: "warning" });
  assert.equal(ask.body, "true");
});

test("the event stream opens", async () => {
  const state = await page.evaluate(() => new Promise((resolve) => {
    const es = new EventSource("/__events");
    es.onopen = () => { es.close(); resolve("open"); };
    es.onerror = () => { es.close(); resolve("error"); };
  }));
  assert.equal(state, "open");
});

test("requests without the token are refused with 403", async () => {
  assert.equal((await fetch(`${url}/`)).status, 403);
  const post = await fetch(`${url}/__ipc/get_record_count`, {
    method: "POST", headers: { Origin: url, "Content-Type": "application/json" }, body: "{}" });
  assert.equal(post.status, 403);
  const wrong = await fetch(`${url}/`, { headers: { "X-Sealbook-Token": "0".repeat(64) } });
  assert.equal(wrong.status, 403);
  const foreign = await fetch(`${url}/__ipc/get_record_count`, {
    method: "POST", headers: { Origin: "http://evil.example", "X-Sealbook-Token": token }, body: "{}" });
  assert.equal(foreign.status, 403);
  const ok = await fetch(`${url}/__ipc/get_watch_status`, {
    method: "POST", headers: { Origin: url, "X-Sealbook-Token": token }, body: "{}" });
  assert.equal(ok.status, 200);
});
