// The update flow in the browser against a node server on 127.0.0.1 that serves the manifest and
// a package of the program's files signed with a key made for this run: progress, the dialog,
// install into a scratch install folder and the restart; notes of one long word; and the
// failures, which leave that folder byte-identical. Screenshots of the dialog (progress, ready, long notes, error; dark and
// light) go to the artefacts folder.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DEFAULT_TIMEOUT_MS, startApp, tempDir, waitUntil } from "./harness.mjs";
import { manifestFor, servePackage, startUpdateServer, writeUpdatePackage } from "../fixtures/update_fixtures.mjs";

const NOTES = "Faster imports.\n  - kept indentation\n<b>not bold</b>";
const WAIT_MS = DEFAULT_TIMEOUT_MS;

const update = writeUpdatePackage(tempDir("sealbook-update-"));
const pkg = update.bytes;
const signed = (signature, version) => manifestFor(signature, { version, notes: NOTES });
const serveWhole = servePackage(pkg);

const servers = [];
const apps = [];
after(async () => {
  for (const app of apps) await app.close();
  for (const server of servers) await server.close();
});

// The files of an earlier build: the program, its engine and their libraries.
function installFolder() {
  const dir = tempDir("sealbook-install-");
  writeFileSync(join(dir, "sealbook"), "old program\n", { mode: 0o755 });
  writeFileSync(join(dir, "sealbook-engine"), "old engine\n", { mode: 0o755 });
  writeFileSync(join(dir, "libsealbook_mupdf.so"), "old MuPDF library\n");
  writeFileSync(join(dir, "libpdfium.so"), "old library\n");
  return dir;
}

const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Every file of the folder (temporary files included) by name, as a digest of its bytes.
function snapshot(dir) {
  return Object.fromEntries(readdirSync(dir).sort().map((name) => [name, digest(readFileSync(join(dir, name)))]));
}

async function open(serverUrl, dir, path = "/") {
  const app = await startApp({ server: serverUrl, hostArgs: ["--updater-pubkey", update.pubkey, "--install-dir", dir] });
  apps.push(app);
  await app.goto(path);
  return app;
}

const WAIT = { timeout: WAIT_MS, interval: 50 };
const consoleCount = (app, prefix) => app.console.filter((line) => line.startsWith(prefix)).length;

// Waits until the Settings page's Updates card shows exactly `text` beside the version.
async function waitForCard(app, text) {
  let shown;
  await waitUntil(
    async () => (shown = await app.page.getByTestId("update-state").textContent()) === text,
    () => `the Updates card shows ${JSON.stringify(shown)}, want ${JSON.stringify(text)}`,
    WAIT,
  );
}

test("a found update downloads with progress, opens the dialog, installs and restarts", async () => {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const half = Math.floor(pkg.length / 2);
  const server = await startUpdateServer({
    manifest: signed(update.signature),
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
  try {
    await page.getByRole("button", { name: "Downloading 50%", exact: true }).waitFor({ timeout: WAIT_MS });
    assert.equal(await page.getByTestId("update-hint").textContent(), "!");
    const sidebar = page.locator("aside");
    await app.screenshotBoth("update-sidebar-progress", sidebar);
    await page.getByRole("button", { name: "Downloading 50%", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("50%", { exact: true }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Downloading..." }).isDisabled(), true);
    // The bar eases to its width over 300 ms.
    await page.waitForFunction(() => {
      const bar = document.querySelector("[data-part=update-progress]");
      return bar && Math.abs(bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width - 0.5) < 0.01;
    });
    await app.screenshotBoth("update-progress");

    release();
    const install = dialog.getByRole("button", { name: "Install & Restart" });
    await install.waitFor({ timeout: WAIT_MS });
    assert.equal(await dialog.getByText("Version 0.6.7", { exact: true }).count(), 1);
    assert.equal(await page.locator("[data-part=update-notes]").textContent(), NOTES);
    await app.screenshotBoth("update-ready");

    // "Later" closes the dialog; the sidebar offers the update and opens it again.
    await dialog.getByRole("button", { name: "Later" }).click();
    await dialog.waitFor({ state: "detached" });
    const ready = page.getByRole("button", { name: "Update v0.6.7 ready", exact: true });
    assert.equal(await ready.count(), 1);
    assert.equal(await page.getByTestId("update-hint").textContent(), "!");
    await app.screenshotBoth("update-sidebar-ready", sidebar);
    await ready.click();
    await install.click();
    await waitUntil(() => app.hostLog.includes("test host: restart requested"), () => app.hostLog.join("\n"), WAIT);
    assert.equal(await page.evaluate(() => localStorage.getItem("sbk_pending_update")), null);
    // The whole program is replaced, the engine and its library with the executable.
    assert.deepEqual(snapshot(dir), Object.fromEntries(Object.entries(update.files).sort().map(([name, bytes]) => [name, digest(bytes)])));
    for (const name of Object.keys(update.files)) assert.equal(statSync(join(dir, name)).mode & 0o777, 0o755, name);
  } finally {
    await app.close();
  }
});

test("a 3,000-character word in the notes stays inside the What's New box", async () => {
  const notes = `Faster imports: ${"Respirator".repeat(300)}`;
  const server = await startUpdateServer({ manifest: manifestFor(update.signature, { notes }), serve: serveWhole });
  servers.push(server);
  const app = await open(server.url, installFolder());
  try {
    // Downloaded, the dialog opens by itself: the first time for this version.
    const dialog = app.page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Install & Restart" }).waitFor({ timeout: WAIT_MS });
    const box = app.page.locator("[data-part=update-notes]");
    assert.equal(await box.textContent(), notes);
    assert.deepEqual(await app.overflowingSideways(box), []);
    await app.screenshotBoth("update-long-notes");
  } finally {
    await app.close();
  }
});

const DOWNLOAD_FAILED = "Failed to download update. Please try again later.";
const CHECK_FAILED = "Failed to check for updates. Please try again.";

// In this order on one page: the check failures come before any update is known, so that the
// sidebar must show none; the closed port comes last, when the server is gone.
const failures = [
  { name: "manifest 500", manifest: () => () => ({ status: 500, body: "{}" }), check: true },
  { name: "no signature", manifest: () => signed(undefined), check: true },
  {
    name: "bad signature",
    manifest: () => signed(update.sign(writeOther(), "version:0.6.7")),
    serve: serveWhole,
  },
  {
    name: "truncated",
    manifest: () => signed(update.signature),
    serve: (res) => {
      res.writeHead(200, { "Content-Length": pkg.length });
      res.write(pkg.subarray(0, Math.floor(pkg.length / 2)), () => res.destroy());
    },
  },
  { name: "package 500", manifest: () => signed(update.signature), serve: (res) => res.writeHead(500).end("broken") },
  {
    name: "an older version signed",
    manifest: () => signed(update.sign(update.file, "version:0.6.5")),
    serve: serveWhole,
  },
  { name: "closed port", closed: true, check: true },
];

function writeOther() {
  const file = join(tempDir("sealbook-update-"), "other.tar.gz");
  writeFileSync(file, Buffer.concat([pkg, Buffer.from("x")]));
  return file;
}

test("update failures leave the install folder as it was and say why", async (t) => {
  const script = { manifest: failures[0].manifest(), serve: serveWhole };
  const server = await startUpdateServer(script);
  servers.push(server);
  const dir = installFolder();
  const before = snapshot(dir);
  // The Settings page's forced check repeats the check on the same page; the first case meets
  // the check made 3 s after the start.
  const app = await open(server.url, dir, "/settings");
  const page = app.page;
  const sidebarButton = page.getByRole("button", { name: "Update v0.6.7", exact: true });
  const dialog = page.getByRole("dialog");
  try {
    for (const [index, failure] of failures.entries()) {
      await t.test(failure.name, async () => {
        if (failure.closed) {
          await server.close();
        } else {
          script.manifest = failure.manifest();
          script.serve = failure.serve ?? serveWhole;
        }
        const line = failure.check ? "Update check failed:" : "Download failed:";
        const seen = index === 0 ? 0 : consoleCount(app, line);
        if (index > 0) {
          // The click waits while the button is disabled by a running check.
          await page.getByRole("button", { name: "Check for Updates" }).click({ timeout: WAIT_MS });
        }
        await waitUntil(() => consoleCount(app, line) > seen, () => app.console.join("\n"), WAIT);

        // The start-up check fails quietly; a forced one says so on the card, never "You're up to date".
        if (failure.check) {
          const known = failure.closed ? "Update available: v0.6.7" : "";
          await waitForCard(app, index === 0 ? "" : `${known}${CHECK_FAILED}`);
        }
        if (failure.closed) {
          // The update of the cases before is still known; the forced check's failure shows in its dialog.
          await sidebarButton.click();
          assert.equal(await dialog.getByRole("alert").textContent(), CHECK_FAILED);
          await dialog.getByRole("button", { name: "Later" }).click();
          await dialog.waitFor({ state: "detached" });
        } else if (failure.check) {
          assert.equal(await page.getByRole("button", { name: /^Update v/ }).count(), 0);
        } else {
          await sidebarButton.waitFor({ timeout: WAIT_MS });
          await sidebarButton.click();
          assert.equal(await dialog.getByRole("alert").textContent(), DOWNLOAD_FAILED);
          assert.equal(await dialog.getByRole("button", { name: "Downloading..." }).isDisabled(), true);
          if (failure.name === "bad signature") await app.screenshotBoth("update-error");
          await dialog.getByRole("button", { name: "Later" }).click();
          await dialog.waitFor({ state: "detached" });
        }
        assert.equal(await page.evaluate(() => localStorage.getItem("sbk_pending_update")), null);
        assert.deepEqual(snapshot(dir), before);
      });
    }
  } finally {
    await app.close();
  }
});

test("the Updates card says \"You're up to date\" only after a check that found nothing", async () => {
  const noUpdate = () => ({ status: 204, body: "" });
  const script = { manifest: noUpdate, serve: serveWhole };
  const server = await startUpdateServer(script);
  servers.push(server);
  const app = await open(server.url, installFolder(), "/settings");
  const check = app.page.getByRole("button", { name: "Check for Updates" });
  // Each step's card differs from the one before, so waiting for it waits for that check.
  const steps = [
    { name: "the start-up check, no update", card: "You're up to date" },
    { name: "a 500", change: () => { script.manifest = () => ({ status: 500, body: "{}" }); }, card: CHECK_FAILED },
    { name: "no update again", change: () => { script.manifest = noUpdate; }, card: "You're up to date" },
    { name: "a closed port", change: () => server.close(), card: CHECK_FAILED },
  ];
  try {
    for (const step of steps) {
      if (step.change) {
        await step.change();
        await check.click({ timeout: WAIT_MS });
      }
      await waitForCard(app, step.card);
    }
    await app.screenshotBoth("update-card-check-failed", app.page.getByTestId("update-state").locator("xpath=../../.."));
  } finally {
    await app.close();
  }
});

// The start-up check comes 3 s after the start; the page's clock is driven by hand, so that the
// forced check surely fails first and the quiet one after it.
test("a forced check's failure stays on the Updates card through the quiet start-up check", async () => {
  let manifests = 0;
  const script = { manifest: () => { manifests += 1; return { status: 500, body: "{}" }; }, serve: serveWhole };
  const server = await startUpdateServer(script);
  servers.push(server);
  const app = await startApp({ server: server.url, hostArgs: ["--updater-pubkey", update.pubkey, "--install-dir", installFolder()] });
  apps.push(app);
  try {
    await app.context.clock.install();
    await app.goto("/settings");
    const check = app.page.getByRole("button", { name: "Check for Updates" });
    await check.click({ timeout: WAIT_MS });
    await waitForCard(app, CHECK_FAILED);
    assert.equal(manifests, 1, "the start-up check ran before its time");

    await app.page.clock.runFor(3_000);
    await waitUntil(() => consoleCount(app, "Update check failed:") === 2,
                    () => `the start-up check did not fail in turn (${manifests} manifest requests)`, WAIT);
    await waitUntil(() => check.isEnabled(), () => "the start-up check did not end", WAIT);
    assert.equal(manifests, 2);
    assert.equal(await app.page.getByTestId("update-state").textContent(), CHECK_FAILED);
  } finally {
    await app.close();
  }
});
