// The account card: signing in, registering and the password dialogs.
// It arrives with its own change; until then the Settings page keeps its place empty.
export function AccountCard() {
  return null;
}
