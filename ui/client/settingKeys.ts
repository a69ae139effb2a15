// The keys under which the interface keeps its preferences in the settings
// table. The backend stores no defaults, so the interface's own apply whenever
// a key is missing (see DEFAULT_SETTINGS in settingRules.ts).

export const settingKeys = {
  THEME: "theme",
  SHOW_DELETE_BUTTON: "showDeleteButton",
  SHOW_ANALYTICS: "showAnalytics",
  ALLOW_DATABASE_EDITS: "allowDatabaseEdits",
  AUTO_SCAN_ENABLED: "autoScanEnabled",
  AUTO_SCAN_PATH: "autoScanPath",
  AUTO_SCAN_RECURSIVE: "autoScanRecursive",
} as const;

export type SettingKey = (typeof settingKeys)[keyof typeof settingKeys];
