// Browser tests of sealbook-test-host on Debian's chromium: the page loads, a command answers,
// refusals carry their texts (the file grant on real paths among them), nothing is served
// without the per-run token, a call number that is not used holds no later call, and a burst of
// connections is answered in full; every stop signal ends it through its exit step.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import {
  CALL_ORDER_HEADER, DEFAULT_TIMEOUT_MS, invokeCli, startApp, tempDir, waitUntil, writeFixtures,
} from "./harness.mjs";

let app;

before(async () => {
  app = await startApp({ dialogs: [true] });
});

after(async () => {
  await app?.close();
});

test("the page loads with the token and keeps it out of the address", async () => {
  const response = await app.goto("/");
  assert.equal(response.status(), 200);
  assert.equal(new URL(app.page.url()).search, "");
  assert.match(response.headers()["content-security-policy"], /default-src 'self'/);
  assert.ok(await app.page.evaluate(() => document.querySelector("script[type=module]") !== null));
});

test("a command answers", async () => {
  const watch = await app.invoke("get_watch_status");
  assert.equal(watch.recursive, false);
  assert.equal(await app.invoke("get_record_count"), 0);
  assert.equal(await app.invoke("plugin:app|version"), "0.6.6");
});

test("refusals carry their texts", async () => {
  const cases = [
    ["plugin:fs|stat", { path: "/" }, 403, "Command plugin:fs|stat not allowed by ACL"],
    ["nope", {}, 404, "Command nope not found"],
    ["plugin:fs|read_file", { path: "/etc/hostname" }, 400, "forbidden path: /etc/hostname"],
  ];
  for (const [name, args, status, body] of cases) {
    const answer = await app.request(name, args);
    assert.deepEqual([answer.status, answer.body], [status, body], name);
  }
  assert.equal(await app.invoke("plugin:dialog|ask", { message: "Sure?", kind: "warning" }), true);
});

test("the file grant follows links, and a FIFO does not stall the host", async () => {
  const root = tempDir("sealbook-grant-");
  const chosen = join(root, "chosen");
  mkdirSync(join(root, "outside", "deep"), { recursive: true });
  mkdirSync(chosen);
  writeFileSync(join(root, "outside", "secret.txt"), "secret");
  writeFileSync(join(chosen, "a.txt"), "alpha");
  symlinkSync("../outside/deep", join(chosen, "link_out"));
  execFileSync("mkfifo", [join(chosen, "pipe.pdf")]);
  await app.addDialogAnswers([chosen]);
  assert.equal(await app.invoke("plugin:dialog|open", { options: { directory: true } }), chosen);

  const cases = [
    ["plugin:fs|read_file", `${chosen}/link_out/../secret.txt`, "forbidden path: "],
    ["plugin:fs|read_dir", `${chosen}/link_out/..`, "forbidden path: "],
    ["plugin:fs|read_file", `${chosen}/pipe.pdf`, "Not a regular file: "],
    ["plugin:fs|read_dir", `${chosen}/pipe.pdf`, "Not a regular file: "],
  ];
  for (const [name, path, text] of cases) {
    const answer = await app.request(name, { path });
    assert.deepEqual([answer.status, answer.body], [400, text + path], `${name} ${path}`);
  }
  const read = await app.request("plugin:fs|read_file", { path: join(chosen, "a.txt") });
  assert.deepEqual([read.status, read.body], [200, "alpha"]);
});

test("the event stream opens", async () => {
  const state = await app.page.evaluate(() => new Promise((resolve) => {
    const es = new EventSource("/__events");
    es.onopen = () => { es.close(); resolve("open"); };
    es.onerror = () => { es.close(); resolve("error"); };
  }));
  assert.equal(state, "open");
});

test("requests without the token are refused with 403", async () => {
  const { url, token } = app;
  const cases = [
    ["no token", `${url}/`, {}],
    ["no token on a command", `${url}/__ipc/get_record_count`,
     { method: "POST", headers: { Origin: url, "Content-Type": "application/json" }, body: "{}" }],
    ["a wrong token", `${url}/`, { headers: { "X-Sealbook-Token": "0".repeat(64) } }],
    ["a wrong token in the address", `${url}/?token=${"0".repeat(64)}`, {}],
    ["a foreign origin", `${url}/__ipc/get_record_count`,
     { method: "POST", headers: { Origin: "http://evil.example", "X-Sealbook-Token": token }, body: "{}" }],
    ["no token on the dialog answers", `${url}/__test/dialog-answers`, { method: "POST", body: "[]" }],
    ["no token on the dialog log", `${url}/__test/dialog-log`, {}],
  ];
  for (const [what, target, init] of cases) {
    assert.equal((await fetch(target, { ...init, redirect: "manual" })).status, 403, what);
  }
  const ok = await fetch(`${url}/__ipc/get_watch_status`, {
    method: "POST", headers: { Origin: url, "X-Sealbook-Token": token }, body: "{}" });
  assert.equal(ok.status, 200);
});

// A command sent straight to the host, without the page (headers and body as given).
function post(name, body, headers = {}) {
  return fetch(`${app.url}/__ipc/${encodeURIComponent(name)}`, {
    method: "POST",
    headers: { Origin: app.url, "X-Sealbook-Token": app.token, ...headers },
    body,
  });
}

test("write_file takes its path header decoded once, and refuses a NUL in it", async () => {
  const folder = tempDir("sealbook-host-write-");
  await app.addDialogAnswers([folder]);
  assert.equal(await app.invoke("plugin:dialog|open", { options: { directory: true } }), folder);
  const write = (name) => post("plugin:fs|write_file", "bytes", {
    "Content-Type": "application/octet-stream", path: encodeURIComponent(join(folder, name)) });

  const literal = await write("a%41.pdf");
  assert.equal(literal.status, 200, await literal.text());
  assert.deepEqual(readdirSync(folder), ["a%41.pdf"]);
  assert.equal(readFileSync(join(folder, "a%41.pdf"), "utf8"), "bytes");

  const withNul = await write("x\0y.pdf");
  assert.deepEqual([withNul.status, await withNul.text()], [400, `forbidden path: ${join(folder, "x\0y.pdf")}`]);
  assert.deepEqual(readdirSync(folder), ["a%41.pdf"]);
});

// The status line the host answers to a command that announces `length` bytes of body and sends
// only two: the host answers once its read of the rest gives up (its 5-s read time-out), with
// 413 when it refuses the announced length and 400 for a body that stopped short.
function answerToAnnouncedBody(length) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(new URL(app.url).port), "127.0.0.1", () => {
      socket.write(`POST /__ipc/get_record_count HTTP/1.1\r\nHost: ${new URL(app.url).host}\r\n` +
                   `Origin: ${app.url}\r\nX-Sealbook-Token: ${app.token}\r\n` +
                   `Content-Type: application/json\r\nContent-Length: ${length}\r\n\r\n{}`);
    });
    let answer = "";
    socket.on("data", (chunk) => {
      answer += chunk;
      if (answer.includes("\r\n")) {
        socket.destroy();
        resolve(answer.slice(0, answer.indexOf("\r\n")));
      }
    });
    socket.on("error", reject);
  });
}

test("a body over 1536 MiB is refused with 413", async () => {
  assert.equal(await answerToAnnouncedBody((1536 << 20) + 1), "HTTP/1.1 413 Payload Too Large");
  const small = await post("get_record_count", "{}", { "Content-Type": "application/json" });
  assert.equal(small.status, 200);
});

// An event stream opened with plain HTTP; resolves once its answer's headers have come.
function openStream() {
  return new Promise((resolve, reject) => {
    const request = http.get(`${app.url}/__events`, { agent: false, headers: { "X-Sealbook-Token": app.token } },
                             (response) => resolve({ response, request }));
    request.on("error", reject);
  });
}

test("open event streams and slow clients leave commands answered", async () => {
  const streams = await Promise.all(Array.from({ length: 32 }, openStream));
  assert.ok(streams.every(({ response }) => response.statusCode === 200));
  // Slow clients: connected, with half a request sent and the rest never.
  const port = Number(new URL(app.url).port);
  const slow = await Promise.all(Array.from({ length: 16 }, () => new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.write("POST /__ipc/get_record_count HTTP/1.1\r\nHost: 127.0.0.1");
      resolve(socket);
    });
    socket.on("error", reject);
  })));
  try {
    const started = performance.now();
    assert.equal(await app.invoke("get_record_count"), 0);
    // A figure for the reader, not a limit: a loaded machine may take longer.
    console.log(`command answered in ${(performance.now() - started).toFixed(0)} ms beside 32 streams and 16 slow clients`);
  } finally {
    for (const socket of slow) socket.destroy();
    for (const { request } of streams) request.destroy();
  }
  // Closed streams give their threads back; commands still answer.
  assert.equal(await app.invoke("get_record_count"), 0);
});

// A page's numbered calls go to the host in its order; a number that is never handed on holds
// the later ones for the gap limit. Here the limit is an hour, so a number that stayed unused
// would stall this test until its own limit fails it.
test("a refused call, or one the browser answers, holds none of the page's later calls", { timeout: DEFAULT_TIMEOUT_MS }, async () => {
  const patient = await startApp({ hostArgs: ["--call-gap-limit-ms", String(3600 * 1000)] });
  try {
    await patient.goto("/");
    // Numbered calls sent from the page, none waiting for the one before: [name, body] each.
    const sendNumbered = (page, calls) => patient.page.evaluate(async ([pageLoad, calls, header]) =>
      Promise.all(calls.map(([name, body], n) => fetch(`/__ipc/${name}`, {
        method: "POST",
        headers: { "Content-Type": "application/json", [header]: `${pageLoad}-${n}` },
        body,
      }).then(async (response) => [response.status, await response.text()]))), [page, calls, CALL_ORDER_HEADER]);

    const cases = [
      ["a body the host refuses", "refused", [["get_record_count", "not json"], ["get_record_count", "{}"]],
       [[400, "the command body is not JSON"], [200, "0"]]],
      ["a refusal between two calls", "refused-between",
       [["get_record_count", "{}"], ["get_record_count", "{"], ["get_record_count", "{}"]],
       [[200, "0"], [400, "the command body is not JSON"], [200, "0"]]],
      ["a call the browser answers", "answered-in-browser", [["get_statistics", "{}"], ["get_record_count", "{}"]],
       [[400, "Database error: locked"], [200, "0"]]],
    ];
    const undo = await patient.failCommand("get_statistics", "Database error: locked");
    try {
      for (const [what, page, calls, want] of cases) {
        assert.deepEqual(await sendNumbered(page, calls), want, what);
      }
    } finally {
      await undo();
    }

    // Straight to the host: a later number waiting when the refusal of the earlier one comes.
    const numbered = (number, body) => fetch(`${patient.url}/__ipc/get_record_count`, {
      method: "POST",
      headers: { Origin: patient.url, "X-Sealbook-Token": patient.token, [CALL_ORDER_HEADER]: number },
      body,
    });
    const later = numbered("direct-1", "{}");
    const refused = await numbered("direct-0", "not json");
    assert.equal(refused.status, 400);
    const answer = await later;
    assert.deepEqual([answer.status, await answer.text()], [200, "0"]);
  } finally {
    await patient.close();
  }
});

// `total` commands over at most `connections` kept-alive connections at a time; resolves with
// the count of each outcome (the status, or the error's code).
async function burst(total, connections) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
  const port = Number(new URL(app.url).port);
  const outcomes = {};
  const one = () => new Promise((resolve) => {
    const request = http.request({
      agent, host: "127.0.0.1", port, method: "POST", path: "/__ipc/get_record_count",
      headers: { Host: `127.0.0.1:${port}`, Origin: app.url, "X-Sealbook-Token": app.token,
                 "Content-Type": "application/json", "Content-Length": 2 },
    }, (response) => {
      response.resume();
      response.on("end", () => resolve(String(response.statusCode)));
      response.on("error", (error) => resolve(error.code ?? String(error)));
    });
    request.on("error", (error) => resolve(error.code ?? String(error)));
    request.end("{}");
  });
  try {
    const answers = await Promise.all(Array.from({ length: total }, one));
    for (const outcome of answers) outcomes[outcome] = (outcomes[outcome] ?? 0) + 1;
  } finally {
    agent.destroy();
  }
  return outcomes;
}

test("many commands at once over many connections are all answered", async () => {
  for (const connections of [8, 32, 64, 128, 256]) {
    assert.deepEqual(await burst(3000, connections), { 200: 3000 }, `${connections} connections at a time`);
  }
});

// The files in the lists of temporary files under `dataDir`: while a host runs, its own list.
function temporaryLists(dataDir) {
  return readdirSync(dataDir, { recursive: true })
    .filter((path) => /(^|\/)sealbook_temporaries\/[^/]+$/.test(path));
}

// Each stop signal ends the host as the window ends: through its exit step, which takes the
// host's list of temporary files with it, with exit code 0, not killed by the signal.
test("SIGTERM, SIGINT and SIGHUP each end the host through its exit step", async () => {
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    const host = await startApp();
    try {
      assert.equal(await host.invoke("get_record_count"), 0, signal);
      assert.equal(temporaryLists(host.dataDir).length, 1, signal);
      const ended = await host.stopHost(signal);
      assert.deepEqual(ended, { code: 0, signal: null }, `${signal}\n${host.hostLog.join("\n")}`);
      assert.deepEqual(temporaryLists(host.dataDir), [], signal);
    } finally {
      await host.close();
    }
  }
});

// The watcher's OCR runs in an engine process; a stop signal in the middle of it ends the host
// as the window ends, at once and cleanly, with no engine taken from under the watch thread.
test("a stop signal during the watcher's OCR ends the host cleanly", async () => {
  const { files } = await writeFixtures();
  const watched = tempDir("sealbook-watched-");
  const host = await startApp();
  try {
    await host.invoke("start_folder_watch", { path: watched, recursive: false });
    copyFileSync(files["scan-4"], join(watched, "scan.pdf"));
    await waitUntil(() => host.hostLog.some((line) => line.startsWith("OCR: Processing")),
                    "the watcher's OCR to start");
    const ended = await host.stopHost();
    assert.deepEqual(ended, { code: 0, signal: null }, host.hostLog.join("\n"));
    assert.ok(!host.hostLog.some((line) => line.includes("OCR failed")), host.hostLog.join("\n"));
  } finally {
    await host.close();
  }
});

// A backup text of `records` in the backup's own layout (a record may leave out any key).
function backupText(records) {
  return JSON.stringify({
    backup_version: "1.0", backup_timestamp: "2026-01-01T00:00:00+00:00", app_version: "0.6.6",
    data: { fit_tests: records }, metadata: { total_records: records.length },
  });
}

// A stop signal in the middle of a replacing restore ends the host through its exit step, and the
// restore stops at a record and rolls back first: the store holds what it held before, and no
// journal is left for the next start to undo.
test("a stop signal during a replacing restore ends the host and leaves the store as it was", async () => {
  const host = await startApp();
  try {
    const kept = ["a", "b", "c"].map((id) => ({ id_number: `kept-${id}`, last_name: "Before" }));
    assert.deepEqual(await host.invoke("restore_backup", { backupJson: backupText(kept), merge: false }),
                     { restored_count: 3, skipped_count: 0, total_count: 3 });
    const before = await host.invoke("get_all_records");
    // Seconds of inserts: the restore is still under way when the signal comes.
    const many = Array.from({ length: 200_000 }, (_, n) => ({ id_number: `new-${n}` }));
    const journal = join(host.dataDir, "Sealbook", "sealbook_database.sqlite-journal");
    const restoring = host.request("restore_backup", { backupJson: backupText(many), merge: false })
      .catch(() => null);  // the host ends before it answers
    await waitUntil(() => existsSync(journal), () => "the restore never began writing", { interval: 5 });
    const ended = await host.stopHost("SIGTERM");
    await restoring;
    assert.deepEqual(ended, { code: 0, signal: null }, host.hostLog.join("\n"));
    assert.equal(existsSync(journal), false, "the restore was not rolled back before the end");
    assert.deepEqual(await invokeCli(host.dataDir, "get_all_records"), before);
  } finally {
    await host.close();
  }
});
