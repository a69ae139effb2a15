// The interface's folders are layers: pages on top, then shell, then services,
// then client and kit. A module may import its own layer or a lower one, never
// a higher one; only the routes table in the shell names the pages. A page
// imports no other page (what two pages share lives in the kit or the client),
// and only tests import the test helpers of ui/test.

import ts from "typescript";
import { describe, expect, it } from "vitest";

// The layers each layer must not import.
const MAY_NOT_IMPORT: Record<string, readonly string[]> = {
  shell: ["pages"],
  services: ["pages", "shell"],
  client: ["pages", "shell", "services"],
  kit: ["pages", "shell", "services"],
};

// The routes table has to import the pages it shows.
const ALLOWED: readonly { from: string; to: string }[] = [{ from: "shell/AppRoutes.tsx", to: "pages" }];

// A relative specifier joined onto the importing file's folder; paths are
// relative to ui/, "/"-separated. Undefined for packages and for paths that
// leave ui/.
function resolveSpecifier(importer: string, specifier: string): string | undefined {
  if (!specifier.startsWith("./") && !specifier.startsWith("../")) return undefined;
  const parts = importer.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") {
      if (parts.length === 0) return undefined;
      parts.pop();
    } else if (part !== "." && part !== "") {
      parts.push(part);
    }
  }
  return parts.join("/");
}

// Every specifier a module names: static imports and re-exports, type-only
// ones included, and dynamic imports of a literal path. Comments and other
// strings are not imports.
function importedPaths(source: string): string[] {
  return ts.preProcessFile(source, true, true).importedFiles.map((file) => file.fileName);
}

const isTestModule = (path: string) => path.startsWith("test/") || /\.test\.tsx?$/.test(path);

// The page a module of pages/ belongs to ("pages/database"); undefined elsewhere.
const pageOf = (path: string) => (path.startsWith("pages/") ? path.split("/").slice(0, 2).join("/") : undefined);

function breaches(importer: string, target: string): boolean {
  const layer = target.split("/")[0];
  if (layer === "test") return !isTestModule(importer);
  const page = pageOf(importer);
  if (page !== undefined && layer === "pages") return pageOf(target) !== page;
  const forbidden = MAY_NOT_IMPORT[importer.split("/")[0]] ?? [];
  if (!forbidden.includes(layer)) return false;
  return !ALLOWED.some((allowed) => allowed.from === importer && allowed.to === layer);
}

// One line per import that breaks the layers, "importer -> imported".
function layerBreaches(files: Record<string, string>): string[] {
  const found: string[] = [];
  for (const [importer, source] of Object.entries(files)) {
    for (const specifier of importedPaths(source)) {
      const target = resolveSpecifier(importer, specifier);
      if (target !== undefined && breaches(importer, target)) found.push(`${importer} -> ${target}`);
    }
  }
  return found.sort();
}

// Every module of the interface, keyed by its path below ui/.
function interfaceModules(): Record<string, string> {
  const found = import.meta.glob<string>(["../*/**/*.{ts,tsx}", "!../node_modules/**", "!../dist/**"], {
    query: "?raw",
    import: "default",
    eager: true,
  });
  return Object.fromEntries(Object.entries(found).map(([path, source]) => [path.replace(/^\.\.\//, ""), source]));
}

describe("layer check", () => {
  it.each([
    ["services/a.ts", 'import { x } from "../pages/settings/rules";', ["services/a.ts -> pages/settings/rules"]],
    ["services/a.ts", 'import type { X } from "../shell/App";', ["services/a.ts -> shell/App"]],
    ["services/a.ts", 'export { x } from "../shell/navEntries";', ["services/a.ts -> shell/navEntries"]],
    ["services/a.ts", 'const page = import("../pages/import/ImportPage");', ["services/a.ts -> pages/import/ImportPage"]],
    ["services/a.ts", 'import "../pages/side";', ["services/a.ts -> pages/side"]],
    ["client/deep/a.ts", 'import { x } from "../../pages/a";', ["client/deep/a.ts -> pages/a"]],
    ["kit/a.tsx", 'import { useAuth } from "../services/auth";', ["kit/a.tsx -> services/auth"]],
    ["client/a.ts", 'import { x } from "./../shell/../pages/a";', ["client/a.ts -> pages/a"]],
    ["shell/Sidebar.tsx", 'import { x } from "../pages/settings/rules";', ["shell/Sidebar.tsx -> pages/settings/rules"]],
    ["shell/AppRoutes.tsx", 'import { A } from "../pages/about/AboutPage";\nimport("../pages/import/ImportPage");', []],
    ["shell/AppRoutes.tsx", 'import { x } from "./routes";', []],
    ["services/a.ts", 'import { api } from "../client/api";\nimport { Progress } from "../kit/progress";', []],
    ["shell/a.tsx", 'import { useSync } from "../services/sync";', []],
    ["pages/x/a.tsx", 'import { useAuth } from "../../services/auth";\nimport { App } from "../../shell/App";', []],
    ["kit/a.tsx", 'import { api } from "../client/api";\nimport { x } from "./pages";', []],
    ["services/a.ts", '// see "../pages/settings/rules"\nconst text = "../shell/App";', []],
    ["services/a.ts", 'import { useState } from "react";', []],
    // Pages: each its own, whatever the depth.
    ["pages/dashboard/DashboardPage.tsx", 'import { ChartCard } from "../analytics/cards";', ["pages/dashboard/DashboardPage.tsx -> pages/analytics/cards"]],
    ["pages/dashboard/DashboardPage.tsx", 'const charts = () => import("../analytics/charts");', ["pages/dashboard/DashboardPage.tsx -> pages/analytics/charts"]],
    ["pages/a/deep/b.tsx", 'import type { T } from "../../b/types";', ["pages/a/deep/b.tsx -> pages/b/types"]],
    ["pages/a/b.test.tsx", 'vi.mock("../b/c");\nimport { c } from "../b/c";', ["pages/a/b.test.tsx -> pages/b/c"]],
    ["pages/analytics/AnalyticsPage.tsx", 'import { x } from "./DueDateOverview";\nimport { y } from "../../kit/charts/cards";', []],
    ["pages/pdf-editor/deep/a.ts", 'import type { T } from "../types";\nimport { u } from "../../pdf-editor/geometry";', []],
    ["pages/databasex/a.ts", 'import { x } from "../database/rules";', ["pages/databasex/a.ts -> pages/database/rules"]],
    // The test helpers: tests only.
    ["kit/a.tsx", 'import { records } from "../test/records";', ["kit/a.tsx -> test/records"]],
    ["pages/x/a.tsx", 'import { commands } from "../../test/commands";', ["pages/x/a.tsx -> test/commands"]],
    ["pages/x/a.ts", 'import "../../test/setup";', ["pages/x/a.ts -> test/setup"]],
    ["pages/x/a.test.tsx", 'import { commands } from "../../test/commands";', []],
    ["client/api.test.ts", 'import { commands } from "../test/commands";', []],
    ["test/setup.ts", 'import { records } from "./records";\nimport { api } from "../client/api";', []],
  ])("%s: %j", (importer, source, expected) => {
    expect(layerBreaches({ [importer]: source })).toEqual(expected);
  });
});

describe("interface layers", () => {
  const modules = interfaceModules();

  it("finds the modules of every layer", () => {
    const layers = new Set(Object.keys(modules).map((path) => path.split("/")[0]));
    for (const layer of ["pages", "shell", "services", "client", "kit"]) expect(layers).toContain(layer);
    // The routes table's lazy pages are seen, so dynamic imports are read.
    const routes = importedPaths(modules["shell/AppRoutes.tsx"]).map((path) => resolveSpecifier("shell/AppRoutes.tsx", path));
    expect(routes).toContain("pages/import/ImportPage");
  });

  it("no module imports from a layer above its own, from another page or, outside the tests, from ui/test", () => {
    expect(layerBreaches(modules)).toEqual([]);
  });
});
