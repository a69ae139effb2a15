// The cloud backup card on the full store, signed in to the stand-in vendor server: "Backup Now"
// from the click until the button is free again with its success banner shown (the backend
// builds the backup file of every record and uploads it), and a merge restore of that backup
// (every record a duplicate) from the click until "Restore Complete!". Timed from the test side,
// so each figure carries a few milliseconds of driver overhead. It runs on a copy of the store
// with its own test host: signing in and restoring change a store. Automatic sync is switched off
// there, so the start-up sync does not push the whole store first.
// Chromium here runs under the driver's network instrumentation, which hands every request body
// to the driver inside its events: the restore's body is the whole backup (about 160 MB for
// 100,000 records), so its click figure carries that copy, in the browser and in the driver,
// which no user pays. The same two commands sent from the page's own script show the browser's
// part; bench/window times the card in the program's own window, with no driver in between.
import { cpSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startApp, startStandin, tempDir } from "../../../tests/e2e/harness.mjs";

export const name = "cloud_backup";

const email = "bench@example.com";
const password = "a bench password";
const LONG = { timeout: 300_000 };

export default async function (bench) {
  if (!process.env.SEALBOOK_STANDIN) {
    console.log("cloud_backup: this build has no sealbook-standin; skipped");
    return;
  }
  const standin = await startStandin();
  const dataDir = join(tempDir("sealbook-bench-backup-"), "data");
  cpSync(bench.app.dataDir, dataDir, { recursive: true });
  const app = await startApp({ dataDir, server: standin.url });
  try {
    await standin.control("POST", "accounts", { email, password });
    await app.invoke("set_sync_enabled", { enabled: false });
    await app.invoke("auth_login", { email, password });
    await app.goto("/settings");
    const page = app.page;
    const card = page.getByTestId("cloud-backup");
    const backupNow = card.getByRole("button", { name: "Backup Now", exact: true });
    await backupNow.waitFor(LONG);
    const records = await app.invoke("get_record_count");

    await bench.measure(`Backup Now of ${records.toLocaleString("en-US")} records, click to banner`, async () => {
      const started = performance.now();
      await backupNow.click();
      await page.waitForFunction(() => {
        const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Backup Now");
        return button && !button.disabled && document.body.innerText.includes("Backup created successfully!");
      }, null, LONG);
      const ms = performance.now() - started;
      // Only the newest is kept, so the stand-in does not hold five copies of the store.
      const [, ...older] = await app.invoke("list_backups");
      for (const backup of older) await app.invoke("delete_backup", { backupId: backup.id });
      return ms;
    });

    const dialog = page.getByRole("dialog");
    await bench.measure(`merge restore of ${records.toLocaleString("en-US")} duplicates, click to complete`, async () => {
      await card.getByTestId("backup-entry").first().getByRole("button", { name: "Restore", exact: true }).click();
      const merge = dialog.getByRole("button", { name: "Merge Data", exact: true });
      await merge.waitFor(LONG);
      // Timed by the page's clock, from the click to the frame that shows the text: the driver
      // hears of the text only after it has taken in the request's copy of the whole backup.
      const started = await page.evaluate(`(() => {
        const dialog = document.querySelector('[role="dialog"]');
        window.restoreShown = undefined;
        const watch = new MutationObserver(() => {
          if (!dialog.textContent.includes("Restore Complete!")) return;
          watch.disconnect();
          requestAnimationFrame(() => { window.restoreShown = performance.now(); });
        });
        watch.observe(dialog, { subtree: true, childList: true, characterData: true });
        const merge = [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === "Merge Data");
        const at = performance.now();
        merge.click();
        return at;
      })()`);
      // A function, not a string: a string predicate is polled through eval, which the page's
      // content security policy forbids once its first look finds nothing.
      const shown = await page.waitForFunction(() => window.restoreShown, null, LONG);
      const ms = (await shown.jsonValue()) - started;
      await dialog.getByRole("button", { name: "Done", exact: true }).click();
      await dialog.waitFor({ state: "detached", ...LONG });
      return ms;
    });

    // The same commands sent straight to the host, no page: what a click waits for beyond them
    // is the page's. They come after the clicks, as they change the backups the card lists.
    // Answers stay text, as the page's restore passes the download on.
    const direct = async (command, body) => {
      const response = await fetch(`${app.url}/__ipc/${encodeURIComponent(command)}`, {
        method: "POST", body,
        headers: { Origin: app.url, "Content-Type": "application/json", "X-Sealbook-Token": app.token } });
      const text = await response.text();
      if (response.status !== 200) throw new Error(`${command}: ${text.slice(0, 200)}`);
      return text;
    };
    await bench.measure(`upload_backup of ${records.toLocaleString("en-US")} records through the host, no page`, async () => {
      const started = performance.now();
      await direct("upload_backup", JSON.stringify({ backupType: "manual" }));
      const ms = performance.now() - started;
      const [, ...older] = await app.invoke("list_backups");
      for (const backup of older) await app.invoke("delete_backup", { backupId: backup.id });
      return ms;
    });

    // Download and merge restore without the page, the text carried by the bench instead.
    await bench.measure(`download_backup + restore_backup of ${records.toLocaleString("en-US")} duplicates through the host, no page`, async () => {
      const [newest] = await app.invoke("list_backups");
      const started = performance.now();
      const backupJson = await direct("download_backup", JSON.stringify({ backupId: newest.id }));
      await direct("restore_backup", `{"backupJson":${backupJson},"merge":true}`);
      return performance.now() - started;
    });

    // The same two calls from the page's script through the browser, no component between.
    const channel = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "page_channel.js"), "utf8");
    await bench.measure(`download_backup + restore_backup of ${records.toLocaleString("en-US")} duplicates from the page's script`, async () => {
      const [newest] = await app.invoke("list_backups");
      // An expression, not a function: the page's content security policy forbids eval.
      return page.evaluate(`(${channel}).restoreFromScript(${Number(newest.id)})`);
    });
  } finally {
    await app.close();
    await standin.stop();
  }
}
