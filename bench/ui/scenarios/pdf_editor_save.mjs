// The PDF editor's Save on a 200-page document with three overlays: the time from the
// click to the written file (the page's marks around the save).
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { writePdfEditorFixtures } from "../../../tests/fixtures/pdf_editor_fixtures.mjs";
import { png } from "../../../tests/fixtures/png_image.mjs";
import { openPdf, saveTo } from "../../../tests/e2e/pdf_editor_steps.mjs";

export const name = "pdf_editor_save";

const PAGES = 200;

// A 300 × 120 image with some texture, so its PNG is not trivially small.
function imageDataUrl(seed) {
  const image = png(300, 120, (x, y) => [(x * seed) & 255, (y * 7) & 255, ((x ^ y) * 3) & 255]);
  return `data:image/png;base64,${image.toString("base64")}`;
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
  await openPdf(app, document, { expectPages: PAGES });
  await page.locator('[data-part="saved-stamp"]').first().click();
  await page.locator('[data-part="saved-signature"]').first().click();
  await page.getByRole("button", { name: "Add Text Box" }).click();

  let run = 0;
  await bench.measure(`save ${PAGES} pages with 3 overlays`, async () => {
    const target = join(app.workDir, `saved-${run++}.pdf`);
    await page.evaluate(() => performance.clearMarks());
    await saveTo(app, target);
    await page.waitForFunction(() => performance.getEntriesByName("pdf-editor-save-end").length > 0, null, {
      timeout: 120000,
    });
    if (!existsSync(target)) throw new Error(`${target} was not written`);
    return page.evaluate(
      () => performance.measure("save", "pdf-editor-save-start", "pdf-editor-save-end").duration,
    );
  });
}
