// The self-update of a 4 MiB package served on loopback: the time from the Settings page's
// forced check to the dialog's "Install & Restart" (check, download, signature check, dialog).
// A test host of its own, pointed at a node server on 127.0.0.1 and a key made for this run.
import { startApp, tempDir } from "../../../tests/e2e/harness.mjs";
import { manifestFor, servePackage, startUpdateServer, writeUpdatePackage } from "../../../tests/fixtures/update_fixtures.mjs";

export const name = "update";

const LIBRARY_BYTES = 4 << 20;

// Clicks "Check for Updates" and resolves with the milliseconds until the dialog's install
// button is enabled, both read inside the page.
function timeCheckToReady(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const buttons = (scope) => [...document.querySelectorAll(`${scope} button`)];
    const check = buttons("main").find((b) => b.textContent.trim() === "Check for Updates" && !b.disabled);
    if (!check) return reject(new Error("no enabled Check for Updates button"));
    const started = performance.now();
    check.click();
    const frame = () => {
      if (buttons("[role=dialog]").some((b) => b.textContent.includes("Install & Restart") && !b.disabled)) {
        return resolve(performance.now() - started);
      }
      if (performance.now() - started > 60_000) return reject(new Error("no ready dialog within 60 s"));
      requestAnimationFrame(frame);
    };
    frame();
  }));
}

export default async function (bench) {
  const pkg = writeUpdatePackage(tempDir("sealbook-bench-update-"), { libraryBytes: LIBRARY_BYTES });
  const server = await startUpdateServer({ manifest: manifestFor(pkg.signature), serve: servePackage(pkg.bytes) });
  const app = await startApp({ server: server.url, hostArgs: ["--updater-pubkey", pkg.pubkey] });
  try {
    await app.goto("/settings");
    const page = app.page;
    const dialog = page.getByRole("dialog");
    // The check 3 s after the start downloads once; the dialog then opens by itself.
    await dialog.getByRole("button", { name: "Install & Restart" }).waitFor({ timeout: 60_000 });
    await bench.measure(`update of ${(pkg.bytes.length / 2 ** 20).toFixed(1)} MiB, forced check to dialog ready`,
      async () => {
        // Forget the downloaded update and the dialog's showing, so the check downloads again
        // and the dialog opens again.
        await dialog.getByRole("button", { name: "Later" }).click();
        await dialog.waitFor({ state: "detached" });
        await page.evaluate(() => {
          localStorage.removeItem("sbk_pending_update");
          localStorage.removeItem("sbk_update_shown_version");
        });
        return timeCheckToReady(page);
      });
  } finally {
    await app.close();
    await server.close();
  }
}
