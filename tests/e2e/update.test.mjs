// The update flow in the browser against a node server on 127.0.0.1 that serves the manifest and
// a package signed with a key made for this run: progress, the dialog, install into a scratch
// install folder and the restart; and the failures, which leave that folder byte-identical.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startApp, tempDir } from "./harness.mjs";

const work = tempDir("sealbook-update-");
const NEW_EXE = "#!/bin/sh\necho sealbook 0.6.7\n";
const NEW_LIB = "library 0.6.7\n".repeat(20000); // big enough to stop half way
const NOTES = "Faster imports.\n  - kept indentation\n<b>not bold</b>";

function sh(cmd, args, options = {}) {
  return execFileSync(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
}

function sign(file, trusted) {
  sh("minisign", ["-S", "-s", join(work, "k.sec"), "-m", file, "-x", `${file}.sig`, "-t", trusted]);
  return readFileSync(`${file}.sig`).toString("base64");
}

let pubkey;
let pkg;
let signature;
before(() => {
  sh("minisign", ["-G", "-W", "-p", join(work, "k.pub"), "-s", join(work, "k.sec")]);
  pubkey = readFileSync(join(work, "k.pub")).toString("base64");
  const staging = join(work, "staging");
  mkdirSync(staging);
  writeFileSync(join(staging, "sealbook"), NEW_EXE, { mode: 0o755 });
  writeFileSync(join(staging, "libpdfium.so"), NEW_LIB);
  sh("tar", ["-czf", join(work, "pkg.tar.gz"), "-C", staging, "sealbook", "libpdfium.so"]);
  pkg = readFileSync(join(work, "pkg.tar.gz"));
  signature = sign(join(work, "pkg.tar.gz"), "version:0.6.7");
});

// One scripted server per test: `manifest` is the answer of the update path (status, body) or
// null for 204; `serve(res)` answers the package.
async function startServer({ manifest, serve }) {
  const server = createServer((req, res) => {
    if (req.url.startsWith("/api/update/linux/x86_64/0.6.6")) {
      const answer = manifest(`http://127.0.0.1:${server.address().port}/pkg.tar.gz`);
      res.writeHead(answer.status, { "Content-Type": "application/json" });
      res.end(answer.body);
    } else if (req.url === "/pkg.tar.gz") {
      serve(res);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

const servers = [];
const apps = [];
after(async () => {
  for (const app of apps) await app.close();
  for (const server of servers) server.close();
});

function manifestFor(sig, version = "0.6.7") {
  return (url) => ({
    status: 200,
    body: JSON.stringify({ version, notes: NOTES, pub_date: "2026-12-01T10:00:00Z", url, signature: sig }),
  });
}

function installFolder() {
  const dir = tempDir("sealbook-install-");
  writeFileSync(join(dir, "sealbook"), "old program\n", { mode: 0o755 });
  writeFileSync(join(dir, "libpdfium.so"), "old library\n");
  return dir;
}

function snapshot(dir) {
  return Object.fromEntries(readdirSync(dir).sort().map((name) => [name, readFileSync(join(dir, name)).toString()]));
}

async function open(serverUrl, dir) {
  const app = await startApp({ server: serverUrl, hostArgs: ["--updater-pubkey", pubkey, "--install-dir", dir] });
  apps.push(app);
  await app.goto("/");
  return app;
}

test("a found update downloads with progress, opens the dialog, installs and restarts", async () => {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const half = Math.floor(pkg.length / 2);
  const server = await startServer({
    manifest: manifestFor(signature),
    serve: (res) => {
      res.writeHead(200, { "Content-Length": pkg.length, "Content-Type": "application/gzip" });
      res.write(pkg.subarray(0, half));
      released.then(() => res.end(pkg.subarray(half)));
    },
  });
  servers.push(server);
  const dir = installFolder();
  const app = await open(server.url, dir);
  const page = app.page;

  const button = page.getByRole("button", { name: /^Downloading \d+%$/ });
  await page.getByRole("button", { name: "Downloading 50%" }).waitFor({ timeout: 30_000 });
  assert.equal(await page.getByTestId("update-hint").textContent(), "!");
  await button.click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("50%").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Downloading..." }).isDisabled(), true);
  await app.screenshot("update-progress");

  release();
  const install = dialog.getByRole("button", { name: "Install & Restart" });
  await install.waitFor({ timeout: 30_000 });
  assert.equal(await dialog.getByText("Version 0.6.7").count(), 1);
  assert.equal(await page.locator("[data-part=update-notes]").textContent(), NOTES);
  assert.equal(await page.getByRole("button", { name: "Update v0.6.7 ready" }).count(), 1);
  await app.screenshot("update-ready");

  await install.click();
  await page.waitForFunction(() => localStorage.getItem("sbk_pending_update") === null);
  const deadline = Date.now() + 30_000;
  while (!app.hostLog.some((line) => line.includes("test host: restart requested")) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(app.hostLog.some((line) => line.includes("test host: restart requested")), app.hostLog.join("\n"));
  assert.deepEqual(snapshot(dir), { "libpdfium.so": NEW_LIB, sealbook: NEW_EXE });
});

const DOWNLOAD_FAILED = "Failed to download update. Please try again later.";
const failures = [
  {
    name: "bad signature",
    manifest: () => manifestFor(sign(writeOther(), "version:0.6.7")),
    serve: (res) => res.writeHead(200, { "Content-Length": pkg.length }).end(pkg),
    text: DOWNLOAD_FAILED,
  },
  {
    name: "truncated",
    manifest: () => manifestFor(signature),
    serve: (res) => {
      res.writeHead(200, { "Content-Length": pkg.length });
      res.write(pkg.subarray(0, 1000), () => res.destroy());
    },
    text: DOWNLOAD_FAILED,
  },
  {
    name: "package 500",
    manifest: () => manifestFor(signature),
    serve: (res) => res.writeHead(500).end("broken"),
    text: DOWNLOAD_FAILED,
  },
  {
    name: "an older version signed",
    manifest: () => manifestFor(sign(join(work, "pkg.tar.gz"), "version:0.6.5")),
    serve: (res) => res.writeHead(200, { "Content-Length": pkg.length }).end(pkg),
    text: DOWNLOAD_FAILED,
  },
  { name: "manifest 500", manifest: () => () => ({ status: 500, body: "{}" }), check: true },
  { name: "no signature", manifest: () => manifestFor(undefined), check: true },
  { name: "closed port", closed: true, check: true },
];

function writeOther() {
  const file = join(work, "other.tar.gz");
  writeFileSync(file, Buffer.concat([pkg, Buffer.from("x")]));
  return file;
}

for (const failure of failures) {
  test(`update failure: ${failure.name} leaves the install folder as it was`, async () => {
    let url;
    if (failure.closed) {
      const server = await startServer({ manifest: () => ({ status: 204, body: "" }), serve: () => {} });
      url = server.url;
      await new Promise((resolve) => server.close(resolve));
    } else {
      const server = await startServer({ manifest: failure.manifest(), serve: failure.serve });
      servers.push(server);
      url = server.url;
    }
    const dir = installFolder();
    const before = snapshot(dir);
    const app = await open(url, dir);
    const page = app.page;
    if (failure.check) {
      const deadline = Date.now() + 30_000;
      while (!app.console.some((line) => line.startsWith("Update check failed:")) && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      assert.ok(app.console.some((line) => line.startsWith("Update check failed:")), app.console.join("\n"));
      assert.equal(await page.getByRole("button", { name: /^Update v/ }).count(), 0);
    } else {
      await page.getByRole("button", { name: "Update v0.6.7" }).waitFor({ timeout: 30_000 });
      await page.getByRole("button", { name: "Update v0.6.7" }).click();
      assert.equal(await page.getByRole("alert").textContent(), failure.text);
      assert.ok(app.console.some((line) => line.startsWith("Download failed:")), app.console.join("\n"));
      if (failure.name === "bad signature") await app.screenshot("update-error");
    }
    assert.deepEqual(snapshot(dir), before);
  });
}
