import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../client/api";
import type { SyncStatus } from "../../client/types";
import { AuthProvider } from "../../services/auth";
import { SyncProvider } from "../../services/sync";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { AccountCard } from "./AccountCard";
import { SyncCard } from "./SyncCard";

const NOW = Date.UTC(2025, 2, 15, 12, 0, 0);
const account = { id: 7, email: "op@example.com", email_verified: true };
const held: SyncStatus = {
  enabled: true,
  last_sync_time: new Date(NOW - 5 * 60_000).toISOString(),
  pending_changes: 3,
  synced_count: 4,
  total_count: 7,
};

async function openCard(table: Record<string, Handler | unknown> = {}, user: unknown = account) {
  const backend = mockCommands({ auth_check_session: user, get_sync_status: held, ...table });
  render(
    <AuthProvider>
      <SyncCard />
    </AuthProvider>,
  );
  await screen.findByText("Multi-Device Sync");
  await act(async () => {});
  return backend;
}

const syncCalls = (backend: ReturnType<typeof mockCommands>) =>
  backend.calls.filter((call) => !call.name.startsWith("auth_")).map((call) => [call.name, call.args]);
const state = () => screen.queryByTestId("sync-state")?.textContent ?? null;
const lastSync = () => screen.getByTestId("last-sync").textContent;
const tiles = () => screen.getByTestId("sync-tiles").textContent;
const autoSync = () => screen.getByLabelText("Auto-sync on startup") as HTMLInputElement;
const banners = () => [...screen.queryAllByRole("alert"), ...screen.queryAllByRole("status")].map((b) => b.textContent);
const press = (name: string) => act(async () => void fireEvent.click(screen.getByText(name, { selector: "button" })));
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true, now: NOW });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe("reading the status", () => {
  it("signed out: the header alone, no command sent", async () => {
    const backend = await openCard({}, null);
    expect(screen.getByText("Keep your data synchronized across devices")).toBeInTheDocument();
    expect(screen.queryByText("Sync Now")).toBeNull();
    expect(screen.queryByTestId("spinner")).toBeNull();
    expect(syncCalls(backend)).toEqual([]);
  });

  it("the spinner while the session check and then the status read run, the status after", async () => {
    const session = deferred<unknown>();
    const read = deferred<unknown>();
    mockCommands({ auth_check_session: () => session.promise, get_sync_status: () => read.promise });
    render(
      <AuthProvider>
        <SyncCard />
      </AuthProvider>,
    );
    await act(async () => {});
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();
    await act(async () => session.resolve(account));
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();
    expect(screen.queryByText("Sync Now")).toBeNull();
    await act(async () => read.resolve(held));
    expect(screen.queryByTestId("spinner")).toBeNull();
    expect(state()).toBe("3 pending changes");
  });

  it("shows the held status", async () => {
    const backend = await openCard();
    expect(syncCalls(backend)).toEqual([["get_sync_status", {}]]);
    expect(state()).toBe("3 pending changes");
    expect(lastSync()).toBe("Last sync: 5 minutes ago");
    expect(tiles()).toBe("4Records synced7Total records");
    expect(autoSync().checked).toBe(true);
  });

  it.each([
    [{ pending_changes: 0, last_sync_time: null, enabled: false }, "Synced", "Last sync: Never", false],
    [{ pending_changes: 1 }, "1 pending changes", "Last sync: 5 minutes ago", true],
  ])("%j", async (fields, line, last, on) => {
    await openCard({ get_sync_status: { ...held, ...fields } });
    expect(state()).toBe(line);
    expect(lastSync()).toBe(last);
    expect(autoSync().checked).toBe(on);
  });

  it("a failure shows the fixed text, not the command's; no count line, Never, tiles 0, switch on", async () => {
    await openCard({ get_sync_status: () => { throw "Database error: locked"; } });
    expect(banners()).toEqual(["Failed to load sync status"]);
    expect(console.error).toHaveBeenCalledWith("Failed to load sync status:", "Database error: locked");
    expect(state()).toBeNull();
    expect(lastSync()).toBe("Last sync: Never");
    expect(tiles()).toBe("0Records synced0Total records");
    expect(autoSync().checked).toBe(true);
  });

  it("signing in while the card shows reads the status at once", async () => {
    const backend = mockCommands({ auth_check_session: null, auth_login: { user: account }, get_sync_status: held });
    render(
      <AuthProvider>
        <AccountCard />
        <SyncCard />
      </AuthProvider>,
    );
    await screen.findByText("Forgot password?");
    expect(syncCalls(backend)).toEqual([]);
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "op@example.com" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    await act(async () => void fireEvent.click(screen.getByText("Sign In", { selector: "button[type=submit]" })));
    await act(async () => {});
    expect(syncCalls(backend)).toEqual([["get_sync_status", {}]]);
    expect(state()).toBe("3 pending changes");
  });
});

// What the card shows follows the store at once: the service's sync after a sign-in, and a
// Clear (or any record write) made elsewhere on the page.
describe("the card follows the store", () => {
  const before: SyncStatus = { enabled: true, last_sync_time: null, pending_changes: 38, synced_count: 0, total_count: 38 };
  const after: SyncStatus = { enabled: true, last_sync_time: new Date(NOW).toISOString(), pending_changes: 0, synced_count: 37, total_count: 37 };

  it("after a sign-in, the status that the sign-in's own sync left", async () => {
    let current = before;
    const sync = deferred<SyncStatus>();
    mockCommands({
      auth_check_session: null,
      auth_login: { user: account },
      get_sync_status: () => current,
      sync_now: () => sync.promise,
    });
    render(
      <AuthProvider>
        <SyncProvider>
          <AccountCard />
          <SyncCard />
        </SyncProvider>
      </AuthProvider>,
    );
    await screen.findByText("Forgot password?");
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "op@example.com" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "secret" } });
    await act(async () => void fireEvent.click(screen.getByText("Sign In", { selector: "button[type=submit]" })));
    await waitFor(() => expect(state()).toBe("38 pending changes"));
    current = after;
    await act(async () => sync.resolve(after));
    await waitFor(() => expect(state()).toBe("Synced"));
    expect(lastSync()).toBe("Last sync: Just now");
    expect(tiles()).toBe("37Records synced37Total records");
    expect(screen.queryByRole("status", { name: "Loading" })).toBeNull();
  });

  it("after a Clear elsewhere on the page, the cleared store's status", async () => {
    let current = after;
    const backend = await openCard({
      get_sync_status: () => current,
      clear_database: () => {
        current = { ...after, synced_count: 0, total_count: 0 };
        return 37;
      },
    });
    expect(tiles()).toBe("37Records synced37Total records");
    await act(async () => void (await api.clearDatabase()));
    await waitFor(() => expect(tiles()).toBe("0Records synced0Total records"));
    expect(syncCalls(backend).map(([name]) => name)).toEqual(["get_sync_status", "clear_database", "get_sync_status"]);
  });

  it("its own Sync Now shows the answer and reads nothing more", async () => {
    const backend = await openCard({ sync_now: after });
    await press("Sync Now");
    await waitFor(() => expect(state()).toBe("Synced"));
    await wait(3_000);
    expect(syncCalls(backend).map(([name]) => name)).toEqual(["get_sync_status", "sync_now"]);
  });
});

describe("Sync Now", () => {
  it("replaces every figure, says so, and the banner goes 5 s later", async () => {
    const answer = deferred<SyncStatus>();
    const backend = await openCard({ sync_now: () => answer.promise });
    await press("Sync Now");
    expect(screen.getByText("Sync Now", { selector: "button" })).toBeDisabled();
    expect(autoSync()).toBeEnabled();
    await act(async () =>
      answer.resolve({ enabled: true, last_sync_time: new Date(NOW).toISOString(), pending_changes: 0, synced_count: 7, total_count: 7 }),
    );
    expect(syncCalls(backend).at(-1)).toEqual(["sync_now", {}]);
    expect(banners()).toEqual(["Sync completed successfully!"]);
    expect(state()).toBe("Synced");
    expect(lastSync()).toBe("Last sync: Just now");
    expect(tiles()).toBe("7Records synced7Total records");
    expect(screen.getByText("Sync Now", { selector: "button" })).toBeEnabled();
    await wait(4_900);
    expect(banners()).toHaveLength(1);
    await wait(100);
    expect(banners()).toEqual([]);
  });

  it("a failure shows the command's text unchanged and keeps the status", async () => {
    await openCard({ sync_now: () => { throw "Unable to connect to server. Please check your internet connection."; } });
    await press("Sync Now");
    expect(banners()).toEqual(["Unable to connect to server. Please check your internet connection."]);
    expect(console.error).toHaveBeenCalledWith("Failed to sync:", "Unable to connect to server. Please check your internet connection.");
    expect(tiles()).toBe("4Records synced7Total records");
  });
});

describe("the auto-sync switch", () => {
  it("off: sends it, says so and stays off", async () => {
    const backend = await openCard({ set_sync_enabled: null });
    await act(async () => void fireEvent.click(autoSync()));
    expect(syncCalls(backend).at(-1)).toEqual(["set_sync_enabled", { enabled: false }]);
    expect(banners()).toEqual(["Auto-sync disabled"]);
    expect(autoSync().checked).toBe(false);
    await act(async () => void fireEvent.click(autoSync()));
    expect(banners()).toEqual(["Auto-sync enabled"]);
    expect(autoSync().checked).toBe(true);
  });

  it("a failure shows the text and the switch returns", async () => {
    await openCard({ set_sync_enabled: () => { throw "Database error: disk full"; } });
    await act(async () => void fireEvent.click(autoSync()));
    expect(banners()).toEqual(["Database error: disk full"]);
    expect(console.error).toHaveBeenCalledWith("Failed to toggle auto-sync:", "Database error: disk full");
    expect(autoSync().checked).toBe(true);
  });

  it("an error and a success within 5 s close together, 5 s after the later", async () => {
    let fail = false;
    await openCard({
      set_sync_enabled: () => {
        if (fail) throw "Database error: busy";
        return null;
      },
    });
    await act(async () => void fireEvent.click(autoSync()));
    expect(banners()).toEqual(["Auto-sync disabled"]);
    await wait(3_000);
    fail = true;
    await act(async () => void fireEvent.click(autoSync()));
    expect(banners()).toEqual(["Database error: busy", "Auto-sync disabled"]);
    await wait(4_900);
    expect(banners()).toHaveLength(2);
    await wait(100);
    expect(banners()).toEqual([]);
  });
});
