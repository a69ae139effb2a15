// UpdateProvider: the update flow's shared state. Three seconds after start it
// checks for a newer version (at most once an hour unless forced), sends the
// telemetry ping on the way, downloads a found update at once, and opens
// UpdateDialog once per version when the download has finished. A downloaded
// update and the dialog's showing are remembered in local storage; what the last
// check of this run came to is kept for the Settings page's Updates card.
//
//   none -> checking [checkForUpdates] -> downloading [download] -> downloaded
//   downloaded -> installing [installUpdate] -> restart

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Download, LoaderCircle, RefreshCw } from "lucide-react";
import { CloseButton } from "../kit/dialog";
import {
  checkUpdate,
  downloadUpdate,
  installUpdate as installThroughShell,
  restart,
  type UpdateHandle,
} from "../client/shell";
import { invoke } from "../client/transport";
import {
  CHECK_FAILED_TEXT,
  LAST_CHECK_KEY,
  PENDING_UPDATE_KEY,
  SHOWN_VERSION_KEY,
  START_DELAY_MS,
  infoFromHandle,
  parseStoredInfo,
  errorAtCheckStart,
  progressPercent,
  recentCheckMinutes,
  storedPendingVersion,
  type CheckOutcome,
  type UpdateInfo,
} from "./updateRules";

export type { UpdateInfo } from "./updateRules";

// The service's state members, in the order it offers them.
interface FlowState {
  updateAvailable: boolean;
  updateInfo: UpdateInfo | null;
  isChecking: boolean;
  isDownloading: boolean;
  downloadProgress: number;
  downloadComplete: boolean;
  error: string | null;
  showUpdateModal: boolean;
  lastCheck: CheckOutcome;
}

export interface UpdateValue extends FlowState {
  checkForUpdates: (force?: boolean) => Promise<void>;
  installUpdate: () => Promise<void>;
  dismissUpdate: () => void;
  setShowUpdateModal: (show: boolean) => void;
}

const UpdateContext = createContext<UpdateValue | null>(null);

const initialState: FlowState = {
  updateAvailable: false,
  updateInfo: null,
  isChecking: false,
  isDownloading: false,
  downloadProgress: 0,
  downloadComplete: false,
  error: null,
  showUpdateModal: false,
  lastCheck: "none",
};

// The stored downloaded update, read once when the service is made.
function restoredState(): FlowState {
  const stored = localStorage.getItem(PENDING_UPDATE_KEY);
  if (stored === null) return initialState;
  try {
    const info = parseStoredInfo(stored);
    return { ...initialState, updateInfo: info, updateAvailable: true, downloadComplete: true, downloadProgress: 100 };
  } catch (fault) {
    console.error("Failed to parse stored update info:", fault);
    localStorage.removeItem(PENDING_UPDATE_KEY);
    return initialState;
  }
}

// This run's handle and, once its download has been asked for, the id of its bytes.
interface HandleSlot {
  handle: UpdateHandle;
  bytes: Promise<number | null> | null;
}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<FlowState>(restoredState);
  const stateRef = useRef(state);
  stateRef.current = state;
  const slotRef = useRef<HandleSlot | null>(null);
  const isCheckingRef = useRef(false);

  const patch = useCallback((change: Partial<FlowState>) => setState((current) => ({ ...current, ...change })), []);

  const download = useCallback(
    (handle: UpdateHandle, info: UpdateInfo) => {
      patch({ isDownloading: true, downloadProgress: 0, downloadComplete: false });
      let received = 0;
      let total = 0;
      const bytes = downloadUpdate(handle, (event) => {
        if (event.event === "Started") {
          total = event.data.contentLength ?? 0;
          console.log(`Download started, size: ${total}`);
        } else if (event.event === "Progress") {
          received += event.data.chunkLength;
          if (total > 0) patch({ downloadProgress: progressPercent(received, total) });
        } else if (event.event === "Finished") {
          console.log("Download finished");
          localStorage.setItem(PENDING_UPDATE_KEY, JSON.stringify(info));
          const openDialog = localStorage.getItem(SHOWN_VERSION_KEY) !== info.version;
          if (openDialog) localStorage.setItem(SHOWN_VERSION_KEY, info.version);
          patch({
            downloadProgress: 100,
            isDownloading: false,
            downloadComplete: true,
            ...(openDialog ? { showUpdateModal: true } : {}),
          });
        }
      }).catch((failure: unknown) => {
        console.error("Download failed:", failure);
        patch({ error: "Failed to download update. Please try again later.", isDownloading: false, downloadComplete: false });
        return null;
      });
      slotRef.current = { handle, bytes };
    },
    [patch],
  );

  const checkForUpdates = useCallback(
    async (force = false) => {
      if (isCheckingRef.current) return;
      if (!force) {
        const minutes = recentCheckMinutes(localStorage.getItem(LAST_CHECK_KEY), Date.now());
        if (minutes !== null) {
          console.log(`Skipping update check - last check was ${minutes} minutes ago`);
          return;
        }
      }
      isCheckingRef.current = true;
      setState((current) => ({ ...current, isChecking: true, error: errorAtCheckStart(current.error, force) }));
      try {
        try {
          await invoke("send_telemetry_ping", {});
        } catch (failure) {
          console.debug("Telemetry ping failed (non-fatal):", failure);
        }
        const handle = await checkUpdate();
        localStorage.setItem(LAST_CHECK_KEY, String(Date.now()));
        if (handle) {
          const info = infoFromHandle(handle, new Date());
          if (storedPendingVersion(localStorage.getItem(PENDING_UPDATE_KEY)) === handle.version) {
            console.log(`Update v${handle.version} already downloaded, skipping download`);
            slotRef.current = { handle, bytes: null };
            patch({
              updateInfo: info,
              updateAvailable: true,
              downloadComplete: true,
              downloadProgress: 100,
              lastCheck: "updateFound",
              error: null,
            });
            return;
          }
          patch({
            updateInfo: info,
            updateAvailable: true,
            downloadComplete: false,
            downloadProgress: 0,
            lastCheck: "updateFound",
            error: null,
          });
          download(handle, info);
        } else {
          slotRef.current = null;
          localStorage.removeItem(PENDING_UPDATE_KEY);
          patch({
            updateAvailable: false,
            updateInfo: null,
            downloadComplete: false,
            downloadProgress: 0,
            lastCheck: "upToDate",
            error: null,
          });
        }
      } catch (failure) {
        console.error("Update check failed:", failure);
        patch({ lastCheck: "failed", ...(force ? { error: CHECK_FAILED_TEXT } : {}) });
      } finally {
        isCheckingRef.current = false;
        patch({ isChecking: false });
      }
    },
    [download, patch],
  );

  const installUpdate = useCallback(async () => {
    const slot = slotRef.current;
    const current = stateRef.current;
    if (!slot) {
      patch({
        error:
          current.updateInfo && current.downloadComplete
            ? "Please restart the app and try installing again."
            : "No update available to install",
      });
      return;
    }
    if (!current.downloadComplete) {
      patch({ error: "Update is still downloading. Please wait." });
      return;
    }
    localStorage.removeItem(PENDING_UPDATE_KEY);
    localStorage.removeItem(SHOWN_VERSION_KEY);
    try {
      const bytesRid = slot.bytes ? await slot.bytes : null;
      await installThroughShell(slot.handle.rid, bytesRid);
      await restart();
    } catch (failure) {
      console.error("Install failed:", failure);
      patch({ error: "Failed to install update. Please restart the app and try again." });
    }
  }, [patch]);

  useEffect(() => {
    const timer = setTimeout(() => void checkForUpdates(false), START_DELAY_MS);
    return () => clearTimeout(timer);
  }, [checkForUpdates]);

  const dismissUpdate = useCallback(() => patch({ showUpdateModal: false }), [patch]);
  const setShowUpdateModal = useCallback((show: boolean) => patch({ showUpdateModal: show }), [patch]);

  const value = useMemo<UpdateValue>(
    () => ({
      updateAvailable: state.updateAvailable,
      updateInfo: state.updateInfo,
      isChecking: state.isChecking,
      isDownloading: state.isDownloading,
      downloadProgress: state.downloadProgress,
      downloadComplete: state.downloadComplete,
      error: state.error,
      showUpdateModal: state.showUpdateModal,
      lastCheck: state.lastCheck,
      checkForUpdates,
      installUpdate,
      dismissUpdate,
      setShowUpdateModal,
    }),
    [state, checkForUpdates, installUpdate, dismissUpdate, setShowUpdateModal],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): UpdateValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("useUpdate must be used within an UpdateProvider");
  return value;
}

function releaseDate(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString();
}

// The dialog that offers a downloaded update. Closing it (backdrop, cross,
// "Later") dismisses the update and then tells the opener.
export function UpdateDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const update = useUpdate();
  const info = update.updateInfo;
  if (!open || !info) return null;
  const close = () => {
    update.dismissUpdate();
    onClose();
  };
  const isShowingProgress = update.isDownloading && !update.downloadComplete;
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center">
      <div data-part="update-backdrop" className="absolute inset-0 bg-black/60 backdrop-blur-sm" onClick={close} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        className="relative mx-4 w-full max-w-[32rem] rounded-lg border border-border bg-card shadow-2xl"
      >
        <div className="flex items-center justify-between border-b border-border p-4">
          <h2 id="update-dialog-title" className="text-lg font-semibold text-foreground">
            Update Available
          </h2>
          <CloseButton onClick={close} className="rounded-md p-1" iconClassName="h-5 w-5" />
        </div>
        <div className="space-y-4 p-4">
          <div className="flex items-center gap-3">
            <div className="rounded-full bg-primary/10 p-2">
              <Download className="h-6 w-6 text-primary" />
            </div>
            <div>
              <p className="font-medium text-foreground wrap-anywhere">Version {info.version}</p>
              <p className="text-sm text-muted-foreground">{releaseDate(info.date)}</p>
            </div>
          </div>
          <div>
            <h3 className="mb-2 text-sm font-medium text-muted-foreground">What's New</h3>
            <div className="max-h-[16rem] overflow-y-auto rounded-md bg-muted p-3">
              <p data-part="update-notes" className="whitespace-pre-wrap text-sm text-foreground wrap-anywhere">
                {info.notes}
              </p>
            </div>
          </div>
          {isShowingProgress && (
            <div className="space-y-1">
              <div className="flex justify-between text-sm">
                <span className="text-muted-foreground">Downloading...</span>
                <span className="text-foreground">{update.downloadProgress}%</span>
              </div>
              <div className="h-2 w-full overflow-hidden rounded-full bg-muted">
                <div
                  data-part="update-progress"
                  className="h-full bg-primary transition-all duration-300"
                  style={{ width: `${update.downloadProgress}%` }}
                />
              </div>
            </div>
          )}
          {update.error && (
            <div role="alert" className="rounded-md border border-red-500/20 bg-red-500/10 p-3 text-sm text-destructive-text wrap-anywhere">
              {update.error}
            </div>
          )}
        </div>
        <div className="flex justify-end gap-2 border-t border-border p-4">
          <button type="button" onClick={close} className="rounded-md px-4 py-2 text-sm text-foreground hover:bg-accent">
            Later
          </button>
          <button
            type="button"
            disabled={!update.downloadComplete}
            onClick={() => void update.installUpdate()}
            className="inline-flex items-center gap-2 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground hover:bg-primary/90 disabled:opacity-50"
          >
            {update.downloadComplete ? (
              <>
                <RefreshCw className="h-4 w-4" />
                Install & Restart
              </>
            ) : (
              <>
                <LoaderCircle className="h-4 w-4 animate-spin" />
                Downloading...
              </>
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
