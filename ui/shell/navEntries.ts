import { ChartColumn, Database, FilePen, Info, LayoutDashboard, Settings, Upload, type LucideIcon } from "lucide-react";

export interface NavEntry {
  route: string;
  icon: LucideIcon;
  label: string;
}

export const navEntries: readonly NavEntry[] = [
  { route: "/", icon: LayoutDashboard, label: "Dashboard" },
  { route: "/import", icon: Upload, label: "Import" },
  { route: "/database", icon: Database, label: "Database" },
  { route: "/pdf-editor", icon: FilePen, label: "PDF Editor" },
  { route: "/analytics", icon: ChartColumn, label: "Analytics" },
  { route: "/settings", icon: Settings, label: "Settings" },
  { route: "/about", icon: Info, label: "About" },
];

export const ANALYTICS_ROUTE = "/analytics";

// Routes match without regard to case, so the active mark does too. An entry is
// active at its route or below it; the Dashboard only at "/" itself.
export function isEntryActive(route: string, pathname: string): boolean {
  const path = pathname.toLowerCase();
  if (route === "/") return path === "/";
  return path === route || path.startsWith(route + "/");
}
