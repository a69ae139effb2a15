// The cloud backup card: backups, their schedule and restoring.
// It arrives with its own change; until then the Settings page keeps its place empty.
export function CloudBackupCard() {
  return null;
}
