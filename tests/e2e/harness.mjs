// The shared groundwork of the browser tests: a test host on its own data folder, driven by
// headless Chromium (Debian's), with scripted dialogs, a stand-in vendor server, fixture files
// and the command-line tool. Close every app and stand-in in an `after` hook: the shared
// Chromium closes after the last app, and the test process ends only then.
//
//   import { startApp } from "./harness.mjs";
//   const app = await startApp({ dialogs: ["/tmp/a.pdf"], clock: "2025-03-01T09:00:00Z" });
//   await app.goto("/import");
//   ...
//   await app.close();
//
// Paths of the executables come from the environment CTest sets: SEALBOOK_TEST_HOST,
// SEALBOOK_INVOKE, SEALBOOK_FIXTURES, SEALBOOK_STANDIN; screenshots go to SEALBOOK_E2E_ARTEFACTS.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import {
  dataEnv, executable, runProcess, startProcess, startStandin, stopProcess, tempDir as cliTempDir,
} from "../tools/cli.mjs";

export { startStandin };

const env = process.env;
const CHROMIUM = env.SEALBOOK_CHROMIUM ?? "/usr/bin/chromium";

// A new empty folder, removed when the test process exits.
export const tempDir = (prefix = "sealbook-e2e-") => cliTempDir(prefix);

// The longest a page wait or action may take before the test fails (Playwright's own default is
// 30 s).
export const DEFAULT_TIMEOUT_MS = 90_000;

// Polls `condition` (sync or async) until it gives a truthy value and resolves with that value;
// after `timeout` ms the test fails with the text `describe` gives.
export async function waitUntil(condition, describe, { timeout = DEFAULT_TIMEOUT_MS, interval = 100 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(await describe());
    await new Promise((done) => setTimeout(done, interval));
  }
}

export async function waitForRecordCount(app, want) {
  let count;
  await waitUntil(
    async () => (count = await app.invoke("get_record_count")) === want,
    () => `record count stayed ${count}, want ${want}`,
    { interval: 200 },
  );
}

export const artefactsDir = env.SEALBOOK_E2E_ARTEFACTS ?? join(tmpdir(), "sealbook-e2e-artefacts");

// The names under which sealbook-fixtures writes its files (keys of writeFixtures().files; its
// --help says what each one is).
export const fixtureNames = Object.freeze([
  "text-1", "text-2", "text-3", "text-fail", "caps", "sample", "a4", "outlines",
  "scan-1", "scan-2", "scan-3", "scan-4", "long-scan", "two-reports", "rotated", "a4-and-rotated", "blank",
  "empty-middle", "annotated", "encrypted", "encrypted-empty-password", "truncated", "not-pdf", "broken-caps", "picture",
  "folder-a", "folder-b", "folder-notes", "folder-nested", "csv", "csv-duplicates", "csv-unknown", "csv-bad-rows",
  "folder",
]);

// One Chromium for the whole test file; it closes shortly after its last app, so that the test
// process can end.
let browserStarting = null;
let openApps = 0;
let closeTimer = null;

function acquireBrowser() {
  clearTimeout(closeTimer);
  openApps += 1;
  browserStarting ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  return browserStarting;
}

function releaseBrowser() {
  openApps -= 1;
  if (openApps > 0) return;
  closeTimer = setTimeout(() => {
    const starting = browserStarting;
    browserStarting = null;
    starting?.then((browser) => browser.close()).catch(() => {});
  }, 500);
}

// Runs one command through sealbook-invoke on `dataDir`, its arguments through standard input
// (a command line holds only so much). Resolves with the parsed answer; an error answer or a
// tool failure throws Error(text).
export async function invokeCli(dataDir, name, args = {}, { server } = {}) {
  const argv = [...(server ? ["--server", server] : []), name, "-"];
  const run = await runProcess(executable("SEALBOOK_INVOKE"), argv, {
    input: JSON.stringify(args),
    env: dataEnv(dataDir),
  });
  const out = run.stdout.trim();
  if (run.code === 0) return out === "" ? null : JSON.parse(out);
  if (run.code === 1) {
    let text = out;
    try { text = JSON.parse(out); } catch { /* the answer as printed */ }
    throw new Error(typeof text === "string" ? text : out);
  }
  throw new Error(`sealbook-invoke ${name} exited ${run.code}: ${run.stderr.trim()}`);
}

// Writes every fixture file into `folder` (a new temporary one by default).
export async function writeFixtures(folder = tempDir("sealbook-fixtures-")) {
  const run = await runProcess(executable("SEALBOOK_FIXTURES"), [folder]);
  if (run.code !== 0) throw new Error(`sealbook-fixtures exited ${run.code}: ${run.stderr.trim()}`);
  return { folder, files: JSON.parse(run.stdout) };
}

// A PortaCount CSV of `records` records with a realistic spread; resolves with its path.
export async function writeSpreadCsv(records, folder = tempDir("sealbook-fixtures-")) {
  const run = await runProcess(executable("SEALBOOK_FIXTURES"),
                               ["--records", String(records), "--spread", folder]);
  if (run.code !== 0) throw new Error(`sealbook-fixtures exited ${run.code}: ${run.stderr.trim()}`);
  const printed = run.stdout.trim();
  return printed.startsWith('"') ? JSON.parse(printed) : printed;
}

// ---- PortaCount CSVs that a test writes itself ----

const PORTACOUNT_COLUMNS = [
  "IdNumber", "LastName", "FirstName", "Company", "Location", "TestDateTime", "DueDate", "Note",
  "TestOperator", "PortaCountSN", "Manufacturer", "Model", "Style", "MaskSize", "ProtocolName",
  "PassLevel", "Approval",
  ...[1, 2, 3, 4, 5, 6, 7].flatMap((n) => [`MaskSample${n}`, `Ex.${n} FitFactor`, `Ex.${n} Result`]),
  "OverallFitFactor", "Pass",
];

const quoteCell = (cell) => (/[",\r\n]/.test(cell) ? `"${cell.replaceAll('"', '""')}"` : cell);

// One line of cells: a text, or bytes when a cell is a Buffer.
function csvLine(cells) {
  const parts = cells.flatMap((cell, index) => [
    ...(index > 0 ? [","] : []),
    Buffer.isBuffer(cell) ? cell : quoteCell(String(cell ?? "")),
  ]);
  parts.push("\r\n");
  return parts.some(Buffer.isBuffer) ? Buffer.concat(parts.map((part) => Buffer.from(part))) : parts.join("");
}

// Writes `rows` (objects keyed by column name; missing cells are empty) as a PortaCount export and
// returns `path`. A Buffer cell is written as its bytes, unquoted: a way to put invalid UTF-8 in.
export function writePortaCountCsv(path, rows) {
  const lines = [csvLine(PORTACOUNT_COLUMNS), ...rows.map((row) => csvLine(PORTACOUNT_COLUMNS.map((column) => row[column])))];
  writeFileSync(path, lines.some(Buffer.isBuffer) ? Buffer.concat(lines.map((line) => Buffer.from(line))) : lines.join(""));
  return path;
}

// The seven exercises' cells of a row: fit factors 180 and PASS, or 45 and FAIL for those in
// `failing` when the test failed overall.
export function exerciseCells(overallPass, failing = []) {
  const cells = {};
  for (let n = 1; n <= 7; n++) {
    const fails = !overallPass && failing.includes(n);
    cells[`MaskSample${n}`] = "60";
    cells[`Ex.${n} FitFactor`] = fails ? "45" : "180";
    cells[`Ex.${n} Result`] = fails ? "FAIL" : "PASS";
  }
  return cells;
}

// The contrast measure that contrast() and lowContrast() run in the page, as source text.
const MEASURE_CONTRAST = String((element, wanted) => {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const pen = canvas.getContext("2d", { willReadFrequently: true });
  const pixel = () => [...pen.getImageData(0, 0, 1, 1).data];
  const isOpaque = (colour) => {
    pen.clearRect(0, 0, 1, 1);
    pen.fillStyle = colour;
    pen.fillRect(0, 0, 1, 1);
    return pixel()[3] === 255;
  };
  const layers = [];
  for (let node = element; node; node = node.parentElement) {
    const colour = getComputedStyle(node).backgroundColor;
    layers.unshift(colour);
    if (isOpaque(colour)) break;
  }
  pen.clearRect(0, 0, 1, 1);
  pen.fillStyle = "#fff";  // under a page without any background: the browser's white
  pen.fillRect(0, 0, 1, 1);
  for (const colour of layers) {
    pen.fillStyle = colour;
    pen.fillRect(0, 0, 1, 1);
  }
  const background = pixel();
  pen.fillStyle = getComputedStyle(element)[wanted];
  pen.fillRect(0, 0, 1, 1);
  const foreground = pixel();
  const luminance = ([r, g, b]) => {
    const linear = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const [light, dark] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
  const rgb = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`;
  return { ratio: (light + 0.05) / (dark + 0.05), foreground: rgb(foreground), background: rgb(background) };
});

class App {
  #options;
  #host = null;
  #hostLog = [];
  #port = 0;
  #loaded = false;  // the page has traded this host's token for its cookie
  #closed = false;
  #holdsBrowser = false;

  constructor(options) {
    this.#options = { dialogs: [], locale: "en-US", timezoneId: "UTC", ...options };
    this.workDir = tempDir("sealbook-e2e-");
    this.dataDir = options.dataDir ?? join(this.workDir, "data");
    mkdirSync(this.dataDir, { recursive: true });
    this.alerts = [];
    this.console = [];
    this.errors = [];  // uncaught exceptions in the page
  }

  // Lines the test host wrote on standard error since it last started.
  get hostLog() { return this.#hostLog; }

  async start() {
    if (this.#options.csv) await invokeCli(this.dataDir, "import_csv", { path: this.#options.csv });
    await this.#startHost();
    this.#holdsBrowser = true;
    const browser = await acquireBrowser();
    const { locale, timezoneId, colorScheme, clock } = this.#options;
    this.context = await browser.newContext({
      locale, timezoneId, viewport: { width: 1200, height: 800 },
      ...(colorScheme ? { colorScheme } : {}),
    });
    // Playwright's 30-s default for a wait or an action is what a quiet machine needs; a loaded
    // one (another test run beside this one) takes longer without anything being wrong.
    this.context.setDefaultTimeout(DEFAULT_TIMEOUT_MS);
    if (clock !== undefined) await this.context.clock.setFixedTime(clock);
    this.page = await this.context.newPage();
    this.page.on("dialog", (dialog) => {
      this.alerts.push(dialog.message());
      dialog.accept().catch(() => {});
    });
    this.page.on("console", (message) => this.console.push(message.text()));
    this.page.on("pageerror", (error) => this.errors.push(String(error)));
    return this;
  }

  async #startHost(port = 0) {
    const args = [];
    if (port) args.push("--port", String(port));
    const answers = this.#options.dialogs ?? [];
    if (answers.length > 0) {
      const file = join(this.workDir, "dialogs.json");
      writeFileSync(file, JSON.stringify(answers));
      args.push("--dialogs", file);
    }
    if (this.#options.server) args.push("--server", this.#options.server);
    // Further test-host options, e.g. ["--install-dir", dir].
    if (this.#options.hostArgs) args.push(...this.#options.hostArgs);
    const started = await startProcess(executable("SEALBOOK_TEST_HOST"), args,
                                       dataEnv(this.dataDir), "test-host");
    this.#host = started.child;
    this.#hostLog = started.log;
    this.url = started.first.url;
    this.token = started.first.token;
    this.#port = Number(new URL(this.url).port);
    this.#loaded = false;
  }

  #onHost() {
    return this.page.url().startsWith(`${this.url}/`);
  }

  // Opens `path` (options as page.goto's); the first load passes the token, which the host keeps
  // in a cookie.
  async goto(path = "/", options = {}) {
    let target = `${this.url}${path.startsWith("/") ? "" : "/"}${path}`;
    if (!this.#loaded) target += `${target.includes("?") ? "&" : "?"}token=${this.token}`;
    const response = await this.page.goto(target, options);
    this.#loaded = true;
    return response;
  }

  // Runs a command through the page's fetch (straight from here before the first load) and
  // resolves with the parsed answer, or bytes; an error answer throws Error(its text).
  async invoke(name, args = {}) {
    const answer = await this.#call(name, args);
    if (answer.status !== 200) throw new Error(answer.text);
    if (answer.bytes !== undefined) return Uint8Array.from(Buffer.from(answer.bytes, "base64"));
    return answer.text === "" ? null : JSON.parse(answer.text);
  }

  // The same call, resolving with the answer as sent: { status, type, body } (body: the text).
  async request(name, args = {}) {
    const answer = await this.#call(name, args);
    const body = answer.bytes !== undefined ? Buffer.from(answer.bytes, "base64").toString("latin1")
                                            : answer.text;
    return { status: answer.status, type: answer.type, body };
  }

  async #call(name, args) {
    if (!this.#onHost()) {
      const response = await this.#fetch(`/__ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { Origin: this.url, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      const type = response.headers.get("content-type") ?? "";
      if (type.startsWith("application/octet-stream")) {
        return { status: response.status, type,
                 bytes: Buffer.from(await response.arrayBuffer()).toString("base64") };
      }
      return { status: response.status, type, text: await response.text() };
    }
    return this.page.evaluate(async ([n, a]) => {
      const response = await fetch(`/__ipc/${encodeURIComponent(n)}`, {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(a) });
      const type = response.headers.get("content-type") ?? "";
      if (type.startsWith("application/octet-stream")) {
        const bytes = new Uint8Array(await response.arrayBuffer());
        let binary = "";
        for (let i = 0; i < bytes.length; i += 0x8000) {
          binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        }
        return { status: response.status, type, bytes: btoa(binary) };
      }
      return { status: response.status, type, text: await response.text() };
    }, [name, args]);
  }

  // Node keeps idle connections longer than the host does (5 s): a request sent on one the host
  // has just closed fails before the host reads it, so it is sent once more on a new one.
  async #fetch(path, init = {}) {
    const request = () => fetch(`${this.url}${path}`, {
      ...init, headers: { ...init.headers, "X-Sealbook-Token": this.token } });
    try {
      return await request();
    } catch (error) {
      if (!(error instanceof TypeError)) throw error;
      return request();
    }
  }

  // Appends scripted dialog answers after those not used yet.
  async addDialogAnswers(list) {
    const response = await this.#fetch("/__test/dialog-answers", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(list) });
    if (!response.ok) throw new Error(await response.text());
  }

  // One entry per dialog the page opened, in order: {kind, title, filters, defaultPath, multiple,
  // directory} (an ask adds its message).
  async dialogLog() {
    const response = await this.#fetch("/__test/dialog-log");
    if (!response.ok) throw new Error(await response.text());
    return response.json();
  }

  // A full-page PNG in the artefacts folder; resolves with its path.
  async screenshot(name) {
    mkdirSync(artefactsDir, { recursive: true });
    const path = join(artefactsDir, name.endsWith(".png") ? name : `${name}.png`);
    await this.page.screenshot({ path, fullPage: true });
    return path;
  }

  // Runs `look(theme)` with the page in each palette, "dark" then "light", with colour
  // transitions off so that what it reads or pictures is the palette's final look. The theme is
  // set on the document only, so an open dialog stays open and nothing is stored; the page's own
  // theme comes back afterwards.
  async inEachPalette(look) {
    const page = this.page;
    const own = await page.evaluate(() => {
      const still = new CSSStyleSheet();
      still.replaceSync("*, ::before, ::after { transition: none !important; }");
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, still];
      window.sealbookStillSheet = still;
      return document.documentElement.getAttribute("data-theme");
    });
    const setTheme = (theme) => page.evaluate((value) => {
      if (value === null) document.documentElement.removeAttribute("data-theme");
      else document.documentElement.setAttribute("data-theme", value);
    }, theme);
    try {
      for (const theme of ["dark", "light"]) {
        await setTheme(theme);
        await look(theme);
      }
    } finally {
      await setTheme(own);
      await page.evaluate(() => {
        document.adoptedStyleSheets = document.adoptedStyleSheets.filter((sheet) => sheet !== window.sealbookStillSheet);
      });
    }
  }

  // The same view in both palettes, as `<name>-dark` and `<name>-light`; `part`, an element,
  // in place of the whole page.
  async screenshotBoth(name, part = null) {
    await this.inEachPalette(async (theme) => {
      if (part) {
        mkdirSync(artefactsDir, { recursive: true });
        await part.screenshot({ path: join(artefactsDir, `${name}-${theme}.png`) });
      } else {
        await this.screenshot(`${name}-${theme}`);
      }
    });
  }

  // The WCAG contrast of an element's colour (`property`: "color" for text and line icons,
  // "fill" for a chart's shapes) against what it stands on: the backgrounds of it and its
  // ancestors, composited as the page draws them. Resolves with { ratio, foreground, background }.
  async contrast(locator, property = "color") {
    // Made from source text by the page's debugger channel, which the page's script policy
    // does not stop.
    const measure = await this.page.evaluateHandle(`(${MEASURE_CONTRAST})`);
    try {
      return await locator.evaluate((element, [contrastOf, wanted]) => contrastOf(element, wanted), [measure, property]);
    } finally {
      await measure.dispose();
    }
  }

  // Every text and line icon on the page that shows, is not disabled or faded, and reads below
  // `minimum` against what it stands on: [{ what, ratio, foreground, background }]. Chart text
  // is read by its fill. Move the pointer away first: a hover colour is read as it shows.
  async lowContrast(minimum = 4.5) {
    const sweep = String((least, contrastOf) => {
      const low = [];
      for (const element of document.querySelectorAll("body *")) {
        const isIcon = element.tagName.toLowerCase() === "svg" && element.classList.contains("lucide");
        const hasText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "");
        if (!isIcon && !hasText) continue;
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        let isMuted = false;
        for (let node = element; node && !isMuted; node = node.parentElement) {
          const style = getComputedStyle(node);
          isMuted = Number(style.opacity) < 1 || style.visibility === "hidden" || node.matches(":disabled");
        }
        if (isMuted) continue;
        const inChart = !isIcon && element instanceof SVGElement;
        const reading = contrastOf(element, inChart ? "fill" : "color");
        if (reading.ratio < least) {
          const text = (element.textContent ?? "").trim().slice(0, 40);
          low.push({ what: `${element.tagName.toLowerCase()}.${[...element.classList].slice(0, 4).join(".")} "${text}"`,
                     ratio: Math.round(reading.ratio * 100) / 100, foreground: reading.foreground, background: reading.background });
        }
      }
      return low;
    });
    return this.page.evaluate(`(${sweep})(${Number(minimum)}, ${MEASURE_CONTRAST})`);
  }

  // How many pixels of the page's area `clip` ({ x, y, width, height }, page pixels) stand out
  // from the commonest colour there, as the screen shows them: 0 for a plain box, dozens for a
  // few characters of text.
  async inkPixels(clip) {
    const shot = await this.page.screenshot({ clip });
    return this.page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const pen = new OffscreenCanvas(image.width, image.height).getContext("2d");
      pen.drawImage(image, 0, 0);
      const { data } = pen.getImageData(0, 0, image.width, image.height);
      const counts = new Map();
      for (let i = 0; i < data.length; i += 4) {
        const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
      const common = [...counts].reduce((best, entry) => (entry[1] > best[1] ? entry : best))[0];
      const plain = [(common >> 16) & 255, (common >> 8) & 255, common & 255];
      let ink = 0;
      for (let i = 0; i < data.length; i += 4) {
        const distance = Math.abs(data[i] - plain[0]) + Math.abs(data[i + 1] - plain[1]) + Math.abs(data[i + 2] - plain[2]);
        if (distance > 60) ink += 1;
      }
      return ink;
    }, shot.toString("base64"));
  }

  // The element and those of its ancestors below the body whose content is wider than their
  // box, each as tag.classes; empty when everything stays inside.
  async overflowingSideways(locator) {
    return locator.evaluate((element) => {
      const out = [];
      for (let node = element; node && node !== document.body; node = node.parentElement) {
        if (node.scrollWidth > node.clientWidth + 1) out.push([node.tagName.toLowerCase(), ...node.classList].join("."));
      }
      return out;
    });
  }

  // The answer to the page's next call of command `name`; wait for it once the call is due.
  nextAnswer(name) {
    return this.page.waitForResponse(commandPattern(name));
  }

  // Holds the page's calls of command `name` (and their answers) until `release()`, which
  // resolves when they have gone on; `seen` resolves at the first call.
  async holdCommand(name) {
    let release;
    let noteSeen;
    const released = new Promise((done) => { release = done; });
    const seen = new Promise((done) => { noteSeen = done; });
    const pattern = commandPattern(name);
    const held = [];
    const handler = (route) => {
      noteSeen();
      held.push(released.then(() => route.continue()).catch(() => {}));
    };
    await this.page.route(pattern, handler);
    return {
      seen,
      release: async () => {
        await this.page.unroute(pattern, handler);
        release();
        await Promise.all(held);
      },
    };
  }

  // Until the returned function is called, the page's calls of command `name` fail with `text`,
  // answered as the host answers a command's error. The host never sees such a call, so it is
  // told that the call's number is used first: the page's next calls do not wait for it.
  async failCommand(name, text) {
    const pattern = commandPattern(name);
    const handler = async (route) => {
      const number = route.request().headers()[CALL_ORDER_HEADER.toLowerCase()];
      if (number !== undefined) {
        await this.#fetch("/__test/unused-call", { method: "POST", headers: { [CALL_ORDER_HEADER]: number } })
          .catch(() => {});
      }
      await route.fulfill({ status: 400, contentType: "text/plain; charset=utf-8", body: text }).catch(() => {});
    };
    await this.page.route(pattern, handler);
    return () => this.page.unroute(pattern, handler);
  }

  // A new test host on the same data folder and address (the page's storage stays), then the
  // page reloaded. `options` may change dialogs (default none) and server.
  async restart(options = {}) {
    const where = this.#onHost() ? this.page.url().slice(this.url.length) : null;
    await stopProcess(this.#host);
    this.#options = { ...this.#options, dialogs: [], ...options };
    await this.#startHost(this.#port);
    if (where !== null) await this.goto(where);
    return this;
  }

  // Sends the host `signal` (SIGTERM unless named) and resolves with how it ended:
  // { code, signal }.
  async stopHost(signal = "SIGTERM") {
    const host = this.#host;
    if (host.exitCode !== null || host.signalCode !== null)
      return { code: host.exitCode, signal: host.signalCode };
    const ended = new Promise((resolve) => host.once("exit", (code, signal) => resolve({ code, signal })));
    host.kill(signal);
    return ended;
  }

  async close() {
    if (this.#closed) return;
    this.#closed = true;
    await this.context?.close().catch(() => {});
    await stopProcess(this.#host);
    if (this.#holdsBrowser) releaseBrowser();
  }
}

// The header in which the page numbers its calls, for the host to take them in order.
export const CALL_ORDER_HEADER = "Sealbook-Call-Order";

// The URL glob of the page's calls of command `name`.
function commandPattern(name) {
  return `**/__ipc/${encodeURIComponent(name)}`;
}

// A test host on a data folder of its own (or options.dataDir) and a fresh browser context.
// options: dialogs, server, locale ("en-US"), timezoneId ("UTC"), clock, dataDir, csv,
// colorScheme.
export async function startApp(options = {}) {
  const app = new App(options);
  try {
    return await app.start();
  } catch (failure) {
    await app.close();
    throw failure;
  }
}
