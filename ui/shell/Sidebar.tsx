import { useEffect, useState } from "react";
import { Link, useLocation } from "react-router";
import { Download, RefreshCw } from "lucide-react";
import { api } from "../client/api";
import { getVersion } from "../client/shell";
import { SETTINGS_CHANGED_EVENT, analyticsShownFromSetting, type SettingsChangedDetail } from "../client/settingsEvents";
import { mergeClasses } from "../kit/mergeClasses";
import { useAuth } from "../services/auth";
import { useSync, type SyncValue } from "../services/sync";
import { UpdateDialog, useUpdate } from "../services/update";
import { updateButtonText } from "../services/updateRules";
import { ANALYTICS_ROUTE, isEntryActive, navEntries } from "./navEntries";

// The sync-state hues are the palette's status roles: one hue in both themes, each readable on the sidebar.
const SYNC_ORANGE = "text-status-orange";
const SYNC_RED = "text-status-red";
const SYNC_GREEN = "text-status-green";

export type SyncLook = "dimmed" | "error" | "syncing" | "succeeded" | "plain";

export function syncLook(
  isAuthenticated: boolean,
  sync: Pick<SyncValue, "syncError" | "isSyncing" | "syncSucceeded">,
): SyncLook {
  if (!isAuthenticated) return "dimmed";
  if (sync.syncError) return "error";
  if (sync.isSyncing) return "syncing";
  if (sync.syncSucceeded) return "succeeded";
  return "plain";
}

function SyncIcon() {
  const { isAuthenticated } = useAuth();
  const sync = useSync();
  const look = syncLook(isAuthenticated, sync);
  const isTurning = isAuthenticated && sync.isSyncing;
  return (
    <RefreshCw
      data-testid="sync-icon"
      data-look={look}
      aria-hidden="true"
      className={mergeClasses(
        "h-4 w-4",
        look === "dimmed" && "text-muted-foreground opacity-50",
        look === "error" && SYNC_RED,
        look === "syncing" && SYNC_ORANGE,
        look === "succeeded" && SYNC_GREEN,
        isTurning && "animate-spin",
      )}
    />
  );
}

function UpdateButton() {
  const update = useUpdate();
  if (!update.updateAvailable || !update.updateInfo) return null;
  const text = updateButtonText(update.updateInfo, update);
  return (
    <div className="px-3 pb-2">
      <button
        type="button"
        onClick={() => update.setShowUpdateModal(true)}
        className="flex w-full items-center gap-2 rounded-md bg-primary/10 px-3 py-2 text-xs font-medium text-primary transition-colors hover:bg-primary/20"
      >
        <Download className="h-4 w-4" />
        {text}
      </button>
    </div>
  );
}

export function Sidebar() {
  const { pathname } = useLocation();
  const update = useUpdate();
  // Null until the shell has answered: a made-up "0.0.0" is never shown for the real version.
  const [version, setVersion] = useState<string | null>(null);
  const [isAnalyticsShown, setIsAnalyticsShown] = useState(true);

  useEffect(() => {
    let isCurrent = true;
    getVersion()
      .then((text) => {
        if (isCurrent) setVersion(text);
      })
      .catch(() => {
        if (isCurrent) setVersion("0.0.0");
      });
    api
      .getSetting("showAnalytics")
      .then((stored) => {
        if (isCurrent) setIsAnalyticsShown(analyticsShownFromSetting(stored));
      })
      .catch(() => {
        if (isCurrent) setIsAnalyticsShown(true);
      });
    return () => {
      isCurrent = false;
    };
  }, []);

  useEffect(() => {
    const onSettingsChanged = (event: Event) => {
      const detail = (event as CustomEvent<SettingsChangedDetail>).detail;
      if (detail?.key === "showAnalytics") setIsAnalyticsShown(detail.value === true || detail.value === "true");
    };
    window.addEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
    return () => window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettingsChanged);
  }, []);

  const entries = navEntries.filter((entry) => isAnalyticsShown || entry.route !== ANALYTICS_ROUTE);

  return (
    <aside className="flex h-full min-w-[180px] flex-col border-r border-border bg-sidebar-background">
      <div className="border-b border-border p-4">
        <h1 className="text-lg font-bold text-foreground">SBK Database</h1>
        <p className="text-xs text-muted-foreground">Fit-test record manager</p>
      </div>
      <nav className="flex-1 space-y-1 p-3">
        {entries.map(({ route, icon: Icon, label }) => {
          const isActive = isEntryActive(route, pathname);
          return (
            <Link
              key={route}
              to={route}
              aria-current={isActive ? "page" : undefined}
              className={mergeClasses(
                "flex items-center gap-3 rounded-md px-3 py-2 text-sm font-medium transition-colors",
                isActive
                  ? "bg-sidebar-accent text-sidebar-primary"
                  : "text-muted-foreground hover:bg-sidebar-accent hover:text-foreground",
              )}
            >
              <Icon className="h-5 w-5" />
              {label}
            </Link>
          );
        })}
      </nav>
      <UpdateButton />
      <div className="border-t border-border p-4">
        <div className="flex items-center justify-between">
          <span className="text-xs text-muted-foreground" data-testid="app-version">
            {version !== null && `v${version}`}
            {update.updateAvailable && (
              <span data-testid="update-hint" className="font-bold text-status-red">
                !
              </span>
            )}
          </span>
          <SyncIcon />
        </div>
      </div>
      <UpdateDialog open={update.showUpdateModal} onClose={() => update.setShowUpdateModal(false)} />
    </aside>
  );
}
