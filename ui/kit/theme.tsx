// ThemeProvider decides which palette applies, by the one attribute
// `data-theme` on the document's root. It shows nothing until the stored
// choice has been read, so the page never flashes the wrong palette.

import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { api } from "../client/api";

export type Theme = "dark" | "light" | "system";
export type ResolvedTheme = "dark" | "light";

export const THEMES: readonly Theme[] = ["dark", "light", "system"];
export const THEME_SETTING_KEY = "theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

export interface ThemeValue {
  theme: Theme;
  resolvedTheme: ResolvedTheme;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(theme: Theme): ResolvedTheme {
  if (theme === "system") return systemPrefersDark() ? "dark" : "light";
  return theme;
}

function isTheme(value: unknown): value is Theme {
  return typeof value === "string" && (THEMES as readonly string[]).includes(value);
}

export function ThemeProvider({
  defaultTheme,
  children,
}: {
  defaultTheme: Theme;
  children: ReactNode;
}) {
  const [theme, setThemeState] = useState<Theme>(defaultTheme);
  const [resolvedTheme, setResolvedTheme] = useState<ResolvedTheme>(() => resolveTheme(defaultTheme));
  const [isLoaded, setIsLoaded] = useState(false);

  const apply = useCallback((value: Theme) => {
    const resolved = resolveTheme(value);
    document.documentElement.setAttribute("data-theme", resolved);
    setResolvedTheme(resolved);
  }, []);

  useEffect(() => {
    let isCurrent = true;
    api
      .getSetting(THEME_SETTING_KEY)
      .then((stored) => {
        if (!isCurrent) return;
        // A stored text that is not exactly one of the three leaves it unchanged
        // in the store and applies the default.
        const chosen = isTheme(stored) ? stored : defaultTheme;
        setThemeState(chosen);
        apply(chosen);
      })
      .catch((error: unknown) => {
        if (!isCurrent) return;
        console.error("Failed to load theme:", error);
        apply(defaultTheme);
      })
      .finally(() => {
        if (isCurrent) setIsLoaded(true);
      });
    return () => {
      isCurrent = false;
    };
  }, [apply, defaultTheme]);

  // "system" follows the operating system live, and only while it is chosen.
  useEffect(() => {
    if (!isLoaded || theme !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = (event: MediaQueryListEvent) => {
      const resolved: ResolvedTheme = event.matches ? "dark" : "light";
      document.documentElement.setAttribute("data-theme", resolved);
      setResolvedTheme(resolved);
    };
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [isLoaded, theme]);

  const setTheme = useCallback(
    (value: Theme) => {
      setThemeState(value);
      apply(value);
      api.saveSetting(THEME_SETTING_KEY, value).catch((error: unknown) => {
        console.error("Failed to save theme:", error);
      });
    },
    [apply],
  );

  if (!isLoaded) return null;
  return (
    <ThemeContext.Provider value={{ theme, resolvedTheme, setTheme }}>{children}</ThemeContext.Provider>
  );
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within a ThemeProvider");
  return value;
}
