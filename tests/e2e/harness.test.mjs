// Browser tests of the groundwork itself: large answers arrive uncompressed, dialogs scripted
// while the host runs are used in order and logged, --server is checked, the harness's
// options (clock, locale, time zone, alerts, restart on the same data folder) take effect, and
// its palette, contrast and command-interception helpers do what they say.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fixtureNames, startApp, startStandin, invokeCli, tempDir, writeFixtures, writeSpreadCsv }
  from "./harness.mjs";

const apps = [];
async function open(options) {
  const app = await startApp(options);
  apps.push(app);
  return app;
}
after(async () => {
  for (const app of apps) await app.close();
});

const noFixtures = process.env.SEALBOOK_FIXTURES ? false : "no sealbook-fixtures in this build";
const noStandin = process.env.SEALBOOK_STANDIN ? false : "no sealbook-standin in this build";

test("a large answer on 10,000 records and the script bundles arrive uncompressed", { skip: noFixtures },
  async () => {
    const app = await open({ csv: await writeSpreadCsv(10_000) });
    await app.goto("/");
    assert.equal(await app.invoke("get_record_count"), 10_000);
    const got = await app.page.evaluate(async () => {
      const started = performance.now();
      const response = await fetch("/__ipc/get_all_records", {
        method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
      const text = await response.text();
      return { ms: performance.now() - started, status: response.status, length: text.length,
               encoding: response.headers.get("content-encoding"),
               records: JSON.parse(text).length };
    });
    console.log(`get_all_records on 10,000 records: ${(got.length / 1e6).toFixed(1)} MB in ${got.ms.toFixed(0)} ms`);
    assert.equal(got.status, 200);
    assert.equal(got.records, 10_000);
    assert.ok(got.length > 5e6, `only ${got.length} bytes`);
    assert.equal(got.encoding, null);
    assert.ok(got.ms < 10_000, `${got.ms} ms`);

    // However much compression a client offers, nothing is compressed: commands, scripts, errors.
    const scripts = await app.page.evaluate(() =>
      [...document.querySelectorAll("script[src]")].map((s) => s.getAttribute("src")));
    assert.ok(scripts.length > 0);
    const headers = { "X-Sealbook-Token": app.token, "Accept-Encoding": "br, gzip, deflate" };
    const targets = [
      ["a command", "/__ipc/get_statistics", { method: "POST", body: "{}", headers: { ...headers, Origin: app.url } }],
      ["an error answer", "/__ipc/nope", { method: "POST", body: "{}", headers: { ...headers, Origin: app.url } }],
      ["the start page", "/", { headers }],
      ...scripts.map((src) => [src, src, { headers }]),
    ];
    for (const [what, path, init] of targets) {
      const response = await fetch(`${app.url}${path}`, init);
      await response.arrayBuffer();
      assert.equal(response.headers.get("content-encoding"), null, what);
      assert.ok(Number(response.headers.get("content-length")) > 0, what);
    }
  });

test("dialog answers added while the host runs are used in order, and every dialog is logged", async () => {
  const app = await open({ dialogs: ["/from/the/file.pdf"] });
  await app.goto("/");
  await app.addDialogAnswers([true, ["/a.pdf", "/b.pdf"]]);
  await app.addDialogAnswers([null, "/out/report.csv"]);
  const filters = [{ name: "PDF", extensions: ["pdf"] }];
  const calls = [
    ["plugin:dialog|open", { options: { title: "Pick a report", filters } }, "/from/the/file.pdf"],
    ["plugin:dialog|ask", { message: "Delete 3 records?", title: "Delete", kind: "warning" }, true],
    ["plugin:dialog|open", { options: { multiple: true, filters } }, ["/a.pdf", "/b.pdf"]],
    ["plugin:dialog|open", { options: { directory: true } }, null],
    ["plugin:dialog|save", { options: { defaultPath: "report.csv" } }, "/out/report.csv"],
  ];
  for (const [name, args, answer] of calls) assert.deepEqual(await app.invoke(name, args), answer, name);
  await assert.rejects(app.invoke("plugin:dialog|ask", { message: "Again?" }),
                       { message: "no scripted dialog answer left for ask" });

  const entry = (kind, fields) => ({ kind, title: null, filters: null, defaultPath: null,
                                     multiple: false, directory: false, ...fields });
  assert.deepEqual(await app.dialogLog(), [
    entry("open", { title: "Pick a report", filters }),
    entry("ask", { title: "Delete", message: "Delete 3 records?" }),
    entry("open", { multiple: true, filters }),
    entry("open", { directory: true }),
    entry("save", { defaultPath: "report.csv" }),
    entry("ask", { message: "Again?" }),
  ]);
  await assert.rejects(app.addDialogAnswers({ not: "a list" }),
                       { message: "the dialog answers are not a JSON list" });
});

test("--server takes any https address and plain http only on loopback", async () => {
  const refused = ["http://example.com", "http://192.168.1.10:8080", "ftp://127.0.0.1",
                   "https://api.example.com/"];
  for (const url of refused) {
    const run = spawnSync(process.env.SEALBOOK_TEST_HOST, ["--server", url], {
      encoding: "utf8", timeout: 30_000,
      env: { ...process.env, XDG_DATA_HOME: tempDir(), XDG_CONFIG_HOME: tempDir() } });
    assert.equal(run.status, 2, url);
    assert.match(run.stderr, /--server takes https:\/\/host\[:port\], or http:\/\/ on loopback/, url);
  }
  for (const server of ["https://api.example.com:8443", "http://127.0.0.1:9", "http://localhost:9"]) {
    const app = await open({ server });
    assert.equal(await app.invoke("get_record_count"), 0, server);
    await app.close();
  }
});

test("the server a host is pointed at gets the page's requests", { skip: noStandin }, async () => {
  const standin = await startStandin();
  try {
    const email = "tester@example.com";
    const password = "correct horse";
    await standin.control("POST", "accounts", { email, password });
    const app = await open({ server: standin.url });
    await app.goto("/");
    await assert.rejects(app.invoke("auth_login", { email, password: "wrong" }),
                         { message: "Invalid email or password" });
    assert.ok(await app.invoke("auth_login", { email, password }));
    const logins = (await standin.requestLog()).filter((r) => /login/.test(r.path));
    assert.equal(logins.length, 2, JSON.stringify(logins));
  } finally {
    await standin.stop();
  }
});

test("clock, locale and time zone apply to the page from its first load", async () => {
  const cases = [
    { clock: "2025-03-01T09:30:00Z", locale: "en-US", timezoneId: "UTC",
      iso: "2025-03-01T09:30:00.000Z", hour: "9" },
    { clock: Date.UTC(2024, 11, 31, 23, 0), locale: "de-DE", timezoneId: "Europe/Berlin",
      iso: "2024-12-31T23:00:00.000Z", hour: "0" },
  ];
  for (const { iso, hour, ...c } of cases) {
    const app = await open(c);
    await app.goto("/");
    const seen = await app.page.evaluate(() => ({
      iso: new Date().toISOString(),
      hour: String(new Date().getHours()),
      language: navigator.language,
      zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    }));
    assert.deepEqual(seen, { iso, hour, language: c.locale, zone: c.timezoneId });
    await app.close();
  }
});

test("alerts are captured and accepted; a restart keeps the data folder and the page's storage", async () => {
  const app = await open();
  await app.goto("/about");
  const confirmed = await app.page.evaluate(() => {
    window.alert("Saved.");
    localStorage.setItem("kept", "yes");
    return window.confirm("Delete everything?");
  });
  assert.equal(confirmed, true);
  assert.deepEqual(app.alerts, ["Saved.", "Delete everything?"]);

  await app.invoke("save_setting", { key: "theme", value: "light" });
  const firstToken = app.token;
  await app.restart({ dialogs: [false] });
  assert.notEqual(app.token, firstToken);
  assert.equal(new URL(app.page.url()).pathname, "/about");
  assert.equal(await app.page.evaluate(() => localStorage.getItem("kept")), "yes");
  assert.equal(await app.invoke("get_setting", { key: "theme" }), "light");
  assert.equal(await app.invoke("plugin:dialog|ask", { message: "Sure?" }), false);
  assert.match(await app.screenshot("harness-after-restart"), /harness-after-restart\.png$/);
});

test("the command-line tool works on an app's data folder", async () => {
  const app = await open();
  assert.equal(await invokeCli(app.dataDir, "get_record_count", {}), 0);
  await assert.rejects(invokeCli(app.dataDir, "get_record", { id: 12345 }), (e) => e.message.length > 0);
  await assert.rejects(invokeCli(app.dataDir, "no_such_command", {}), /exited 2/);
});

test("the fixture writer writes every named fixture into the folder", { skip: noFixtures }, async () => {
  const { folder, files } = await writeFixtures();
  assert.deepEqual(Object.keys(files).sort(), [...fixtureNames].sort());
  for (const [name, path] of Object.entries(files)) {
    assert.ok(path.startsWith(`${folder}/`), name);
    assert.ok(existsSync(path), name);
  }
});

test("contrast is read in each palette; a held command answers on release, a failed one fails", async () => {
  const app = await open({ colorScheme: "dark" });
  await app.goto("/");
  const heading = app.page.getByRole("heading", { name: "Dashboard", level: 1 });
  await heading.waitFor();
  const seen = {};
  await app.inEachPalette(async (theme) => {
    seen[theme] = await app.contrast(heading);
  });
  // The palettes' foreground on their background: #f8fafc on #020817, #020817 on #fff.
  assert.deepEqual([seen.dark.foreground, seen.dark.background], ["rgb(248, 250, 252)", "rgb(2, 8, 23)"]);
  assert.deepEqual([seen.light.foreground, seen.light.background], ["rgb(2, 8, 23)", "rgb(255, 255, 255)"]);
  assert.equal(seen.dark.ratio.toFixed(2), "19.12");
  assert.equal(seen.light.ratio.toFixed(2), "20.01");
  assert.equal(await app.page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");

  const held = await app.holdCommand("get_record_count");
  let answered = false;
  const answer = app.invoke("get_record_count").then((count) => { answered = true; return count; });
  await held.seen;
  assert.equal(answered, false);
  await held.release();
  assert.equal(await answer, 0);

  const undo = await app.failCommand("get_record_count", "Database error: locked");
  await assert.rejects(app.invoke("get_record_count"), /^Error: Database error: locked$/);
  await undo();
  assert.equal(await app.invoke("get_record_count"), 0);
});
