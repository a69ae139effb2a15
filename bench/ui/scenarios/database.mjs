// The Database page on the full store: navigation until the first of the newest
// 10,000 rows are painted (answer, mapping and paint apart, from the page's
// performance marks) and until all of them are in place (watched in the DOM), and the last keystroke of a search until the rows are painted,
// narrowing to one row and widening back. The 300 ms debounce is part of the
// keystroke figure.

export const name = "database";

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function clearMarks(page) {
  await page.evaluate(() => performance.clearMarks());
}

async function waitForMark(page, mark) {
  await page.waitForFunction((name) => performance.getEntriesByName(name).length > 0, mark, { timeout: 120_000 });
}

// Run in the page (polled each frame) once the list is painted: the page time at which every
// listed row is in place, or false. A list that puts only the rows in view in the page is as
// high as every row it lists; one that has its rows in place at the paint counts from the paint.
function rowsInPlaceAt() {
  const listed = Number.parseInt(document.querySelector('[data-testid="records-found"]')?.textContent ?? "", 10);
  const rows = document.querySelectorAll('[data-testid="record-rows"] [role="row"]').length;
  const box = document.querySelector('[data-testid="record-rows"] > [role="rowgroup"]');
  const windowed = box !== null && box.getBoundingClientRect().height >= listed * 53 - 1 && rows < listed;
  const painted = performance.getEntriesByName("database:painted").at(-1).startTime;
  const inPlace = rows === listed || windowed;
  window.__rowsCheckedSince ??= { painted, first: true };
  if (window.__rowsCheckedSince.painted !== painted) window.__rowsCheckedSince = { painted, first: true };
  const first = window.__rowsCheckedSince.first;
  window.__rowsCheckedSince.first = false;
  if (!inPlace) return false;
  return first ? painted : performance.now();
}

export default async function database(bench) {
  const { page } = bench.app;
  const parts = { answer: [], mapping: [], paint: [], "until all rows are in place": [] };

  await bench.app.goto("/import");
  await page.getByRole("heading", { name: "Import Records" }).waitFor();

  await bench.measure("database: navigation to 10,000 rows painted", async () => {
    await bench.app.goto("/import");
    await page.getByRole("heading", { name: "Import Records" }).waitFor();
    await clearMarks(page);
    await page.evaluate(() => {
      performance.mark("database:navigate");
      document.querySelector('nav a[href="/database"]').click();
    });
    await waitForMark(page, "database:painted");
    const filled = await (await page.waitForFunction(rowsInPlaceAt, undefined, { timeout: 120_000 })).jsonValue();
    const times = await page.evaluate(() =>
      ["database:navigate", "database:answer", "database:mapped", "database:painted"].map(
        (name) => performance.getEntriesByName(name)[0].startTime,
      ),
    );
    times.push(filled);
    parts.answer.push(times[1] - times[0]);
    parts.mapping.push(times[2] - times[1]);
    parts.paint.push(times[3] - times[2]);
    parts["until all rows are in place"].push(times[4] - times[0]);
    return times[3] - times[0];
  });
  for (const [part, values] of Object.entries(parts)) {
    console.log(`database: navigation ${part}: median ${median(values).toFixed(1)} ms, worst ${Math.max(...values).toFixed(1)} ms`);
  }

  const rowCount = () => page.locator('[data-testid="record-rows"] [role="row"]').count();
  const box = page.getByPlaceholder("Search all fields...");
  const firstId = await page.locator('[data-testid="record-rows"] [role="row"] p.text-xs').first().textContent();

  // Sets the search box in one input event (the last keystroke) and measures until the
  // page has painted the rows it asked for. The list is settled before each start.
  async function searchAndMeasure(text, rows) {
    await page.waitForTimeout(500);
    await clearMarks(page);
    await page.evaluate(() => performance.mark("database:keystroke"));
    await box.fill(text);
    await page.waitForFunction(
      (n) =>
        performance.getEntriesByName("database:painted").length > 0 &&
        document.querySelectorAll('[data-testid="record-rows"] [role="row"]').length === n,
      rows,
      { timeout: 120_000 },
    );
    return page.evaluate(
      () =>
        performance.getEntriesByName("database:painted").at(-1).startTime -
        performance.getEntriesByName("database:keystroke")[0].startTime,
    );
  }

  const all = await rowCount();
  await bench.measure("database: last keystroke to one row painted (300 ms debounce included)", async () => {
    await box.fill("");
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="record-rows"] [role="row"]').length === n, all);
    return searchAndMeasure(firstId, 1);
  });
  await bench.measure(`database: last keystroke to ${all.toLocaleString("en-US")} rows painted again (300 ms debounce included)`, async () => {
    await box.fill(firstId);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="record-rows"] [role="row"]').length === 1);
    return searchAndMeasure("", all);
  });
}
