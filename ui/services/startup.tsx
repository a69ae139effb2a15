// The start-up services and their notices. AutoScanProvider imports the
// report PDFs of the auto-scan folder once per start (signed in or not); it
// never starts the folder watcher. While the scan runs, a notice shows how far
// it is on every page, and pages that show the store's figures read them again
// as its files are done and when it has ended (scanRuns). AutoBackupProvider uploads a scheduled
// backup when the server says one is due. The notices share one fixed column at the
// bottom right, the scan notice above the backup notice, so neither covers
// the other.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { CircleAlert, CircleCheck, Cloud, FolderOpen, FolderSync, type LucideIcon } from "lucide-react";
import { api } from "../client/api";
import { noteStoreChange } from "../client/storeChanges";
import { isWatchableFolderText } from "../client/settingRules";
import { CloseButton } from "../kit/dialog";
import { Progress } from "../kit/progress";
import { useAuth } from "./auth";
import { failureText } from "./failureText";
import {
  SCAN_STARTING,
  newRecordCount,
  nextScanProgress,
  readStartupScanSettings,
  scanNoticeMessage,
  scanPercent,
  scanProgressText,
  type ScanProgress,
} from "./startupScan";
import { useSync } from "./sync";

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
  children,
}: {
  icon: LucideIcon;
  // Colour classes of the symbol and its tinted badge.
  tone: { icon: string; badge: string };
  title: string;
  message: string;
  // Without onClose the notice stays until its owner takes it away.
  onClose?: () => void;
  children?: ReactNode;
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
            {onClose && <CloseButton onClick={onClose} className="rounded-sm p-0.5" />}
          </div>
          <div className="text-sm text-muted-foreground wrap-anywhere">{message}</div>
          {children}
        </div>
      </div>
    </div>
  );
}

const GREEN = { icon: "text-status-green", badge: "bg-status-green/10" };
const PRIMARY = { icon: "text-primary", badge: "bg-primary/10" };

// The running scan, as the Import page shows its run: the count and a bar.
export function ScanProgressNotice({ progress }: { progress: ScanProgress }) {
  const percent = scanPercent(progress);
  return (
    <NoticeCard icon={FolderSync} tone={PRIMARY} title="Auto-Scan Running" message={scanProgressText(progress)}>
      <div className="mt-2 flex items-center gap-2" data-testid="scan-progress">
        <Progress value={percent} aria-label="Auto-scan progress" />
        <span className="w-10 shrink-0 text-right text-xs text-muted-foreground">{percent}%</span>
      </div>
    </NoticeCard>
  );
}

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
  // The running scan's progress; null while none runs.
  progress: ScanProgress | null;
  // Scans that have run to their end in this run of the interface.
  scanRuns: number;
}

const AutoScanContext = createContext<AutoScanValue | null>(null);
export const useAutoScan = () => useContext(AutoScanContext);

export function AutoScanProvider({ children }: { children: ReactNode }) {
  const [hasScanned, setHasScanned] = useState(false);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [scanRuns, setScanRuns] = useState(0);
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
        // Never the root: it would take in every report on the machine.
        if (!settings.enabled || !isWatchableFolderText(settings.path)) return;
        console.log("Auto-scan: Starting scan on startup...");
        setProgress(SCAN_STARTING);
        let results: unknown;
        let told = SCAN_STARTING;
        try {
          results = await api.scanFolderNow(settings.path, settings.recursive, (message) => {
            const next = nextScanProgress(told, message);
            // Each file done may have stored a record: the figures shown follow.
            if (next.done > told.done) noteStoreChange();
            told = next;
            setProgress((current) => current && next);
          });
        } finally {
          setProgress(null);
          setScanRuns((runs) => runs + 1);
        }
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
    <AutoScanContext.Provider value={{ hasScanned, progress, scanRuns }}>
      <BackupNoticeSlot.Provider value={backupSlot}>
        {children}
        <NoticeColumn
          scanNotice={
            progress && progress.total !== 0 ? (
              <ScanProgressNotice progress={progress} />
            ) : (
              notice && <ScanNotice count={notice.count} onClose={dismissNotice} />
            )
          }
          onBackupSlot={setBackupSlot}
        />
      </BackupNoticeSlot.Provider>
    </AutoScanContext.Provider>
  );
}

export interface BackupNoticeValue {
  // "success", "warning" or "error"; any other type draws the cloud in the primary colour.
  type: string;
  title: string;
  message: string;
}

const YELLOW = { icon: "text-status-yellow", badge: "bg-status-yellow/10" };
const RED = { icon: "text-status-red", badge: "bg-status-red/10" };

const BACKUP_NOTICE_LOOKS: Record<string, { icon: LucideIcon; tone: { icon: string; badge: string } }> = {
  success: { icon: CircleCheck, tone: GREEN },
  warning: { icon: CircleAlert, tone: YELLOW },
  error: { icon: CircleAlert, tone: RED },
};

export function BackupNotice({ notice, onClose }: { notice: BackupNoticeValue; onClose: () => void }) {
  const look = BACKUP_NOTICE_LOOKS[notice.type] ?? { icon: Cloud, tone: PRIMARY };
  return <NoticeCard icon={look.icon} tone={look.tone} title={notice.title} message={notice.message} onClose={onClose} />;
}

export interface AutoBackupValue {
  checkAndPerformBackup: () => Promise<void>;
  dismissNotification: () => void;
}

const AutoBackupContext = createContext<AutoBackupValue | null>(null);
export const useAutoBackup = () => useContext(AutoBackupContext);

// AutoBackupProvider uploads a "scheduled" backup once per signed-in user when
// the server says one is due, after the automatic sync has had its turn and
// only if that sync succeeded. It never uploads twice at once.
export function AutoBackupProvider({ children }: { children: ReactNode }) {
  const { isLoading: isSessionLoading, isAuthenticated, user } = useAuth();
  const { syncCompleted, syncSucceeded } = useSync();
  const [notice, setNotice, dismissNotification] = useNotice<BackupNoticeValue>();
  const [hasChecked, setHasChecked] = useState(false);
  const [isBackingUp, setIsBackingUp] = useState(false);
  // The state above re-runs the rules; this ref answers "is an upload running"
  // at once, also for a check that started before the state caught up.
  const uploadRunning = useRef(false);
  const slot = useBackupNoticeSlot();

  const checkAndPerformBackup = useCallback(async () => {
    if (!isAuthenticated || uploadRunning.current) return;
    let startedUpload = false;
    try {
      const status = await api.checkBackupStatus();
      if (!status?.backup_pending) return;
      if (!syncSucceeded) {
        setNotice({
          type: "warning",
          title: "Backup Skipped",
          message: "Sync must complete before backup. Please check your connection.",
        });
        return;
      }
      if (uploadRunning.current) return;
      console.log("Auto-backup: Starting backup after successful sync...");
      uploadRunning.current = true;
      startedUpload = true;
      setIsBackingUp(true);
      const created = await api.uploadBackup("scheduled");
      console.log(`Auto-backup: Completed - ${created.record_count} records saved`);
      setNotice({
        type: "success",
        title: "Backup Complete",
        message: `${created.record_count} records backed up successfully.`,
      });
    } catch (failure) {
      console.error("Auto-backup failed:", failure);
      setNotice({ type: "error", title: "Backup Failed", message: failureText(failure, () => "Backup failed") });
    } finally {
      // Only the check that started the upload ends it; a check stopped early leaves a running one be.
      if (startedUpload) {
        uploadRunning.current = false;
        setIsBackingUp(false);
      }
    }
  }, [isAuthenticated, syncSucceeded, setNotice]);

  // Rule A: once the session and the automatic sync are settled, check once for this user.
  useEffect(() => {
    if (isSessionLoading || !isAuthenticated || !syncCompleted || hasChecked) return;
    setHasChecked(true);
    void checkAndPerformBackup();
  }, [isSessionLoading, isAuthenticated, syncCompleted, syncSucceeded, hasChecked, isBackingUp, checkAndPerformBackup]);

  // Rule B, declared after A so that it applies after it: another user (or
  // none) starts afresh. At a sign-in after start-up this lets the check run
  // again once the sign-in's own sync has changed its outcome.
  const userId = user?.id;
  useEffect(() => {
    setHasChecked(false);
    setNotice(null);
  }, [userId, setNotice]);

  return (
    <AutoBackupContext.Provider value={{ checkAndPerformBackup, dismissNotification }}>
      {children}
      {slot && notice && createPortal(<BackupNotice notice={notice} onClose={dismissNotification} />, slot)}
    </AutoBackupContext.Provider>
  );
}
