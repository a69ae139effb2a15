// The PDF editor in the browser on the test host: open a report, place a stamp, a cropped
// signature and a text box, save a copy and read the copy back with poppler's tools; a stamp
// on a turned page; the libraries after a reload; files that cannot be opened or saved; stamps
// deleted in a quick burst stay deleted.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { artefactsDir, startApp, tempDir, waitUntil } from "./harness.mjs";
import { writePdfEditorFixtures } from "../fixtures/pdf_editor_fixtures.mjs";
import { png } from "../fixtures/png_image.mjs";
import * as steps from "./pdf_editor_steps.mjs";

let app;
let fixtures;
let work;

// The stamp's colour and the signature's ink: neither appears in a report page.
const STAMP_RGB = [20, 170, 90];
const INK_RGB = [30, 40, 200];

// ---- Images made here ----

// A pen stroke: a thick wave across a white card, with a frame the crop leaves out.
function penStroke() {
  const width = 400;
  const height = 160;
  return png(width, height, (x, y) => {
    if (x < 6 || y < 6 || x >= width - 6 || y >= height - 6) return [0, 0, 0];
    const wave = height / 2 + Math.sin(x / 25) * 40;
    return Math.abs(y - wave) < 6 ? INK_RGB : [255, 255, 255];
  });
}

// ---- Reading the saved files ----

// The page as poppler draws it at 72 dpi: one pixel per point, rows from the top.
function renderPage(file, page) {
  const ppm = execFileSync("pdftoppm", ["-r", "72", "-f", String(page), "-l", String(page), file], {
    maxBuffer: 64 * 1024 * 1024,
  });
  const header = ppm.toString("latin1", 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  assert.ok(header, "pdftoppm gives a P6 image");
  const width = Number(header[1]);
  const height = Number(header[2]);
  const offset = header[0].length;
  return {
    width,
    height,
    at: (x, y) => {
      const i = offset + (Math.round(y) * width + Math.round(x)) * 3;
      return [ppm[i], ppm[i + 1], ppm[i + 2]];
    },
  };
}

function near(rgb, want, tolerance = 40) {
  return rgb.every((value, i) => Math.abs(value - want[i]) <= tolerance);
}

function countInBox(image, box, want) {
  let count = 0;
  for (let y = Math.ceil(box.top); y < box.top + box.height; y++)
    for (let x = Math.ceil(box.left); x < box.left + box.width; x++) if (near(image.at(x, y), want, 60)) count++;
  return count;
}

function pageSizes(file) {
  const info = execFileSync("pdfinfo", ["-f", "1", "-l", "99", file], { encoding: "utf8" });
  return [...info.matchAll(/Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)/g)].map((m) => ({ width: Number(m[1]), height: Number(m[2]) }));
}

function imagesOnPage(file, page) {
  const list = execFileSync("pdfimages", ["-list", file], { encoding: "utf8" }).split("\n").slice(2);
  // Rows of type "image" only: an image with transparency adds an "smask" row of its own.
  return list.map((line) => line.trim().split(/\s+/)).filter((cols) => cols[0] === String(page) && cols[2] === "image").length;
}

// ---- Driving the page ----

const openPdf = (path, options) => steps.openPdf(app, path, options);
const saveTo = (path) => steps.saveTo(app, path);

async function addToLibrary(panel, bytes, name, crop) {
  const page = app.page;
  await page.locator(`[data-part="${panel}-chooser"]`).setInputFiles({ name, mimeType: "image/png", buffer: bytes });
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Crop Image").waitFor();
  if (crop) {
    const preview = dialog.getByAltText("Crop preview");
    await preview.waitFor();
    const box = await preview.boundingBox();
    await page.mouse.move(box.x + box.width * crop.x0, box.y + box.height * crop.y0);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * ((crop.x0 + crop.x1) / 2), box.y + box.height * ((crop.y0 + crop.y1) / 2));
    await page.mouse.move(box.x + box.width * crop.x1, box.y + box.height * crop.y1);
    await page.mouse.up();
    await dialog.getByRole("button", { name: "Save Cropped" }).waitFor();
    await app.screenshot("pdf_editor_crop_dialog");
    await dialog.getByRole("button", { name: "Save Cropped" }).click();
  } else {
    await dialog.getByRole("button", { name: "Use Full Image" }).click();
  }
  await dialog.waitFor({ state: "detached" });
}

async function waitForFile(path) {
  await waitUntil(() => existsSync(path), () => `${path} was not written`);
  // The rename makes it whole at once, but wait for poppler to see a complete file anyway.
  await app.page.waitForFunction(() => performance.getEntriesByName("pdf-editor-save-end").length > 0);
}

function waitForAlert(prefix, from) {
  return waitUntil(
    () => app.alerts.slice(from).find((text) => text.startsWith(prefix)),
    () => `no message box starting "${prefix}"; saw ${JSON.stringify(app.alerts)}`,
  );
}

before(async () => {
  work = tempDir("sealbook-pdf-editor-");
  fixtures = writePdfEditorFixtures(work);
  app = await startApp({ locale: "en-US", timezoneId: "UTC" });
  await app.goto("/pdf-editor");
  await app.page.getByText("No PDF loaded").waitFor();
});

after(async () => {
  await app?.close();
});

test("places a stamp, a cropped signature and a text box and saves them into a copy", async () => {
  const page = app.page;
  const source = fixtures.report;
  const sourceBytes = readFileSync(source);
  await openPdf(source, { expectPages: 1 });

  await addToLibrary("stamp", png(40, 40, () => STAMP_RGB), "stamp.png");
  await page.locator('[data-part="saved-stamp"]').first().click();

  await addToLibrary("signature", penStroke(), "signature.png", { x0: 0.1, y0: 0.15, x1: 0.9, y1: 0.85 });
  await page.locator('[data-part="saved-signature"]').first().click();

  await page.getByRole("button", { name: "Add Text Box" }).click();
  const textBox = page.locator('[data-overlay-type="text"]');
  await textBox.dblclick();
  const input = textBox.getByRole("textbox");
  await input.fill("Checked by QA");
  await input.press("Enter");
  await textBox.getByText("Checked by QA").waitFor();
  await page.locator('[data-overlay-type="stamp"]').click();
  await app.screenshot("pdf_editor_three_overlays");

  const out = join(work, "report_edited.pdf");
  await saveTo(out);
  await waitForFile(out);

  const text = execFileSync("pdftotext", [out, "-"], { encoding: "utf8" });
  assert.match(text, /FIT TEST REPORT/);
  assert.match(text, /Checked\s+by\s+QA/);
  const [size] = pageSizes(out);
  const bbox = execFileSync("pdftotext", ["-bbox", out, "-"], { encoding: "utf8" });
  const word = bbox.match(/<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>Checked<\/word>/);
  assert.ok(word, "the typed word has a box");
  assert.ok(Math.abs(Number(word[1]) - 0.1 * size.width) <= 1, `left edge ${word[1]} at 10 % of ${size.width}`);

  assert.equal(imagesOnPage(out, 1), 2);
  const image = renderPage(out, 1);
  execFileSync("pdftoppm", ["-r", "72", "-png", "-singlefile", out, join(artefactsDir, "pdf_editor_saved_page")]);
  // Stamp: 40 % .. 60 % both ways; signature: x 35 % .. 65 %, y 70 % .. 80 %.
  assert.ok(near(image.at(0.5 * image.width, 0.5 * image.height), STAMP_RGB), "stamp colour at its box centre");
  const signatureBox = { left: 0.35 * image.width, top: 0.7 * image.height, width: 0.3 * image.width, height: 0.1 * image.height };
  assert.ok(countInBox(image, signatureBox, INK_RGB) > 100, "ink in the signature box");
  assert.equal(countInBox(renderPage(source, 1), signatureBox, INK_RGB), 0, "no such ink in the source");

  assert.ok(readFileSync(source).equals(sourceBytes), "the source is unchanged");
});

test("a stamp on a page turned by /Rotate 90 lands where it was shown", async () => {
  const page = app.page;
  const source = fixtures.reportAndRotated;
  await openPdf(source, { expectPages: 2 });
  await page.getByRole("button", { name: "Next page" }).click();
  await page.getByAltText("Page 2").waitFor();
  const stamps = page.locator('[data-part="stamps-panel"]');
  await stamps.getByRole("button", { name: "Place" }).click();
  const pageBox = await page.locator('[data-part="page-box"]').boundingBox();
  // The shown page is 792 × 612: its top-left corner area, away from the centre.
  await page.mouse.click(pageBox.x + pageBox.width * 0.1, pageBox.y + pageBox.height * 0.1);
  await stamps.getByRole("button", { name: "Active" }).click();

  const out = join(work, "rotated_edited.pdf");
  await saveTo(out);
  await waitForFile(out);
  const image = renderPage(out, 2);
  assert.ok(image.width > image.height, "poppler shows the page turned");
  // Box 10 % .. 30 % of the shown page each way.
  assert.ok(near(image.at(0.2 * image.width, 0.2 * image.height), STAMP_RGB), "stamp centre where it was placed");
  assert.ok(!near(image.at(0.8 * image.width, 0.8 * image.height), STAMP_RGB), "and not in the opposite corner");
  assert.equal(imagesOnPage(out, 2), 1);
});

test("the libraries are back after a reload", async () => {
  await app.page.reload();
  await app.page.getByText("No PDF loaded").waitFor();
  // The two libraries are read apart: each is counted once it is shown.
  await app.page.locator('[data-part="saved-stamp"]').first().waitFor();
  await app.page.locator('[data-part="saved-signature"]').first().waitFor();
  assert.equal(await app.page.locator('[data-part="saved-stamp"]').count(), 1);
  assert.equal(await app.page.locator('[data-part="saved-signature"]').count(), 1);
  assert.equal(await app.page.locator('[data-part="saved-signature"]').getByText("Signature").count(), 1);
});

test("files that cannot be opened say so and keep the document shown", async () => {
  const page = app.page;
  await openPdf(fixtures.report, { expectPages: 1 });
  const name = await page.getByText(/\.pdf$/).last().textContent();
  for (const bad of [fixtures.passwordProtected, fixtures.notPdf, fixtures.truncated]) {
    const from = app.alerts.length;
    await openPdf(bad);
    const shown = await waitForAlert("Failed to open PDF: ", from);
    assert.match(shown, /^Failed to open PDF: .+/, bad);
    await page.getByText("Page 1 of 1").waitFor();
    assert.equal(await page.getByText(/\.pdf$/).last().textContent(), name);
  }
});

test("an empty-user-password file opens but is not saved; a missing folder is not created", async () => {
  const page = app.page;
  await openPdf(fixtures.emptyUserPassword, { expectPages: 1 });
  await page.getByRole("button", { name: "Add Text Box" }).click();
  let from = app.alerts.length;
  const refused = join(work, "encrypted_edited.pdf");
  await saveTo(refused);
  assert.equal(
    await waitForAlert("Failed to save PDF: ", from),
    "Failed to save PDF: the document is encrypted and cannot be edited",
  );
  assert.equal(existsSync(refused), false);

  await openPdf(fixtures.report, { expectPages: 1 });
  await page.getByRole("button", { name: "Add Text Box" }).click();
  from = app.alerts.length;
  const missing = join(work, "no-such-folder", "out.pdf");
  await saveTo(missing);
  assert.match(await waitForAlert("Failed to save PDF: ", from), /^Failed to save PDF: .+/);
  assert.equal(existsSync(join(work, "no-such-folder")), false);
});

// Each delete stores the whole list that is left; the last list sent must be the one kept. The
// stamps are logo-sized, so that each save takes a while to read and write.
test("five stamps deleted in one quick burst stay deleted after a reload, 10 rounds", async () => {
  const page = app.page;
  const stamp = (name, shade) => ({
    id: `burst-${name}`,
    name,
    imageDataUrl: `data:image/png;base64,${png(160, 160, (x, y) => [shade, (x * y) % 256, (x + y) % 256]).toString("base64")}`,
    createdAt: "2025-03-01T09:00:00.000Z",
  });
  const keeper = stamp("Keeper", 0);
  const burst = ["One", "Two", "Three", "Four", "Five"].map((name, i) => stamp(name, 40 * (i + 1)));
  const shown = page.locator('[data-part="saved-stamp"]');
  let saves = 0;
  page.on("response", (response) => {
    if (response.url().endsWith("/__ipc/save_setting")) saves += 1;
  });

  for (let round = 0; round < 10; round++) {
    await app.invoke("save_setting", { key: "pdfEditor_stamps", value: JSON.stringify([keeper, ...burst]) });
    await page.reload();
    await waitUntil(async () => (await shown.count()) === 6, async () => `round ${round}: ${await shown.count()} stamps shown, want 6`);

    // The five clicks in one go: each delete's save is sent before the one before has ended.
    const from = saves;
    await page.evaluate((names) => {
      for (const name of names) document.querySelector(`button[aria-label="Delete ${name}"]`).click();
    }, burst.map(({ name }) => name));
    await waitUntil(() => saves - from === 5, () => `round ${round}: ${saves - from} of the 5 saves answered`);
    assert.deepEqual(JSON.parse(await app.invoke("get_setting", { key: "pdfEditor_stamps" })), [keeper], `round ${round}`);

    await page.reload();
    await shown.filter({ hasText: "Keeper" }).waitFor();
    assert.equal(await shown.count(), 1, `round ${round}: a deleted stamp came back`);
  }
});
