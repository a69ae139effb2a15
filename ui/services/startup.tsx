// The start-up services and their notices. AutoScanProvider imports the
// report PDFs of the auto-scan folder once per start (signed in or not); it
// never starts the folder watcher. The notices share one fixed column at the
// bottom right, the scan notice above the backup notice, so neither covers
// the other.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { FolderOpen, X, type LucideIcon } from "lucide-react";
import { api } from "../client/api";
import { newRecordCount, readStartupScanSettings, scanNoticeMessage } from "./startupScan";

export const NOTICE_MILLISECONDS = 8000;

// Closes a notice 8 s after it appears; a new notice restarts the time.
function useNotice<T>() {
  const [notice, setNotice] = useState<T | null>(null);
  useEffect(() => {
    if (notice === null) return;
    const timer = window.setTimeout(() => setNotice(null), NOTICE_MILLISECONDS);
    return () => window.clearTimeout(timer);
  }, [notice]);
  const dismiss = useCallback(() => setNotice(null), []);
  return [notice, setNotice, dismiss] as const;
}

export function NoticeCard({
  icon: Icon,
  tone,
  title,
  message,
  onClose,
}: {
  icon: LucideIcon;
  // Colour classes of the symbol and its tinted badge.
  tone: { icon: string; badge: string };
  title: string;
  message: string;
  onClose: () => void;
}) {
  return (
    <div
      role="status"
      className="pointer-events-auto w-full animate-slide-in-bottom rounded-lg border border-border bg-card p-4 text-card-foreground shadow-lg"
    >
      <div className="flex gap-3">
        <div className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-full ${tone.badge}`}>
          <Icon aria-hidden="true" className={`h-5 w-5 ${tone.icon}`} />
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex items-start justify-between gap-2">
            <div className="text-sm font-medium">{title}</div>
            <button
              type="button"
              aria-label="Close"
              onClick={onClose}
              className="rounded-sm p-0.5 text-muted-foreground hover:bg-accent"
            >
              <X aria-hidden="true" className="h-4 w-4" />
            </button>
          </div>
          <div className="break-words text-sm text-muted-foreground">{message}</div>
        </div>
      </div>
    </div>
  );
}

const GREEN = { icon: "text-[oklch(72.3%_0.219_149.579)]", badge: "bg-[oklch(72.3%_0.219_149.579)]/10" };

export function ScanNotice({ count, onClose }: { count: number; onClose: () => void }) {
  return (
    <NoticeCard icon={FolderOpen} tone={GREEN} title="Auto-Scan Complete" message={scanNoticeMessage(count)} onClose={onClose} />
  );
}

// The place in the notice column that the backup notice renders into (through
// a portal), below the scan notice. Null until the column is mounted.
const BackupNoticeSlot = createContext<HTMLElement | null>(null);
export const useBackupNoticeSlot = () => useContext(BackupNoticeSlot);

function NoticeColumn({ scanNotice, onBackupSlot }: { scanNotice: ReactNode; onBackupSlot: (slot: HTMLElement | null) => void }) {
  return (
    <div
      data-testid="notice-column"
      className="pointer-events-none fixed right-4 bottom-4 z-50 flex w-[calc(100vw-2rem)] max-w-sm flex-col items-end gap-2"
    >
      {scanNotice}
      <div ref={onBackupSlot} className="flex w-full flex-col empty:hidden" />
    </div>
  );
}

export interface AutoScanValue {
  hasScanned: boolean;
}

const AutoScanContext = createContext<AutoScanValue | null>(null);
export const useAutoScan = () => useContext(AutoScanContext);

export function AutoScanProvider({ children }: { children: ReactNode }) {
  const [hasScanned, setHasScanned] = useState(false);
  const [notice, setNotice, dismissNotice] = useNotice<{ count: number }>();
  const [backupSlot, setBackupSlot] = useState<HTMLElement | null>(null);
  const hasStarted = useRef(false);

  useEffect(() => {
    // Once per start, also when a development re-mount runs effects twice.
    if (hasStarted.current) return;
    hasStarted.current = true;
    void (async () => {
      try {
        const settings = readStartupScanSettings(await api.loadSettings());
        if (!settings.enabled || settings.path === "") return;
        console.log("Auto-scan: Starting scan on startup...");
        const results = await api.scanFolderNow(settings.path, settings.recursive);
        if (!Array.isArray(results)) throw "unexpected answer";
        const count = newRecordCount(results);
        if (count > 0) {
          console.log(`Auto-scan: Imported ${count} new record(s)`);
          setNotice({ count });
        } else {
          console.log("Auto-scan: No new records to import");
        }
      } catch (failure) {
        console.error("Auto-scan failed:", failure);
      } finally {
        setHasScanned(true);
      }
    })();
  }, [setNotice]);

  return (
    <AutoScanContext.Provider value={{ hasScanned }}>
      <BackupNoticeSlot.Provider value={backupSlot}>
        {children}
        <NoticeColumn
          scanNotice={notice && <ScanNotice count={notice.count} onClose={dismissNotice} />}
          onBackupSlot={setBackupSlot}
        />
      </BackupNoticeSlot.Provider>
    </AutoScanContext.Provider>
  );
}

// The scheduled-backup service arrives with the account work. Its notice goes
// into the column through a portal:
//   const slot = useBackupNoticeSlot();
//   {slot && notice && createPortal(<BackupNotice ... />, slot)}
export function AutoBackupProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
