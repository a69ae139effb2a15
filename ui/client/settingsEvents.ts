// "settings-changed" tells the parts of the interface that show a setting
// (the sidebar's Analytics entry) that the Settings page changed it.

export const SETTINGS_CHANGED_EVENT = "settings-changed";

export interface SettingsChangedDetail {
  key: string;
  value: unknown;
}

export function emitSettingsChanged(key: string, value: unknown): void {
  window.dispatchEvent(new CustomEvent<SettingsChangedDetail>(SETTINGS_CHANGED_EVENT, { detail: { key, value } }));
}

// No stored value, "true", or a failed read: shown. Any other text hides it.
export function analyticsShownFromSetting(stored: string | null): boolean {
  return stored === null || stored === "true";
}
