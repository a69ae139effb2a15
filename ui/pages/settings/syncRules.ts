// The sync card's rules as plain functions: how long ago the last sync was,
// the status line's words and the card's date format.

const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

const plural = (count: number, unit: string) => `${count} ${unit}${count === 1 ? "" : "s"} ago`;

// The sync card's date: numeric year, short month name, numeric day, in `locale`
// (the user's own when undefined).
export function syncDate(time: Date, locale?: string): string {
  return time.toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
}

// The text after "Last sync: ". A time in the future counts as just now; a
// week or more shows the date alone. A time that does not read as a date is
// treated as no sync at all rather than shown as "Invalid Date".
export function relativeSyncTime(now: Date | number, time: string | null | undefined, locale?: string): string {
  if (!time) return "Never";
  const then = new Date(time);
  if (Number.isNaN(then.getTime())) return "Never";
  const elapsed = Number(now) - then.getTime();
  const minutes = Math.floor(elapsed / MINUTE_MS);
  const hours = Math.floor(elapsed / HOUR_MS);
  const days = Math.floor(elapsed / DAY_MS);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return plural(minutes, "minute");
  if (hours < 24) return plural(hours, "hour");
  if (days < 7) return plural(days, "day");
  return syncDate(then, locale);
}

// The status line: "Synced" with nothing waiting, else the count. The plural
// stays for one change too, as the card has always said it.
export function pendingLabel(pendingChanges: number): { isSynced: boolean; text: string } {
  if (pendingChanges === 0) return { isSynced: true, text: "Synced" };
  return { isSynced: false, text: `${pendingChanges} pending changes` };
}
