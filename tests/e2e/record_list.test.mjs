// The Database page's record list at the window's widths, from the 800-px least up: every
// heading reads beside the others and left of the right-hand panel, and every row shows a name;
// the keys that move through the list keep working; no control moves the rows; a date field
// that holds a part of a date shows it. One test host with a few hundred records, some with
// names longer than the Name column at its least.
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
      ["a From bound set", () => page().locator('input[aria-label="From:"]').fill("2020-01-01"),
       () => page().getByRole("button", { name: "Clear", exact: true }).waitFor()],
      ["a To bound set", () => page().locator('input[aria-label="To:"]').fill("2030-12-31"),
       () => page().locator('input[aria-label="To:"]:not([data-empty])').waitFor()],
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

test("a date field shows a part of a date typed into it once left, and Clear empties it", async () => {
  await atWidth(1200);
  const from = page().locator('input[aria-label="From:"]');
  const to = page().locator('input[aria-label="To:"]');
  const title = page().getByRole("heading", { name: "Database", exact: true });
  // The unset To field stands beside it: the same field with nothing drawn in its parts.
  const ink = async (field) => app.inkPixels(await field.boundingBox());
  const empty = await ink(to);
  await from.focus();
  await page().keyboard.type("03");
  await title.click();
  assert.equal(await from.inputValue(), "", "a part of a date is not a bound");
  assert.equal(await from.getAttribute("data-empty"), null);
  const partial = await ink(from);
  assert.ok(partial > empty + 30, `the typed month does not show: ${partial} ink pixels beside ${empty} in the empty field`);
  await app.screenshot("record-list-half-typed-date");

  // Clear starts the fields afresh (another filter makes it show): the typed part goes too.
  await page().selectOption('select[aria-label="Status"]', "fail");
  await page().getByRole("button", { name: "Clear", exact: true }).click();
  await page().locator('input[aria-label="From:"][data-empty]').waitFor();
  assert.ok(await ink(page().locator('input[aria-label="From:"]')) <= empty + 5, "the typed part stays after Clear");
});

test("a date field that shows a part of a date offers Clear, typed or half erased, and Clear empties both", async () => {
  await atWidth(1200);
  const field = (label) => page().locator(`input[aria-label="${label}"]`);
  const clear = page().getByRole("button", { name: "Clear", exact: true });
  const found = page().locator('[data-testid="records-found"]');
  const title = page().getByRole("heading", { name: "Database", exact: true });
  const ink = async (label) => app.inkPixels(await field(label).boundingBox());
  const empty = await ink("To:");
  // The focus lands on a field's first part, the month.
  const typeInto = async (label, keys) => {
    await field(label).focus();
    await page().keyboard.type(keys);
  };
  const bothEmptied = async (when) => {
    await clear.click();
    await clear.waitFor({ state: "detached" });
    await page().locator('input[aria-label="From:"][data-empty]').waitFor();
    await page().locator('input[aria-label="To:"][data-empty]').waitFor();
    for (const label of ["From:", "To:"]) {
      assert.equal(await field(label).inputValue(), "", `${when}: ${label} keeps a value after Clear`);
      assert.equal(await field(label).evaluate((input) => input.validity.badInput), false,
                   `${when}: ${label} keeps a part of a date after Clear`);
      assert.ok(await ink(label) <= empty + 5, `${when}: ${label} still draws a date after Clear`);
    }
    assert.equal(await found.textContent(), `${RECORDS} records found`);
  };

  // Two whole bounds, then one part erased in each: the values go, the parts stay in sight.
  await typeInto("From:", "01152024");
  await typeInto("To:", "02292024");
  await found.filter({ hasNotText: `${RECORDS} records found` }).waitFor();
  assert.equal(await field("From:").inputValue(), "2024-01-15");
  await clear.waitFor();
  for (const label of ["To:", "From:"]) {
    await field(label).focus();
    await page().keyboard.press("Backspace");
  }
  await title.click();
  await found.filter({ hasText: `${RECORDS} records found` }).waitFor();
  for (const label of ["From:", "To:"]) {
    assert.equal(await field(label).inputValue(), "", `${label} holds a bound after Backspace`);
    assert.equal(await field(label).getAttribute("data-empty"), null, `${label} hides the part left`);
  }
  await clear.waitFor();
  await app.screenshot("record-list-half-erased-dates");
  await bothEmptied("half erased");

  // A month typed into an empty field and left.
  await typeInto("From:", "03");
  await title.click();
  await clear.waitFor();
  assert.equal(await field("From:").inputValue(), "");
  await bothEmptied("a month typed");
});
