// The Database page's record list at the window's widths, from the 800-px least up: every
// heading reads beside the others and left of the right-hand panel, and every row shows a name;
// the keys that move through the list keep working; no control moves the rows; a date field
// shows what was typed into it and nothing else, and its calendar sets a bound. One test host
// with a few hundred records, some with names longer than the Name column at its least.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { exerciseCells, startApp, tempDir, writePortaCountCsv } from "./harness.mjs";

const WIDTHS = [800, 1000, 1150, 1200, 1600];
const RECORDS = 300;
const LONG_NAME = ["Featherstonehaugh-Worthington", "Maximiliana"];

let app;
const page = () => app.page;

before(async () => {
  const csv = writePortaCountCsv(join(tempDir("sealbook-list-"), "list.csv"), Array.from({ length: RECORDS }, (_, i) => ({
    IdNumber: `W${i}`,
    LastName: i % 5 === 0 ? LONG_NAME[0] : `Wearer${String(i).padStart(3, "0")}`,
    FirstName: i % 5 === 0 ? LONG_NAME[1] : "Long",
    Company: "Northwind Logistics International",
    Location: "Building 7, North Site",
    TestDateTime: `1/${1 + (i % 28)}/2024 09:00:00`,
    ...exerciseCells(i % 7 !== 0, [2]),
    OverallFitFactor: "250",
    Pass: i % 7 !== 0 ? "PASS" : "FAIL",
  })));
  app = await startApp({ csv, colorScheme: "light" });
  await app.goto("/database");
  await rows().first().waitFor();
});

after(async () => {
  await app?.close();
});

const rows = () => page().locator('[data-testid="record-rows"] [role="row"]');
const list = () => page().getByTestId("record-rows");
const firstRowBox = () => rows().first().boundingBox();

// The window at `width`, once the list has laid itself out for it.
async function atWidth(width) {
  await page().setViewportSize({ width, height: 800 });
  await page().waitForFunction(() => {
    const split = document.querySelector("[data-laid-out-width]");
    return split !== null && Number(split.dataset.laidOutWidth) === split.clientWidth;
  });
}

// What the heading row and the rows in the page show: each heading's text box and cell box,
// the panel's left edge and each row's name cell.
function readList() {
  return page().evaluate(() => {
    const table = document.querySelector('[role="table"]');
    const textBox = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      const box = range.getBoundingClientRect();
      return { left: box.left, right: box.right };
    };
    const headings = [...table.querySelector('[role="row"]').children].map((cell) => {
      const box = cell.getBoundingClientRect();
      return { text: cell.textContent, cell: { left: box.left, right: box.right }, ink: textBox(cell) };
    });
    const names = [...table.querySelectorAll('[data-testid="record-rows"] [role="row"]')].map((row) => {
      const cell = row.children[1];
      const line = cell.querySelector("p");
      const box = cell.getBoundingClientRect();
      return { text: line.textContent, width: box.width, lineWidth: line.getBoundingClientRect().width, right: box.right };
    });
    return {
      headings,
      names,
      panelLeft: document.querySelector('[data-testid="right-panel"]').getBoundingClientRect().left,
      columns: table.dataset.columns,
    };
  });
}

test("at every width from 800 px each heading reads, clear of the others and the panel, and each row shows a name", async (t) => {
  const figures = [];
  for (const width of WIDTHS) {
    await atWidth(width);
    await list().evaluate((element) => { element.scrollTop = 0; });
    const { headings, names, panelLeft, columns } = await readList();
    const labels = headings.map((heading) => heading.text);
    assert.deepEqual(labels.slice(0, 2), ["", "Name"], `${width} px: ${labels}`);
    // A column that gives way goes with its heading; Status stays at every width.
    assert.equal(labels.at(-1), "Status", `${width} px: ${labels}`);
    assert.equal(labels.length, 2 + columns.split(" ").length);
    for (const [index, heading] of headings.entries()) {
      const where = `${width} px, heading "${heading.text}"`;
      // Its text is whole inside its cell (not cut, not spilling out) and left of the panel.
      assert.ok(heading.ink.left >= heading.cell.left - 0.5 && heading.ink.right <= heading.cell.right + 0.5,
                `${where}: text ${JSON.stringify(heading.ink)} outside its cell ${JSON.stringify(heading.cell)}`);
      assert.ok(heading.cell.right <= panelLeft + 0.5, `${where}: ends at ${heading.cell.right}, the panel starts at ${panelLeft}`);
      const next = headings[index + 1];
      if (next) assert.ok(heading.cell.right <= next.cell.left + 0.5, `${where} runs into "${next.text}"`);
    }
    assert.ok(names.length > 5, `${width} px: ${names.length} rows in the page`);
    for (const name of names) {
      assert.ok(name.width > 0 && name.lineWidth > 0 && name.text.includes(", "), `${width} px: name cell ${JSON.stringify(name)}`);
      assert.ok(name.right <= panelLeft + 0.5, `${width} px: a name cell under the panel`);
    }
    // The first row's name is on the screen as text, not only in the page.
    const cell = await rows().first().locator("> div:nth-child(2) p").first().boundingBox();
    assert.ok(await app.inkPixels(cell) > 20, `${width} px: the first name shows no text`);
    figures.push(`${width} px: Name ${Math.round(names[0].width)} px, panel ${Math.round(width - panelLeft)} px, columns ${columns}`);
    if (width === 800 || width === 1200) await app.screenshot(`record-list-${width}`);
  }
  t.diagnostic(figures.join("; "));
});

// Waits until the list stands at `where`: "top", "bottom" or "between" them (`bottom` is the
// last scroll position); fails when it does not get there.
async function waitForScroll(key, where, bottom) {
  await page().waitForFunction(
    ([wanted, last]) => {
      const top = document.querySelector('[data-testid="record-rows"]').scrollTop;
      if (wanted === "top") return top === 0;
      if (wanted === "bottom") return Math.abs(top - last) < 1;
      return top > 0 && top < last - 1;
    },
    [where, bottom],
    { timeout: 20_000 },
  ).catch(async () => assert.fail(`after ${key} the list is at ${await list().evaluate((element) => element.scrollTop)}, not ${where} (${bottom})`));
}

test("Home, End, Page Up and Page Down keep moving the list after a row click and after any of them", async () => {
  await atWidth(1200);
  await list().evaluate((element) => { element.scrollTop = 0; });
  const bottom = await list().evaluate((element) => element.scrollHeight - element.clientHeight);
  await rows().nth(2).locator("> div:nth-child(2)").click();
  // The list takes the focus, not the clicked row's box: the window takes that row out at End.
  assert.equal(await page().evaluate(() => document.activeElement?.dataset.testid), "record-rows");
  for (const [key, where] of [
    ["End", "bottom"], ["Home", "top"], ["PageDown", "between"], ["End", "bottom"], ["PageUp", "between"],
    ["Control+End", "bottom"], ["Control+Home", "top"], ["End", "bottom"], ["Home", "top"],
  ]) {
    await page().keyboard.press(key);
    await waitForScroll(key, where, bottom);
  }
  // From a row's tick box too: the box stays in the page while the list goes to its end and back.
  await rows().nth(1).locator('input[type="checkbox"]').focus();
  await page().keyboard.press("Space");
  await page().locator('[data-testid="records-found"]', { hasText: "(1 selected)" }).waitFor();
  for (const [key, where] of [["End", "bottom"], ["PageUp", "between"], ["Home", "top"]]) {
    await page().keyboard.press(key);
    await waitForScroll(key, where, bottom);
  }
  assert.equal(await page().evaluate(() => document.activeElement?.closest("[data-index]")?.dataset.index), "1");
  await page().keyboard.press("Space");
  await page().locator('[data-testid="records-found"]', { hasText: `${RECORDS} records found` }).waitFor();
  assert.equal(await page().locator('[data-testid="records-found"]').textContent(), `${RECORDS} records found`);
});

test("ticking Select all and setting or clearing a date bound leave the rows where they are, at every width", async () => {
  const selectAll = page().locator('label:has(input[aria-label="Select all"])');
  const found = page().locator('[data-testid="records-found"]');
  for (const width of WIDTHS) {
    await atWidth(width);
    await list().evaluate((element) => { element.scrollTop = 0; });
    const start = await firstRowBox();
    const steps = [
      ["Select all ticked", () => selectAll.click(), () => found.filter({ hasText: `(${RECORDS} selected)` }).waitFor()],
      ["Select all unticked", () => selectAll.click(), () => found.filter({ hasText: /found$/ }).waitFor()],
      ["a From bound set", () => page().getByLabel("From: month", { exact: true }).fill("2020-01-01"),
       () => page().getByRole("button", { name: "Clear", exact: true }).waitFor()],
      ["a To bound set", () => page().getByLabel("To: month", { exact: true }).fill("2030-12-31"),
       () => page().locator('[aria-label="To:"][data-value="2030-12-31"]').waitFor()],
      ["Clear", () => page().getByRole("button", { name: "Clear", exact: true }).click(),
       () => page().getByRole("button", { name: "Clear", exact: true }).waitFor({ state: "detached" })],
    ];
    for (const [what, act, settled] of steps) {
      await act();
      await settled();
      assert.deepEqual(await firstRowBox(), start, `${width} px: the first row moved when ${what}`);
    }
    assert.equal(await found.textContent(), `${RECORDS} records found`);
  }
});

// A date field (its boxes of month, day and year) and what it shows and holds.
const dateField = (label) => page().getByRole("group", { name: label, exact: true });
const dateBoxes = (label) => ["month", "day", "year"].map((part) => page().getByLabel(`${label} ${part}`, { exact: true }));
const shownDate = async (label) => Promise.all(dateBoxes(label).map((box) => box.inputValue()));
const heldDate = (label) => dateField(label).getAttribute("data-value");
// Keys typed from the field's month box on.
async function typeDate(label, keys) {
  await dateBoxes(label)[0].focus();
  await page().keyboard.type(keys);
}

test("a date field shows a part of a date typed into it once left, and Clear empties it", async () => {
  await atWidth(1200);
  const title = page().getByRole("heading", { name: "Database", exact: true });
  // The unset To field stands beside it: the same field with nothing drawn in its parts.
  const ink = async (label) => app.inkPixels(await dateField(label).boundingBox());
  const empty = await ink("To:");
  // The label beside the field takes the focus to its month, as a date field's label does.
  await page().locator("label", { hasText: /^From:$/ }).click();
  assert.equal(await page().evaluate(() => document.activeElement?.getAttribute("aria-label")), "From: month");
  await page().keyboard.type("03");
  await title.click();
  assert.equal(await heldDate("From:"), "", "a part of a date is not a bound");
  assert.deepEqual(await shownDate("From:"), ["03", "", ""]);
  const partial = await ink("From:");
  assert.ok(partial > empty + 30, `the typed month does not show: ${partial} ink pixels beside ${empty} in the empty field`);
  await app.screenshot("record-list-half-typed-date");

  // Clear starts the fields afresh (another filter makes it show): the typed part goes too.
  await page().selectOption('select[aria-label="Status"]', "fail");
  await page().getByRole("button", { name: "Clear", exact: true }).click();
  await dateField("From:").and(page().locator("[data-blank]")).waitFor();
  assert.ok(await ink("From:") <= empty + 5, "the typed part stays after Clear");
});

test("a date field that shows a part of a date offers Clear, typed or half erased, and Clear empties both", async () => {
  await atWidth(1200);
  const clear = page().getByRole("button", { name: "Clear", exact: true });
  const found = page().locator('[data-testid="records-found"]');
  const title = page().getByRole("heading", { name: "Database", exact: true });
  const ink = async (label) => app.inkPixels(await dateField(label).boundingBox());
  const empty = await ink("To:");
  const bothEmptied = async (when) => {
    await clear.click();
    await clear.waitFor({ state: "detached" });
    for (const label of ["From:", "To:"]) {
      await dateField(label).and(page().locator("[data-blank]")).waitFor();
      assert.equal(await heldDate(label), "", `${when}: ${label} keeps a value after Clear`);
      assert.deepEqual(await shownDate(label), ["", "", ""], `${when}: ${label} keeps a part of a date after Clear`);
      assert.ok(await ink(label) <= empty + 5, `${when}: ${label} still draws a date after Clear`);
    }
    assert.equal(await found.textContent(), `${RECORDS} records found`);
  };

  // Digits without separators fill month, day and year; then each month erased: the bounds go,
  // the day and year stay in sight and the month shows nothing of its own.
  await typeDate("From:", "01152024");
  await typeDate("To:", "02292024");
  await found.filter({ hasNotText: `${RECORDS} records found` }).waitFor();
  assert.equal(await heldDate("From:"), "2024-01-15");
  assert.deepEqual(await shownDate("From:"), ["01", "15", "2024"]);
  assert.equal(await heldDate("To:"), "2024-02-29");
  await clear.waitFor();
  for (const label of ["To:", "From:"]) {
    await dateBoxes(label)[0].focus();
    await page().keyboard.press("Backspace");
  }
  await title.click();
  await found.filter({ hasText: `${RECORDS} records found` }).waitFor();
  assert.deepEqual(await shownDate("From:"), ["", "15", "2024"]);
  assert.deepEqual(await shownDate("To:"), ["", "29", "2024"]);
  for (const label of ["From:", "To:"]) {
    assert.equal(await heldDate(label), "", `${label} holds a bound after Backspace`);
    assert.equal(await dateBoxes(label)[0].getAttribute("placeholder"), "mm");
  }
  await clear.waitFor();
  await app.screenshot("record-list-half-erased-dates");
  await bothEmptied("half erased");

  // A month typed into an empty field and left.
  await typeDate("From:", "03");
  await title.click();
  await clear.waitFor();
  assert.equal(await heldDate("From:"), "");
  await bothEmptied("a month typed");

  // No such day: every part shows as typed, the field says so, and no bound applies.
  await typeDate("From:", "02302024");
  await title.click();
  assert.deepEqual(await shownDate("From:"), ["02", "30", "2024"]);
  assert.equal(await dateField("From:").getAttribute("aria-invalid"), "true");
  assert.equal(await dateField("From:").getAttribute("title"), "No such date");
  assert.equal(await found.textContent(), `${RECORDS} records found`);
  await bothEmptied("no such day");
});

test("a date chosen in a field's calendar is the bound", async () => {
  await atWidth(1200);
  const found = page().locator('[data-testid="records-found"]');
  await page().getByRole("button", { name: "To: calendar", exact: true }).click();
  const calendar = page().getByRole("dialog", { name: "To: calendar" });
  // Opens at today's month; the test dates are in January 2024.
  for (let step = 0; step < 600 && !(await calendar.getByRole("table", { name: "January 2024" }).isVisible()); step++) {
    await calendar.getByRole("button", { name: "Previous month" }).click();
  }
  await app.screenshot("record-list-date-calendar");
  await calendar.getByRole("button", { name: "January 1, 2024", exact: true }).click();
  await calendar.waitFor({ state: "detached" });
  assert.equal(await heldDate("To:"), "2024-01-01");
  assert.deepEqual(await shownDate("To:"), ["01", "01", "2024"]);
  // The records' test dates run through January 1 to 28 in turn.
  const onTheFirst = Array.from({ length: RECORDS }, (_, i) => i % 28 === 0).filter(Boolean).length;
  await found.filter({ hasText: new RegExp(`^${onTheFirst} records found$`) }).waitFor();
  await page().getByRole("button", { name: "Clear", exact: true }).click();
  await found.filter({ hasText: `${RECORDS} records found` }).waitFor();
});
