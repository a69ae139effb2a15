import { basename } from "node:path";

// Steps on the PDF editor page shared by its browser test and bench/ui: open a file and save a
// copy through the scripted file dialogs of an app from harness.mjs.

// Opens `path` with "Open PDF"; with `expectPages`, waits until its name is shown and the first
// page is drawn. The name matters: the document shown before may also read "Page 1 of 1", and an
// overlay added before the new one has loaded is dropped with the old document.
export async function openPdf(app, path, { expectPages } = {}) {
  await app.addDialogAnswers([path]);
  await app.page.getByRole("button", { name: "Open PDF" }).click();
  if (expectPages) {
    await app.page.locator(`[title="${basename(path)}"]`).first().waitFor();
    await app.page.getByText(`Page 1 of ${expectPages}`).waitFor();
    await app.page.getByAltText("Page 1").waitFor();
  }
}

// Clicks Save with `path` as the answer of the save dialog.
export async function saveTo(app, path) {
  await app.addDialogAnswers([path]);
  await app.page.getByRole("button", { name: "Save", exact: true }).click();
}
