// The Settings page's state and actions. Every change is stored the moment it
// is made (save_setting, not awaited); results and failures of the user's
// actions go to the alert box, diagnostics to the console.
//
// The folder watcher lives in the backend and outlives the page. The backend
// applies watcher commands one at a time in the order sent, so the watch left
// running is the last command's. A typed folder is sent only once the field
// has rested, and never the root. A failed start has already stopped the
// previous watch, so once the last open start has answered the page reads the
// real state back.

import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../client/api";
import { ask, getVersion, openDialog, saveDialog } from "../../client/shell";
import { useTheme } from "../../kit/theme";
import { emitSettingsChanged } from "../../client/settingsEvents";
import { useAuth } from "../../services/auth";
import { failureText } from "../../services/failureText";
import {
  DEFAULT_SETTINGS,
  DEFAULT_THEME,
  isWatchableFolderText,
  readStoredSettings,
  switchText,
  type SettingsCopies,
} from "../../client/settingRules";
import { csvImportMessage, exportFileName, scanSummary, TYPING_PAUSE_MS, type ExportKind } from "./rules";
import { settingKeys } from "../../client/settingKeys";

const asText = (failure: unknown) => failureText(failure, String);

export type BusyAction = "scan" | "importCsv" | "exportCsv" | "exportExcel" | "clear" | "reset";

const EXPORTS: Record<ExportKind, { action: BusyAction; filter: string; label: string }> = {
  csv: { action: "exportCsv", filter: "CSV Files", label: "CSV" },
  xlsx: { action: "exportExcel", filter: "Excel Files", label: "Excel" },
};

export type PreferenceField = "showDeleteButton" | "showAnalytics" | "allowDatabaseEdits";

const PREFERENCE_KEYS: Record<PreferenceField, string> = {
  showDeleteButton: settingKeys.SHOW_DELETE_BUTTON,
  showAnalytics: settingKeys.SHOW_ANALYTICS,
  allowDatabaseEdits: settingKeys.ALLOW_DATABASE_EDITS,
};

function saveSetting(key: string, value: string) {
  api.saveSetting(key, value).catch((failure: unknown) => {
    console.error(`Failed to save setting ${key}:`, failure);
  });
}

export function useSettingsState() {
  const { setTheme } = useTheme();
  const { checkSession } = useAuth();
  const [isLoadingSettings, setIsLoadingSettings] = useState(true);
  // Null until the shell has answered; "0.0.0" when it cannot say.
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [copies, setCopies] = useState<SettingsCopies>(DEFAULT_SETTINGS);
  const [isWatching, setIsWatching] = useState(false);
  const [busy, setBusy] = useState<Record<BusyAction, boolean>>({
    scan: false,
    importCsv: false,
    exportCsv: false,
    exportExcel: false,
    clear: false,
    reset: false,
  });

  // Starts not yet answered, and a count of watcher commands sent, so that a
  // read-back overtaken by a newer command is dropped.
  const openStarts = useRef(0);
  const watchCommands = useRef(0);
  const isShown = useRef(true);
  // The newest copies, for the typed folder's start when the field has rested.
  const latestCopies = useRef(copies);
  latestCopies.current = copies;
  // The typed folder waiting for the field to rest, and its timer.
  const typedFolder = useRef<{ path: string; timer: number } | null>(null);

  useEffect(() => {
    isShown.current = true;
    getVersion()
      .then((version) => {
        if (isShown.current) setAppVersion(typeof version === "string" ? version : "0.0.0");
      })
      .catch(() => {
        if (isShown.current) setAppVersion("0.0.0");
      });
    Promise.all([api.loadSettings(), api.getWatchStatus()])
      .then(([stored, status]) => {
        const loaded = readStoredSettings(stored);
        const isRunning = status?.is_running === true;
        if (!isShown.current) return;
        setCopies(loaded);
        setIsWatching(isRunning);
      })
      .catch((failure: unknown) => {
        console.error("Failed to load settings:", failure);
      })
      .finally(() => {
        if (isShown.current) setIsLoadingSettings(false);
      });
    return () => {
      isShown.current = false;
    };
  }, []);

  const setCopy = <K extends keyof SettingsCopies>(field: K, value: SettingsCopies[K]) =>
    setCopies((current) => ({ ...current, [field]: value }));

  const setBusyFlag = (action: BusyAction, value: boolean) => {
    if (isShown.current) setBusy((current) => ({ ...current, [action]: value }));
  };

  const readBackWatch = useCallback(() => {
    const sentAt = watchCommands.current;
    api
      .getWatchStatus()
      .then((status) => {
        if (isShown.current && sentAt === watchCommands.current) setIsWatching(status?.is_running === true);
      })
      .catch((failure: unknown) => {
        console.error("Failed to read folder watcher status:", failure);
      });
  }, []);

  const startWatch = useCallback(
    (path: string, recursive: boolean): Promise<null> => {
      openStarts.current += 1;
      watchCommands.current += 1;
      const call = api.startFolderWatch(path, recursive);
      call
        .finally(() => {
          openStarts.current -= 1;
          if (openStarts.current === 0) readBackWatch();
        })
        .catch(() => {});
      return call;
    },
    [readBackWatch],
  );

  const stopWatch = () => {
    watchCommands.current += 1;
    api.stopFolderWatch().then(
      () => setIsWatching(false),
      (failure: unknown) => console.error("Failed to stop folder watcher:", failure),
    );
  };

  const dropTypedFolder = () => {
    if (typedFolder.current === null) return;
    window.clearTimeout(typedFolder.current.timer);
    typedFolder.current = null;
  };

  // The root is never watched: it ends a running watch, as a missing folder does.
  const watchTypedFolder = (path: string) => {
    const { autoScanEnabled, autoScanRecursive } = latestCopies.current;
    if (!autoScanEnabled || path === "") return;
    if (!isWatchableFolderText(path)) {
      stopWatch();
      return;
    }
    startWatch(path, autoScanRecursive).then(
      () => setIsWatching(true),
      (failure: unknown) => console.error("Failed to restart folder watcher:", failure),
    );
  };
  const watchTypedFolderRef = useRef(watchTypedFolder);
  watchTypedFolderRef.current = watchTypedFolder;

  // Leaving the page ends the typing: the folder typed last is watched.
  useEffect(
    () => () => {
      const pending = typedFolder.current;
      if (pending === null) return;
      window.clearTimeout(pending.timer);
      typedFolder.current = null;
      watchTypedFolderRef.current(pending.path);
    },
    [],
  );

  const setPreference = (field: PreferenceField, on: boolean) => {
    setCopy(field, on);
    saveSetting(PREFERENCE_KEYS[field], switchText(on));
    if (field === "showAnalytics") emitSettingsChanged(settingKeys.SHOW_ANALYTICS, on);
  };

  const setAutoScanEnabled = (on: boolean) => {
    setCopy("autoScanEnabled", on);
    saveSetting(settingKeys.AUTO_SCAN_ENABLED, switchText(on));
    dropTypedFolder();
    if (on) {
      if (!isWatchableFolderText(copies.autoScanPath)) return;
      startWatch(copies.autoScanPath, copies.autoScanRecursive).then(
        () => setIsWatching(true),
        (failure: unknown) => {
          console.error("Failed to start folder watcher:", failure);
          window.alert(`Failed to start folder watcher: ${asText(failure)}`);
        },
      );
    } else if (isWatching || openStarts.current > 0) {
      // A start not yet answered may still leave a watch running: stop after it.
      stopWatch();
    }
  };

  // Typed: sent once the field has rested. Chosen with Browse: sent at once.
  const changeAutoScanPath = (path: string, typed: boolean) => {
    setCopy("autoScanPath", path);
    saveSetting(settingKeys.AUTO_SCAN_PATH, path);
    dropTypedFolder();
    if (!copies.autoScanEnabled || path === "") return;
    if (!typed) {
      watchTypedFolder(path);
      return;
    }
    const timer = window.setTimeout(() => {
      typedFolder.current = null;
      watchTypedFolderRef.current(path);
    }, TYPING_PAUSE_MS);
    typedFolder.current = { path, timer };
  };
  const setAutoScanPath = (path: string) => changeAutoScanPath(path, true);

  const setAutoScanRecursive = (recursive: boolean) => {
    setCopy("autoScanRecursive", recursive);
    saveSetting(settingKeys.AUTO_SCAN_RECURSIVE, switchText(recursive));
    // A typed folder still waiting takes the new value when it goes.
    if (typedFolder.current !== null) return;
    if (!isWatching || !isWatchableFolderText(copies.autoScanPath)) return;
    startWatch(copies.autoScanPath, recursive).catch((failure: unknown) =>
      console.error("Failed to restart folder watcher:", failure),
    );
  };

  const browseFolder = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, title: "Select Auto-Scan Folder" });
      if (typeof chosen === "string" && chosen !== "") changeAutoScanPath(chosen, false);
    } catch (failure) {
      console.error("Failed to select folder:", failure);
    }
  };

  const scanNow = async () => {
    if (copies.autoScanPath === "") {
      window.alert("Please select a folder to scan first");
      return;
    }
    setBusyFlag("scan", true);
    try {
      const results = await api.scanFolderNow(copies.autoScanPath, copies.autoScanRecursive);
      if (!Array.isArray(results)) throw "unexpected answer";
      window.alert(scanSummary(results));
    } catch (failure) {
      console.error("Failed to scan folder:", failure);
      window.alert(`Failed to scan folder: ${asText(failure)}`);
    } finally {
      setBusyFlag("scan", false);
    }
  };

  const importCsv = async () => {
    setBusyFlag("importCsv", true);
    try {
      const chosen = await openDialog({ filters: [{ name: "CSV Files", extensions: ["csv"] }] });
      if (typeof chosen !== "string" || chosen === "") return;
      window.alert(csvImportMessage(await api.importCsv(chosen)));
    } catch (failure) {
      console.error("Failed to import CSV:", failure);
      window.alert("Failed to import CSV file");
    } finally {
      setBusyFlag("importCsv", false);
    }
  };

  const exportRecords = async (kind: ExportKind) => {
    const { action, filter, label } = EXPORTS[kind];
    setBusyFlag(action, true);
    try {
      const path = await saveDialog({
        defaultPath: exportFileName(kind, new Date()),
        filters: [{ name: filter, extensions: [kind] }],
      });
      if (typeof path !== "string" || path === "") return;
      const count = kind === "csv" ? await api.exportRecordsCsv(null, path) : await api.exportRecordsXlsx(null, path);
      window.alert(`Successfully exported ${count} records to ${label}`);
    } catch (failure) {
      console.error(`Failed to export ${label}:`, failure);
      window.alert(`Failed to export records to ${label}`);
    } finally {
      setBusyFlag(action, false);
    }
  };

  // A yes/no question that cannot be asked counts as no.
  const confirm = async (message: string, title: string, context: string) => {
    try {
      return (await ask(message, title, "warning")) === true;
    } catch (failure) {
      console.error(context, failure);
      return false;
    }
  };

  const clearDatabase = async () => {
    const context = "Failed to clear database:";
    if (!(await confirm("Are you sure you want to delete ALL records? This cannot be undone.", "Clear Database", context))) {
      return;
    }
    setBusyFlag("clear", true);
    try {
      const count = await api.clearDatabase();
      window.alert(`Deleted ${count} records`);
    } catch (failure) {
      console.error(context, failure);
      window.alert("Failed to clear database");
    } finally {
      setBusyFlag("clear", false);
    }
  };

  // The backend's reset removes every setting, the stored session too; the
  // page restores its own copies and the theme, and asks the session service
  // to look again so that no card keeps showing a user who is gone. A running
  // watch is left alone.
  const resetToDefaults = async () => {
    const context = "Failed to reset settings:";
    if (!(await confirm("Are you sure you want to reset all settings to defaults?", "Confirm Reset", context))) return;
    setBusyFlag("reset", true);
    dropTypedFolder();
    try {
      await api.resetSettings();
      if (isShown.current) setCopies({ ...DEFAULT_SETTINGS });
      setTheme(DEFAULT_THEME);
      void checkSession();
      window.alert("Settings reset to defaults");
    } catch (failure) {
      console.error(context, failure);
      window.alert("Failed to reset settings");
    } finally {
      setBusyFlag("reset", false);
    }
  };

  return {
    isLoadingSettings,
    appVersion,
    copies,
    isWatching,
    busy,
    setPreference,
    setAutoScanEnabled,
    setAutoScanPath,
    setAutoScanRecursive,
    browseFolder,
    scanNow,
    importCsv,
    exportRecords,
    clearDatabase,
    resetToDefaults,
  };
}

export type SettingsState = ReturnType<typeof useSettingsState>;
