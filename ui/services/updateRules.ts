// The update flow's rules as plain functions: stored state, check spacing,
// progress and what the sidebar and the Settings page's Updates card show.

import type { UpdateHandle } from "../client/shell";

export interface UpdateInfo {
  version: string;
  notes: string;
  date: string;
}

export const LAST_CHECK_KEY = "sbk_last_update_check";
export const PENDING_UPDATE_KEY = "sbk_pending_update";
export const SHOWN_VERSION_KEY = "sbk_update_shown_version";

export const CHECK_SPACING_MS = 3_600_000;
export const START_DELAY_MS = 3_000;
export const NO_NOTES = "No release notes available.";
export const CHECK_FAILED_TEXT = "Failed to check for updates. Please try again.";

// Minutes since the stored last check when it is under an hour ago; null when
// the check should go on (no value, not a number, an hour or more, or a time
// later than now: a clock set back must not stop checks for good).
export function recentCheckMinutes(stored: string | null, now: number): number | null {
  if (stored === null) return null;
  if (!/^\d+$/.test(stored.trim())) return null;
  const elapsed = now - Number(stored.trim());
  if (elapsed < 0 || elapsed >= CHECK_SPACING_MS) return null;
  return Math.round(elapsed / 60_000);
}

// The info that the interface shows of a found version.
export function infoFromHandle(handle: UpdateHandle, now: Date): UpdateInfo {
  return {
    version: handle.version,
    notes: handle.body ?? NO_NOTES,
    date: handle.date ?? now.toISOString(),
  };
}

// Reads "sbk_pending_update"; throws on text that is not an update info.
export function parseStoredInfo(text: string): UpdateInfo {
  const value: unknown = JSON.parse(text);
  if (!value || typeof value !== "object") throw new Error("stored update info is not an object");
  const { version, notes, date } = value as Record<string, unknown>;
  if (typeof version !== "string" || typeof notes !== "string" || typeof date !== "string") {
    throw new Error("stored update info lacks version, notes or date");
  }
  return { version, notes, date };
}

// The stored pending version, or null when there is none or it does not parse.
export function storedPendingVersion(text: string | null): string | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (value && typeof value === "object" && typeof (value as { version?: unknown }).version === "string") {
      return (value as { version: string }).version;
    }
  } catch {
    // Unreadable text counts as no match.
  }
  return null;
}

export function progressPercent(received: number, total: number): number {
  if (total <= 0) return 0;
  return Math.round((received / total) * 100);
}

export function updateButtonText(
  info: UpdateInfo,
  state: { isDownloading: boolean; downloadComplete: boolean; downloadProgress: number },
): string {
  if (state.isDownloading && !state.downloadComplete) return `Downloading ${state.downloadProgress}%`;
  if (state.downloadComplete) return `Update v${info.version} ready`;
  return `Update v${info.version}`;
}

// The error a check starts with. A forced check clears every message; the quiet start-up
// check clears them too, except a forced check's failure, which stays on the Updates card
// until the next forced check (or an answer) says otherwise.
export function errorAtCheckStart(error: string | null, force: boolean): string | null {
  return !force && error === CHECK_FAILED_TEXT ? error : null;
}

// What the last check of this run came to; "none" until one has answered or failed.
export type CheckOutcome = "none" | "upToDate" | "updateFound" | "failed";

export interface UpdatesCardState {
  // "update": the update's lines; "upToDate": "You're up to date"; "unknown": neither,
  // since no check of this run has said there is nothing newer.
  status: "update" | "upToDate" | "unknown";
  // The failed check's error text; null also for a failed start-up check, which stays quiet.
  checkFailure: string | null;
}

// The card claims "You're up to date" only on the word of a check that answered
// "no update"; a forced check that failed shows the service's error text instead.
export function updatesCardState(state: {
  updateInfo: UpdateInfo | null;
  lastCheck: CheckOutcome;
  error: string | null;
}): UpdatesCardState {
  const status = state.updateInfo ? "update" : state.lastCheck === "upToDate" ? "upToDate" : "unknown";
  return { status, checkFailure: state.lastCheck === "failed" ? state.error : null };
}
