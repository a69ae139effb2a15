import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, mockCommands } from "../test/commands";
import { stubColorScheme } from "../test/media";
import { ThemeProvider, useTheme } from "./theme";

const wrapper = ({ children }: { children: ReactNode }) => <ThemeProvider defaultTheme="dark">{children}</ThemeProvider>;
const dataTheme = () => document.documentElement.getAttribute("data-theme");

beforeEach(() => {
  document.documentElement.removeAttribute("data-theme");
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("ThemeProvider", () => {
  it("shows nothing until the stored theme has been read", async () => {
    const stored = deferred<unknown>();
    mockCommands({ get_setting: () => stored.promise });
    render(<ThemeProvider defaultTheme="dark">page</ThemeProvider>);
    expect(screen.queryByText("page")).toBeNull();
    expect(dataTheme()).toBeNull();
    await act(async () => stored.resolve("light"));
    expect(screen.getByText("page")).toBeInTheDocument();
    expect(dataTheme()).toBe("light");
  });

  it.each([
    ["nothing stored", null, "dark", "dark"],
    ["light", "light", "light", "light"],
    ["dark", "dark", "dark", "dark"],
    ["a value in other letter case", "Light", "dark", "dark"],
    ["an unknown value", "blue", "dark", "dark"],
  ])("with %s applies %s", async (_label, stored, theme, resolved) => {
    const backend = mockCommands({ get_setting: stored });
    const { result } = renderHook(() => useTheme(), { wrapper });
    await waitFor(() => expect(result.current).toBeTruthy());
    expect(backend.calls[0].args).toEqual({ key: "theme" });
    expect(result.current.theme).toBe(theme);
    expect(result.current.resolvedTheme).toBe(resolved);
    expect(dataTheme()).toBe(resolved);
  });

  it("a failed read applies the default and logs", async () => {
    mockCommands({ get_setting: () => { throw "Database error: x"; } });
    const { result } = renderHook(() => useTheme(), { wrapper });
    await waitFor(() => expect(result.current).toBeTruthy());
    expect(dataTheme()).toBe("dark");
    expect(console.error).toHaveBeenCalledWith("Failed to load theme:", "Database error: x");
  });

  it("system follows the colour scheme live, and stops when another theme is chosen", async () => {
    const scheme = stubColorScheme(false);
    mockCommands({ get_setting: "system", save_setting: null });
    const { result } = renderHook(() => useTheme(), { wrapper });
    await waitFor(() => expect(result.current).toBeTruthy());
    expect(dataTheme()).toBe("light");
    act(() => scheme.set(true));
    expect(dataTheme()).toBe("dark");
    expect(result.current.resolvedTheme).toBe("dark");
    act(() => result.current.setTheme("light"));
    expect(scheme.listenerCount()).toBe(0);
    act(() => scheme.set(false));
    act(() => scheme.set(true));
    expect(dataTheme()).toBe("light");
  });

  it("setTheme applies at once and stores; a failed save keeps it on for this run", async () => {
    const backend = mockCommands({ get_setting: null, save_setting: () => { throw "Database error: ro"; } });
    const { result } = renderHook(() => useTheme(), { wrapper });
    await waitFor(() => expect(result.current).toBeTruthy());
    await act(async () => result.current.setTheme("light"));
    expect(dataTheme()).toBe("light");
    expect(result.current.theme).toBe("light");
    expect(backend.calls.at(-1)).toMatchObject({ name: "save_setting", args: { key: "theme", value: "light" } });
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to save theme:", "Database error: ro"));
    expect(dataTheme()).toBe("light");
  });

  it("refuses use outside the provider", () => {
    expect(() => renderHook(() => useTheme())).toThrow("useTheme must be used within a ThemeProvider");
  });
});
