// The sync card: the sync switch, status and Sync Now.
// It arrives with its own change; until then the Settings page keeps its place empty.
export function SyncCard() {
  return null;
}
