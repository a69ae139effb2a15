// The PDF editor's Save on a 200-page document with three overlays: the time from the
// click to the written file (the page's marks around the save).
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { writePdfEditorFixtures } from "../../../tests/fixtures/pdf_editor_fixtures.mjs";

export const name = "pdf_editor_save";

const PAGES = 200;

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

// A 300 × 120 RGB image with some texture, so its PNG is not trivially small.
function imageDataUrl(seed) {
  const width = 300;
  const height = 120;
  const raw = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      raw.set([(x * seed) & 255, (y * 7) & 255, ((x ^ y) * 3) & 255], y * (1 + width * 3) + 1 + x * 3);
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString("base64")}`;
}

export default async function (bench) {
  const { app } = bench;
  const { report } = writePdfEditorFixtures(app.workDir);
  const document = join(app.workDir, `report-${PAGES}-pages.pdf`);
  if (!existsSync(document)) execFileSync("pdfunite", [...Array(PAGES).fill(report), document]);

  await app.invoke("save_setting", {
    key: "pdfEditor_stamps",
    value: JSON.stringify([{ id: "b1", name: "Bench stamp", imageDataUrl: imageDataUrl(3), createdAt: "" }]),
  });
  await app.invoke("save_setting", {
    key: "pdfEditor_signatures",
    value: JSON.stringify([{ id: "b2", name: "Bench signature", dataUrl: imageDataUrl(5), createdAt: "" }]),
  });
  await app.goto("/pdf-editor");
  const page = app.page;
  await app.addDialogAnswers([document]);
  await page.getByRole("button", { name: "Open PDF" }).click();
  await page.getByText(`Page 1 of ${PAGES}`).waitFor();
  await page.locator('[data-part="saved-stamp"]').first().click();
  await page.locator('[data-part="saved-signature"]').first().click();
  await page.getByRole("button", { name: "Add Text Box" }).click();

  let run = 0;
  await bench.measure(`save ${PAGES} pages with 3 overlays`, async () => {
    const target = join(app.workDir, `saved-${run++}.pdf`);
    await app.addDialogAnswers([target]);
    await page.evaluate(() => performance.clearMarks());
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.waitForFunction(() => performance.getEntriesByName("pdf-editor-save-end").length > 0, null, {
      timeout: 120000,
    });
    if (!existsSync(target)) throw new Error(`${target} was not written`);
    return page.evaluate(
      () => performance.measure("save", "pdf-editor-save-start", "pdf-editor-save-end").duration,
    );
  });
}
