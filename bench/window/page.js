// The page scenarios of bench/window, run inside the program's own window as the body of one
// async function. run.mjs puts `const options = {scenarios, runs};` and `command` and
// `restoreFromScript` (bench/ui/page_channel.js) before it. Each scenario clicks and types as a
// user does, waits for the DOM in animation frames and resolves with its times in milliseconds
// (performance.now() and the page's own performance marks), one per run.

const TIMEOUT = 180_000;
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page time of the first frame in which `holds()` is true.
async function frameWhen(holds, what) {
  const giveUp = performance.now() + TIMEOUT;
  for (;;) {
    const now = await nextFrame();
    if (holds()) return now;
    if (now > giveUp) throw new Error(`${what}: not within ${TIMEOUT} ms`);
  }
}

const markTime = (name) => performance.getEntriesByName(name, "mark").at(-1)?.startTime;
const listedCount = () => Number.parseInt(document.querySelector('[data-testid="records-found"]')?.textContent ?? "", 10);

// Waits, after the marks were cleared, until the Database list is painted and its rows are in
// place; resolves with both page times. A list whose rows (or the rows in view, for one that puts
// only those in the page) are in place in the frame it marks "database:painted" is filled then;
// otherwise at the first frame that has them all. `rows`, when given, is the listed count to
// wait for.
async function untilListed(rows, what) {
  let completeAtPaint;
  const inPlace = () => rowCount() === listedCount() || isWindowed();
  const at = await frameWhen(() => {
    if (markTime("database:painted") === undefined) return false;
    completeAtPaint ??= inPlace();
    return (completeAtPaint || inPlace()) && (rows === undefined || listedCount() === rows);
  }, what);
  const painted = markTime("database:painted");
  return { painted, filled: completeAtPaint ? painted : at };
}
// A list that puts only its rows in view in the page is as high as every row it lists.
const rowBox = () => document.querySelector('[data-testid="record-rows"] > [role="rowgroup"]');
const isWindowed = () => rowBox() !== null && rowBox().getBoundingClientRect().height >= listedCount() * 53 - 1 &&
  rowCount() < listedCount();
const heading = () => document.querySelector("main h1")?.textContent ?? "";
const rowCount = () => document.querySelectorAll('[data-testid="record-rows"] [role="row"]').length;

function clickNav(route) {
  const link = document.querySelector(`nav a[href="${route}"]`);
  if (!link) throw new Error(`no sidebar link to ${route}`);
  link.click();
}

async function visit(route, title) {
  clickNav(route);
  await frameWhen(() => heading() === title, `the ${title} page`);
}

// Sets an input's text as one keystroke does: React reads it from the input event.
function type(input, text) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// The charts whose series has a shape (as bench/ui counts them).
function drawnCharts() {
  const series = ".recharts-line-curve, .recharts-area-curve, .recharts-bar-rectangle, .recharts-pie-sector";
  return [...document.querySelectorAll(".recharts-wrapper")].filter((chart) => chart.querySelector(series)).length;
}

async function repeat(step) {
  const times = [];
  for (let i = 0; i < options.runs; i += 1) times.push(await step());
  return times;
}

const json = async (name, args = {}) => JSON.parse(new TextDecoder().decode(await command(name, JSON.stringify(args))));
const buttonNamed = (text, root = document) => [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
const dialog = () => document.querySelector('[role="dialog"]');

// Only the newest backup is kept, so the stand-in does not hold a copy of the store a run.
async function keepNewestBackup() {
  const [, ...older] = await json("list_backups");
  for (const backup of older) await json("delete_backup", { backupId: backup.id });
}

const scenarios = {
  // Signed in to a stand-in vendor server (run.mjs): on the Settings page, "Backup Now" from the
  // click until the button is free again with its banner, and a merge restore of that backup
  // (every record a duplicate) from the click until "Restore Complete!". Each run also sends the
  // same commands from the page's script through the same channel, with no component in between,
  // beside the click: the upload's time drifts from run to run, so each pair shares its run.
  async cloudBackup() {
    await visit("/settings", "Settings");
    const card = () => document.querySelector('[data-testid="cloud-backup"]');
    await frameWhen(() => buttonNamed("Backup Now", card() ?? document)?.disabled === false, "Backup Now");
    const upload = [];
    const backupNow = await repeat(async () => {
      // The upload first: the card lists its own backup, which must be the one kept.
      const sent = performance.now();
      await command("upload_backup", JSON.stringify({ backupType: "manual" }));
      upload.push(performance.now() - sent);
      // The button may be busy and free again between two frames on a small store.
      let busy = false;
      const watch = new MutationObserver(() => { busy ||= buttonNamed("Backup Now", card()).disabled; });
      watch.observe(card(), { subtree: true, attributes: true, childList: true });
      const started = performance.now();
      buttonNamed("Backup Now", card()).click();
      const done = await frameWhen(() => busy && !buttonNamed("Backup Now", card()).disabled &&
        card().textContent.includes("Backup created successfully!"), "the backup banner");
      watch.disconnect();
      await keepNewestBackup();
      return done - started;
    });
    await frameWhen(() => card().querySelector('[data-testid="backup-entry"]'), "a backup in the list");
    const [newest] = await json("list_backups");
    const commands = [];
    const restore = await repeat(async () => {
      buttonNamed("Restore", card().querySelector('[data-testid="backup-entry"]')).click();
      await frameWhen(() => buttonNamed("Merge Data", dialog() ?? document), "Merge Data");
      const started = performance.now();
      buttonNamed("Merge Data", dialog()).click();
      const done = await frameWhen(() => dialog()?.textContent.includes("Restore Complete!"), "Restore Complete!");
      buttonNamed("Done", dialog()).click();
      await frameWhen(() => !dialog(), "the dialog closed");
      commands.push(await restoreFromScript(newest.id));
      return done - started;
    });
    return { backupNow, upload, restore, commands, records: newest.record_count };
  },

  // Sidebar click until the first rows are painted and until every row is in place, and the
  // page's marks between.
  async database() {
    const parts = { answer: [], mapping: [], paint: [], filled: [] };
    const total = await repeat(async () => {
      await visit("/import", "Import Records");
      performance.clearMarks();
      performance.mark("database:navigate");
      clickNav("/database");
      const { painted, filled } = await untilListed(undefined, "the Database rows");
      const [navigate, answer, mapped] = ["database:navigate", "database:answer", "database:mapped"].map(markTime);
      parts.answer.push(answer - navigate);
      parts.mapping.push(mapped - answer);
      parts.paint.push(painted - mapped);
      parts.filled.push(filled - navigate);
      return painted - navigate;
    });
    return { total, ...parts, rows: listedCount() };
  },

  // The last keystroke of a search until the rows are painted: narrowing to one row, and
  // widening back to every row. The 300 ms debounce is part of each figure.
  async search() {
    if (heading() !== "Database") {
      performance.clearMarks();
      clickNav("/database");
      await untilListed(undefined, "the Database rows");
    }
    const box = document.querySelector('input[placeholder="Search all fields..."]');
    const all = listedCount();
    const firstId = document.querySelector('[data-testid="record-rows"] [role="row"] p.text-xs').textContent;
    const filled = [];
    const searchAndMeasure = async (text, rows) => {
      await sleep(500);
      performance.clearMarks();
      performance.mark("database:keystroke");
      type(box, text);
      const listed = await untilListed(rows, `${rows} rows`);
      filled.push(listed.filled - markTime("database:keystroke"));
      return listed.painted - markTime("database:keystroke");
    };
    const narrowing = await repeat(async () => {
      type(box, "");
      await frameWhen(() => listedCount() === all, `${all} rows`);
      return searchAndMeasure(firstId, 1);
    });
    filled.length = 0;
    const widening = await repeat(async () => {
      type(box, firstId);
      await frameWhen(() => listedCount() === 1 && rowCount() === 1, "one row");
      return searchAndMeasure("", all);
    });
    return { narrowing, widening, wideningFilled: filled, rows: all };
  },

  // From the frame that painted the first rows: 60 wheel steps of 120 px, each until the frame
  // that shows the rows of its new place; then the heading box until the selection panel is
  // painted with every record, and back.
  async wheel() {
    const steps = [];
    const first = await repeat(async () => {
      await visit("/import", "Import Records");
      performance.clearMarks();
      clickNav("/database");
      await untilListed(undefined, "the Database rows");
      const list = document.querySelector('[data-testid="record-rows"]');
      const before = steps.length;
      for (let i = 0; i < 60; i += 1) {
        const started = performance.now();
        list.scrollTop += 120;
        const top = list.scrollTop;
        const shows = () => [...list.querySelectorAll('[role="row"]')].some((row) => {
          const offset = row.offsetTop + (new DOMMatrixReadOnly(getComputedStyle(row).transform).m42 || 0);
          return offset <= top && offset + row.offsetHeight > top;
        });
        steps.push((await frameWhen(shows, `the rows at ${top} px`)) - started);
      }
      return Math.max(...steps.slice(before));
    });
    return { steps, worst: first };
  },

  async selectAll() {
    const times = [];
    const cleared = [];
    await repeat(async () => {
      if (heading() !== "Database") {
        performance.clearMarks();
        clickNav("/database");
        await untilListed(undefined, "the Database rows");
      }
      const all = listedCount();
      const box = document.querySelector('input[aria-label="Select all"]');
      let started = performance.now();
      box.click();
      times.push((await frameWhen(() => document.querySelector('[data-testid="multi-panel"] h2')?.textContent ===
        `${all} Records Selected` && document.querySelector('[data-testid="multi-panel"] input'), "the selection panel")) - started);
      started = performance.now();
      box.click();
      cleared.push((await frameWhen(() => !document.querySelector('[data-testid="multi-panel"]'), "no selection panel")) - started);
    });
    return { times, cleared, rows: listedCount() };
  },

  // Sidebar click on Dashboard (from the Import page) until both trend charts are drawn.
  async dashboard() {
    const total = await repeat(async () => {
      await visit("/import", "Import Records");
      const clicked = performance.now();
      clickNav("/");
      return (await frameWhen(() => drawnCharts() >= 2, "the two trend charts")) - clicked;
    });
    return { total };
  },

  // Sidebar click on Analytics (from a settled Dashboard) until the nine charts and the
  // due-date table are drawn.
  async analytics() {
    const total = await repeat(async () => {
      await visit("/import", "Import Records");
      clickNav("/");
      await frameWhen(() => drawnCharts() >= 2, "the two trend charts");
      const clicked = performance.now();
      clickNav("/analytics");
      return (await frameWhen(() => drawnCharts() >= 9 && document.querySelector("main table tbody tr"),
        "the nine charts and the due table")) - clicked;
    });
    return { total };
  },
};

// The start page (the Dashboard) settles first: its get_analytics would otherwise still hold
// the store when the first scenario asks.
await frameWhen(() => drawnCharts() >= 2 || document.body.textContent.includes("No records yet!"), "the Dashboard");
const out = {};
for (const name of options.scenarios) out[name] = await scenarios[name]();
return out;
