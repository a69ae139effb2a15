import { vi } from "vitest";

// A controllable "(prefers-color-scheme: dark)" for jsdom, which has none.
export function stubColorScheme(initiallyDark: boolean) {
  let isDark = initiallyDark;
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  vi.stubGlobal("matchMedia", (query: string) => ({
    get matches() {
      return isDark;
    },
    media: query,
    addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  }));
  return {
    listenerCount: () => listeners.size,
    set(dark: boolean) {
      isDark = dark;
      for (const listener of [...listeners]) listener({ matches: dark } as MediaQueryListEvent);
    },
  };
}
