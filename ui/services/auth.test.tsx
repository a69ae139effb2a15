import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, mockCommands } from "../test/commands";
import { AuthProvider, useAuth } from "./auth";

const account = { id: 5, email: "op@example.com", email_verified: true };
const wrapper = ({ children }: { children: ReactNode }) => <AuthProvider>{children}</AuthProvider>;

async function started() {
  const hook = renderHook(() => useAuth(), { wrapper });
  await waitFor(() => expect(hook.result.current.isLoading).toBe(false));
  return hook;
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("AuthProvider start-up check", () => {
  it("is loading until the check ends, then holds the reported account", async () => {
    const check = deferred<unknown>();
    mockCommands({ auth_check_session: () => check.promise });
    const { result } = renderHook(() => useAuth(), { wrapper });
    expect(result.current).toMatchObject({ user: null, isAuthenticated: false, isLoading: true, error: null });
    await act(async () => check.resolve(account));
    expect(result.current).toMatchObject({ user: account, isAuthenticated: true, isLoading: false });
  });

  it.each([
    ["no stored session", () => null, false],
    ["a backend failure", () => { throw "Database error: locked"; }, true],
  ])("ends signed out with nothing shown after %s", async (_label, check, logs) => {
    mockCommands({ auth_check_session: check });
    const { result } = await started();
    expect(result.current).toMatchObject({ user: null, isAuthenticated: false, isLoading: false, error: null });
    if (logs) expect(console.error).toHaveBeenCalledWith("Failed to check session:", "Database error: locked");
  });

  it("offers its members in order", async () => {
    mockCommands({ auth_check_session: null });
    const { result } = await started();
    expect(Object.keys(result.current)).toEqual([
      "user", "isAuthenticated", "isLoading", "error", "login", "register", "logout",
      "checkSession", "clearError", "forgotPassword", "resetPassword",
    ]);
  });

  it("refuses use outside the provider", () => {
    expect(() => renderHook(() => useAuth())).toThrow("useAuth must be used within an AuthProvider");
  });
});

describe("AuthProvider actions", () => {
  it("signs in, and a wrong password keeps the user, stores the text and fails on", async () => {
    const backend = mockCommands({ auth_check_session: null, auth_login: { user: account } });
    const { result } = await started();
    await act(() => result.current.login("op@example.com", "pw"));
    expect(result.current.user).toEqual(account);
    backend.fetchMock.mockImplementationOnce(async () => new Response('"Invalid credentials"', { status: 401 }));
    let failure: unknown;
    await act(() => result.current.login("op@example.com", "bad").catch((caught: unknown) => void (failure = caught)));
    expect(failure).toBe("Invalid credentials");
    expect(result.current).toMatchObject({ user: account, error: "Invalid credentials", isLoading: false });
    act(() => result.current.clearError());
    expect(result.current.error).toBeNull();
  });

  it("registers without signing in and yields the server's message", async () => {
    mockCommands({ auth_check_session: null, auth_register: "Check your inbox" });
    const { result } = await started();
    let message = "";
    await act(async () => void (message = await result.current.register("a@b.c", "pw")));
    expect(message).toBe("Check your inbox");
    expect(result.current).toMatchObject({ user: null, isLoading: false, error: null });
  });

  it.each([
    ["register", (auth: ReturnType<typeof useAuth>) => auth.register("a@b.c", "pw"), "auth_register"],
    ["forgotPassword", (auth: ReturnType<typeof useAuth>) => auth.forgotPassword("a@b.c"), "auth_forgot_password"],
    ["resetPassword", (auth: ReturnType<typeof useAuth>) => auth.resetPassword("123", "pw"), "auth_reset_password"],
  ])("%s stores the failure's text and fails on", async (_name, action, command) => {
    mockCommands({
      auth_check_session: null,
      [command]: () => {
        throw "Unable to connect to server: refused";
      },
    });
    const { result } = await started();
    let failure: unknown;
    await act(() => action(result.current).catch((caught: unknown) => void (failure = caught)));
    expect(failure).toBe("Unable to connect to server: refused");
    expect(result.current.error).toBe("Unable to connect to server: refused");
    expect(result.current.isLoading).toBe(false);
  });

  it("signs out even when the server cannot be reached", async () => {
    mockCommands({
      auth_check_session: account,
      auth_logout: () => {
        throw "Database error: gone";
      },
    });
    const { result } = await started();
    expect(result.current.isAuthenticated).toBe(true);
    await act(() => result.current.logout());
    expect(result.current.user).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Logout error:", "Database error: gone");
  });

  it("checkSession after rejected tokens, or a failed check, ends signed out", async () => {
    const backend = mockCommands({ auth_check_session: account });
    const { result } = await started();
    backend.fetchMock.mockImplementationOnce(async () => new Response("null", { status: 200 }));
    await act(() => result.current.checkSession());
    expect(result.current.user).toBeNull();
    backend.fetchMock.mockImplementationOnce(async () => new Response('"boom"', { status: 500 }));
    await act(() => result.current.checkSession());
    expect(result.current).toMatchObject({ user: null, isLoading: false, error: null });
    expect(console.error).toHaveBeenCalledWith("Session check error:", "boom");
  });
});
