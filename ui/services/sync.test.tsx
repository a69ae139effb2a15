import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncStatus } from "../client/api";
import { deferred, mockCommands, type Handler } from "../test/commands";
import { AuthProvider, useAuth } from "./auth";
import { SyncProvider, useSync } from "./sync";

const account = { id: 5, email: "op@example.com", email_verified: true };

function status(enabled: boolean, last: string | null = null): SyncStatus {
  return { enabled, last_sync_time: last, pending_changes: 0, synced_count: 3, total_count: 3 };
}

const wrapper = ({ children }: { children: ReactNode }) => (
  <AuthProvider>
    <SyncProvider>{children}</SyncProvider>
  </AuthProvider>
);

function startWith(table: Record<string, Handler | unknown>) {
  const backend = mockCommands(table);
  const hook = renderHook(() => ({ auth: useAuth(), sync: useSync() }), { wrapper });
  return { backend, ...hook };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

describe("SyncProvider automatic sync", () => {
  it("started signed out: completes at once and calls nothing", async () => {
    const { backend, result } = startWith({ auth_check_session: null });
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
    expect(backend.names()).toEqual(["auth_check_session"]);
    expect(result.current.sync).toMatchObject({ isSyncing: false, syncSucceeded: false, syncError: null });
  });

  it("waits for the session check before doing anything", async () => {
    const check = deferred<unknown>();
    const { backend, result } = startWith({ auth_check_session: () => check.promise, get_sync_status: status(false) });
    await act(async () => {});
    expect(result.current.sync.syncCompleted).toBe(false);
    expect(backend.names()).toEqual(["auth_check_session"]);
    await act(async () => check.resolve(account));
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
  });

  it("signed in with sync off: reads the status, does not sync, counts as success", async () => {
    const { backend, result } = startWith({ auth_check_session: account, get_sync_status: status(false, "2026-01-01T00:00:00Z") });
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
    expect(backend.names()).toEqual(["auth_check_session", "get_sync_status"]);
    expect(result.current.sync).toMatchObject({
      syncSucceeded: true,
      syncError: null,
      lastSyncTime: "2026-01-01T00:00:00Z",
      syncStatus: status(false, "2026-01-01T00:00:00Z"),
    });
  });

  it("signed in with sync on: syncs once and keeps the new status", async () => {
    const sync = deferred<unknown>();
    const { backend, result } = startWith({
      auth_check_session: account,
      get_sync_status: status(true),
      sync_now: () => sync.promise,
    });
    await waitFor(() => expect(result.current.sync.isSyncing).toBe(true));
    await act(async () => sync.resolve(status(true, "2026-02-02T00:00:00Z")));
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
    expect(backend.names()).toEqual(["auth_check_session", "get_sync_status", "sync_now"]);
    expect(result.current.sync).toMatchObject({ isSyncing: false, syncSucceeded: true, lastSyncTime: "2026-02-02T00:00:00Z" });
    expect(console.log).toHaveBeenCalledWith("Auto-sync: Starting sync...");
    expect(console.log).toHaveBeenCalledWith("Auto-sync: Completed successfully");
  });

  it.each([
    ["sync_now fails with a text", { get_sync_status: status(true), sync_now: () => { throw "Unable to connect to server. Please check your internet connection."; } },
      "Unable to connect to server. Please check your internet connection."],
    ["the status read fails", { get_sync_status: () => { throw "Not logged in"; } }, "Not logged in"],
  ])("when %s: the error is kept, success is false, the turn is over", async (_label, table, text) => {
    const { result } = startWith({ auth_check_session: account, ...table });
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
    expect(result.current.sync).toMatchObject({ syncError: text, syncSucceeded: false, isSyncing: false });
    expect(console.error).toHaveBeenCalledWith("Auto-sync failed:", text);
  });

  it("runs again for a user who signs in later", async () => {
    const { backend, result } = startWith({
      auth_check_session: null,
      auth_login: { user: account },
      get_sync_status: status(true),
      sync_now: status(true, "2026-03-03T00:00:00Z"),
    });
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
    await act(() => result.current.auth.login("op@example.com", "pw"));
    await waitFor(() => expect(result.current.sync.syncSucceeded).toBe(true));
    expect(backend.names()).toEqual(["auth_check_session", "auth_login", "get_sync_status", "sync_now"]);
  });
});

describe("SyncProvider.syncNow", () => {
  it("does nothing with nobody signed in", async () => {
    const { backend, result } = startWith({ auth_check_session: null });
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
    const before = result.current.sync;
    await act(() => result.current.sync.syncNow());
    expect(backend.names()).toEqual(["auth_check_session"]);
    expect(result.current.sync).toMatchObject({ isSyncing: before.isSyncing, syncError: null, syncStatus: null });
  });

  it("stores the failure's text, fails on, and leaves the automatic flags alone", async () => {
    const { backend, result } = startWith({ auth_check_session: account, get_sync_status: status(false) });
    await waitFor(() => expect(result.current.sync.syncCompleted).toBe(true));
    backend.fetchMock.mockImplementationOnce(async () => new Response('"Pull failed"', { status: 500 }));
    let failure: unknown;
    await act(() => result.current.sync.syncNow().catch((caught: unknown) => void (failure = caught)));
    expect(failure).toBe("Pull failed");
    expect(result.current.sync).toMatchObject({ syncError: "Pull failed", isSyncing: false, syncSucceeded: true, syncCompleted: true });
    expect(console.error).toHaveBeenCalledWith("Sync failed:", "Pull failed");
    act(() => result.current.sync.clearError());
    expect(result.current.sync.syncError).toBeNull();
  });

  it("refuses use outside the provider", () => {
    expect(() => renderHook(() => useSync())).toThrow("useSync must be used within a SyncProvider");
  });
});
