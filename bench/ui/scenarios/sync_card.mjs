// The sync card on the full store for a signed-in account: the frame in which its figures show
// (the session check, then get_sync_status counting every record), from the start of the
// navigation. The host is pointed at a stand-in server for this scenario only, with auto-sync
// off so that no load pushes the whole store; both are undone at the end.
import { startStandin } from "../../../tests/e2e/harness.mjs";

export const name = "sync_card";

const EMAIL = "bench@example.com";
const PASSWORD = "bench password";

export default async function (bench) {
  if (!process.env.SEALBOOK_STANDIN) {
    console.log("sync_card: this build has no sealbook-standin; skipped");
    return;
  }
  const { app } = bench;
  const standin = await startStandin();
  try {
    await standin.control("POST", "accounts", { email: EMAIL, password: PASSWORD });
    await app.restart({ server: standin.url });
    await app.invoke("set_sync_enabled", { enabled: false });
    await app.invoke("auth_login", { email: EMAIL, password: PASSWORD });
    await bench.measure("Settings page, sync card figures visible (signed in)", () =>
      bench.navigateUntil("/settings",
        () => document.querySelector('[data-testid="sync-tiles"]')?.textContent.includes("Total records")));
    const tiles = await app.page.getByTestId("sync-tiles").textContent();
    const total = Number(/(\d+)Total records/.exec(tiles ?? "")?.[1] ?? 0);
    if (total === 0) throw new Error(`the sync card counted no records: ${tiles}`);
  } finally {
    await app.invoke("auth_logout").catch(() => {});
    await app.invoke("set_sync_enabled", { enabled: true }).catch(() => {});
    await app.restart({ server: undefined });
    await standin.stop();
  }
}
