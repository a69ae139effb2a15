import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BackupInfo } from "../../client/types";
import { backupInfo, scheduleAnswer } from "../../test/backups";
import { AuthProvider, useAuth, type AuthValue } from "../../services/auth";
import { deferred, mockCommands, type Handler } from "../../test/commands";
import { BANNER_MILLISECONDS } from "./banners";
import { CloudBackupCard } from "./CloudBackupCard";
import { RESET_AFTER_CLOSE_MILLISECONDS } from "./RestoreBackupDialog";

const account = { id: 7, email: "op@example.com", email_verified: true };
const other = { id: 8, email: "second@example.com", email_verified: true };

const backup = backupInfo;
const schedule = scheduleAnswer;

const BACKUP_COMMANDS = [
  "list_backups",
  "get_backup_schedule",
  "upload_backup",
  "delete_backup",
  "update_backup_schedule",
  "download_backup",
  "restore_backup",
];

let auth: AuthValue;
function AuthProbe() {
  auth = useAuth();
  return null;
}

async function openCard(table: Record<string, Handler | unknown>, { signedIn = true } = {}) {
  const backend = mockCommands({
    auth_check_session: signedIn ? account : null,
    list_backups: [],
    get_backup_schedule: schedule(),
    ...table,
  });
  render(
    <AuthProvider>
      <AuthProbe />
      <CloudBackupCard />
    </AuthProvider>,
  );
  await screen.findByText("Cloud Backup");
  await waitFor(() => expect(backend.names()).toContain("auth_check_session"));
  await settle();
  const mark = backend.calls.length;
  const sent = () =>
    backend.calls
      .slice(mark)
      .filter((call) => call.name !== "auth_check_session")
      .map((call) => [call.name, call.args]);
  return { backend, sent };
}

const settle = () => act(() => new Promise((done) => setTimeout(done, 30)));
const button = (name: string) => screen.getByText(name, { selector: "button" });
const entries = () => screen.queryAllByTestId("backup-entry");
const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const successText = () =>
  screen.queryAllByRole("status").find((node) => node.querySelector("svg"))?.textContent ?? null;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe("CloudBackupCard loading", () => {
  it("signed out: the header alone and no command", async () => {
    const { backend } = await openCard({}, { signedIn: false });
    expect(screen.getByText("Back up your test records to the cloud")).toBeInTheDocument();
    expect(screen.queryByText("Backup Now")).toBeNull();
    expect(screen.queryByTestId("spinner")).toBeNull();
    expect(backend.names().filter((name) => BACKUP_COMMANDS.includes(name))).toEqual([]);
  });

  it("the spinner while the session check and then the list run; No backups yet only after an empty list", async () => {
    const session = deferred<unknown>();
    const list = deferred<unknown>();
    mockCommands({ auth_check_session: () => session.promise, list_backups: () => list.promise, get_backup_schedule: schedule() });
    render(
      <AuthProvider>
        <CloudBackupCard />
      </AuthProvider>,
    );
    await act(async () => {});
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();
    await act(async () => session.resolve(account));
    expect(screen.getByRole("status", { name: "Loading" })).toBeInTheDocument();
    expect(screen.queryByText("No backups yet")).toBeNull();
    await act(async () => list.resolve([]));
    expect(screen.queryByTestId("spinner")).toBeNull();
    expect(screen.getByText("No backups yet")).toBeInTheDocument();
  });

  it("signed in: the list in the server's order, the latest entry and the Auto badges", async () => {
    const list = [backup(3, { backup_type: "scheduled" }), backup(1), backup(2, { file_size: 0 })];
    await openCard({ list_backups: list });
    expect(entries().map((row) => row.textContent)).toEqual([
      expect.stringContaining("3 records | 1.5 KBAuto"),
      expect.not.stringContaining("Auto"),
      expect.stringContaining("2 records | 0 Bytes"),
    ]);
    expect(screen.getByTestId("last-backup")).toHaveTextContent("Last backup: Mar 13, 2025, 09:05 AM3 records | 1.5 KB");
    expect(screen.getByText("Last 10 backups are kept. Older backups are automatically deleted.")).toBeInTheDocument();
  });

  it("with no backups: both empty texts", async () => {
    await openCard({});
    expect(screen.getByText("No backups yet")).toBeInTheDocument();
    expect(screen.getByText('No backups yet. Click "Backup Now" to create your first backup.')).toBeInTheDocument();
  });

  it.each([
    ["list_backups", "Request failed"],
    ["get_backup_schedule", "Not logged in"],
  ])("a failing %s shows its text and keeps the list", async (failing, text) => {
    let fail = false;
    await openCard({
      list_backups: () => (fail && failing === "list_backups" ? Promise.reject(text) : [backup(1)]),
      get_backup_schedule: () => {
        if (fail && failing === "get_backup_schedule") throw text;
        return schedule();
      },
    });
    expect(entries()).toHaveLength(1);
    fail = true;
    fireEvent.click(screen.getByLabelText("Refresh"));
    await waitFor(() => expect(alertText()).toBe(text));
    expect(entries()).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith("Failed to load backup data:", text);
  });

  it("forgets the list at sign-out: the next account's failed load shows none of it", async () => {
    let current = account.id;
    const { sent } = await openCard({
      auth_logout: null,
      auth_login: { user: other },
      list_backups: () => {
        if (current !== account.id) throw "Unable to connect to server. Please check your internet connection.";
        return [backup(1), backup(2)];
      },
    });
    expect(entries()).toHaveLength(2);
    await act(() => auth.logout());
    expect(screen.queryByText("Backup Now")).toBeNull();
    current = other.id;
    await act(() => auth.login(other.email, "secret-pass"));
    await waitFor(() => expect(alertText()).toBe("Unable to connect to server. Please check your internet connection."));
    expect(entries()).toHaveLength(0);
    expect(screen.getByText("No backups yet")).toBeInTheDocument();
    // Signing in loads at once, both reads together.
    expect(sent().filter(([name]) => name === "list_backups" || name === "get_backup_schedule")).toHaveLength(2);
  });
});

describe("Backup Now", () => {
  it.each([
    [3, 4],
    [10, 10],
  ])("with %d held shows %d, the new one first and as the latest", async (held, shown) => {
    const list = Array.from({ length: held }, (_, index) => backup(index + 1));
    const created = backup(42, { record_count: 5 });
    const { sent } = await openCard({ list_backups: list, upload_backup: created });
    fireEvent.click(button("Backup Now"));
    await waitFor(() => expect(successText()).toBe("Backup created successfully! 5 records backed up."));
    expect(entries()).toHaveLength(shown);
    expect(entries()[0]).toHaveTextContent("5 records");
    expect(screen.getByTestId("last-backup")).toHaveTextContent("5 records | 1.5 KB");
    if (held === 10) expect(entries().at(-1)).toHaveTextContent("9 records");
    expect(sent()).toEqual([
      ["upload_backup", { backupType: "manual" }],
      ["get_backup_schedule", {}],
    ]);
  });

  it("an upload failure shows its text; a schedule failure after it leaves both banners", async () => {
    let uploads = 0;
    let scheduleFails = false;
    await openCard({
      upload_backup: () => {
        uploads += 1;
        if (uploads === 1) throw "Upload failed";
        return backup(9);
      },
      get_backup_schedule: () => {
        if (scheduleFails) throw "Request failed";
        return schedule();
      },
    });
    fireEvent.click(button("Backup Now"));
    await waitFor(() => expect(alertText()).toBe("Upload failed"));
    expect(entries()).toHaveLength(0);
    expect(button("Backup Now")).not.toBeDisabled();
    scheduleFails = true;
    fireEvent.click(button("Backup Now"));
    await waitFor(() => expect(alertText()).toBe("Request failed"));
    expect(successText()).toBe("Backup created successfully! 9 records backed up.");
    expect(entries()).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith("Failed to create backup:", "Request failed");
  });

  it("cannot be pressed twice while it runs", async () => {
    let finish!: (value: BackupInfo) => void;
    const { sent } = await openCard({ upload_backup: () => new Promise((done) => (finish = done)) });
    fireEvent.click(button("Backup Now"));
    await waitFor(() => expect(button("Backup Now")).toBeDisabled());
    fireEvent.click(button("Backup Now"));
    await act(async () => finish(backup(1)));
    await waitFor(() => expect(button("Backup Now")).not.toBeDisabled());
    expect(sent().filter(([name]) => name === "upload_backup")).toHaveLength(1);
  });
});

describe("deleting", () => {
  it.each([
    [false, 2, null],
    [true, 1, "Backup deleted successfully"],
  ])("answer %s leaves %d entries", async (answer, left, message) => {
    const { sent } = await openCard({
      list_backups: [backup(1), backup(2)],
      "plugin:dialog|ask": answer,
      delete_backup: null,
    });
    fireEvent.click(within(entries()[1]).getByLabelText("Delete backup"));
    await waitFor(() => expect(sent()[0]?.[0]).toBe("plugin:dialog|ask"));
    await settle();
    expect(sent()[0]).toEqual([
      "plugin:dialog|ask",
      { message: "Are you sure you want to delete this backup?", title: "Confirm Delete", kind: "warning" },
    ]);
    expect(sent().slice(1)).toEqual(answer ? [["delete_backup", { backupId: 2 }]] : []);
    expect(entries()).toHaveLength(left);
    expect(successText()).toBe(message);
  });

  it("a refused delete keeps the entry and shows the text", async () => {
    await openCard({
      list_backups: [backup(1)],
      "plugin:dialog|ask": true,
      delete_backup: () => {
        throw "Delete failed";
      },
    });
    fireEvent.click(screen.getByLabelText("Delete backup"));
    await waitFor(() => expect(alertText()).toBe("Delete failed"));
    expect(entries()).toHaveLength(1);
    expect(screen.getByLabelText("Delete backup")).not.toBeDisabled();
  });
});

describe("the schedule", () => {
  it("on without a frequency sends weekly, then shows Weekly; daily is sent as chosen", async () => {
    const { sent } = await openCard({
      update_backup_schedule: (args: unknown) => {
        const { enabled, frequency } = args as { enabled: boolean; frequency: string };
        return schedule({ enabled, frequency, next_backup_at: "2025-03-08T09:05:00Z" });
      },
    });
    expect(screen.queryByLabelText("Frequency:")).toBeNull();
    fireEvent.click(screen.getByLabelText("Automatic Backups"));
    await waitFor(() => expect(successText()).toBe("Automatic backups enabled"));
    expect(screen.getByLabelText("Automatic Backups")).toBeChecked();
    expect(screen.getByLabelText("Frequency:")).toHaveValue("weekly");
    expect(screen.getByTestId("next-backup")).toHaveTextContent("Next backup: Mar 8, 2025, 09:05 AM");
    fireEvent.change(screen.getByLabelText("Frequency:"), { target: { value: "daily" } });
    await waitFor(() => expect(successText()).toBe("Backup frequency changed to daily"));
    expect(screen.getByLabelText("Frequency:")).toHaveValue("daily");
    fireEvent.click(screen.getByLabelText("Automatic Backups"));
    await waitFor(() => expect(successText()).toBe("Automatic backups disabled"));
    expect(screen.queryByLabelText("Frequency:")).toBeNull();
    expect(sent()).toEqual([
      ["update_backup_schedule", { enabled: true, frequency: "weekly" }],
      ["update_backup_schedule", { enabled: true, frequency: "daily" }],
      ["update_backup_schedule", { enabled: false, frequency: "daily" }],
    ]);
  });

  it("a refused switch shows the held schedule again", async () => {
    await openCard({
      update_backup_schedule: () => {
        throw "Update failed";
      },
    });
    fireEvent.click(screen.getByLabelText("Automatic Backups"));
    await waitFor(() => expect(alertText()).toBe("Update failed"));
    expect(screen.getByLabelText("Automatic Backups")).not.toBeChecked();
    expect(console.error).toHaveBeenCalledWith("Failed to update schedule:", "Update failed");
  });

  it("a refused frequency keeps the held one", async () => {
    await openCard({
      get_backup_schedule: schedule({ enabled: true, frequency: "monthly" }),
      update_backup_schedule: () => {
        throw "Update failed";
      },
    });
    expect(screen.getByLabelText("Frequency:")).toHaveValue("monthly");
    fireEvent.change(screen.getByLabelText("Frequency:"), { target: { value: "daily" } });
    await waitFor(() => expect(alertText()).toBe("Update failed"));
    expect(screen.getByLabelText("Frequency:")).toHaveValue("monthly");
  });

  it("banners close together 5 s after the later one", async () => {
    let scheduleFails = false;
    await openCard({
      upload_backup: backup(1),
      get_backup_schedule: () => {
        if (scheduleFails) throw "Request failed";
        return schedule();
      },
      update_backup_schedule: () => schedule({ enabled: true, frequency: "weekly" }),
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const answers = async () => {
      for (let turn = 0; turn < 20; turn += 1) await act(() => new Promise((done) => setImmediate(done)));
    };
    fireEvent.click(screen.getByLabelText("Automatic Backups"));
    await answers();
    expect(successText()).toBe("Automatic backups enabled");
    act(() => vi.advanceTimersByTime(3000));
    scheduleFails = true;
    fireEvent.click(button("Backup Now"));
    await answers();
    expect(alertText()).toBe("Request failed");
    act(() => vi.advanceTimersByTime(BANNER_MILLISECONDS - 1));
    expect(alertText()).toBe("Request failed");
    expect(successText()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(alertText()).toBeNull();
    expect(successText()).toBeNull();
  });
});

describe("RestoreBackupDialog", () => {
  const dialog = () => screen.queryByRole("dialog");
  const openDialog = () => fireEvent.click(within(entries()[0]).getByText("Restore"));
  const choose = (title: string) => fireEvent.click(screen.getByText(title).closest("button")!);
  const warning = "Warning: This will permanently delete all current records. This action cannot be undone.";

  it("opens on merge; replace shows the warning and its button; merge hides them again", async () => {
    await openCard({ list_backups: [backup(3)] });
    openDialog();
    expect(dialog()).toHaveTextContent("Restore from backup created on March 13, 2025 at 09:05 AM");
    expect(dialog()).toHaveTextContent("This backup contains 3 records. Choose how to restore:");
    expect(screen.getByText("Merge with existing data").closest("button")).toHaveAttribute("aria-checked", "true");
    expect(button("Merge Data")).toBeInTheDocument();
    choose("Replace all data");
    expect(screen.getByText(warning)).toBeInTheDocument();
    expect(button("Replace All Data")).toBeInTheDocument();
    choose("Merge with existing data");
    expect(screen.queryByText(warning)).toBeNull();
    expect(screen.queryByText("Replace All Data")).toBeNull();
  });

  it.each([
    ["merge", "Merge with existing data", { restored_count: 1, skipped_count: 2, total_count: 3 }, true, ["1 records restored", "2 duplicates skipped"]],
    ["replace", "Replace all data", { restored_count: 3, skipped_count: 0, total_count: 3 }, false, ["3 records restored"]],
  ])("%s: downloads, restores the text unchanged and shows the counts", async (_mode, title, result, merge, lines) => {
    const { sent } = await openCard({
      list_backups: [backup(3)],
      download_backup: '{"backup_version":"1.0"}',
      restore_backup: result,
    });
    openDialog();
    choose(title);
    fireEvent.click(button(merge ? "Merge Data" : "Replace All Data"));
    await screen.findByText("Restore Complete!");
    const shown = [...dialog()!.querySelectorAll("strong")].map((node) => node.parentElement!.textContent);
    expect(shown).toEqual(lines);
    expect(sent()).toEqual([
      ["download_backup", { backupId: 3 }],
      ["restore_backup", { backupJson: '{"backup_version":"1.0"}', merge }],
    ]);
    fireEvent.click(button("Done"));
    expect(dialog()).toBeNull();
    // The card keeps its list as it was.
    expect(entries()).toHaveLength(1);
  });

  it("offers no way out while restoring", async () => {
    let finish!: (text: string) => void;
    await openCard({ list_backups: [backup(3)], download_backup: () => new Promise((done) => (finish = done)) });
    openDialog();
    fireEvent.click(button("Merge Data"));
    await screen.findByText("Restoring backup...");
    expect(screen.getByText("Merging records")).toBeInTheDocument();
    expect(screen.queryByLabelText("Close")).toBeNull();
    fireEvent.click(document.querySelector('[data-part="dialog-backdrop"]')!);
    expect(dialog()).not.toBeNull();
    await act(async () => finish("not a backup"));
  });

  it.each([
    ["download_backup", { download_backup: () => { throw "Failed to download backup"; } }, "Failed to download backup"],
    ["restore_backup", { download_backup: "{}", restore_backup: () => { throw "Invalid backup format: missing field"; } }, "Invalid backup format: missing field"],
  ])("a failing %s shows only Restore failed and keeps the mode", async (_name, table, text) => {
    await openCard({ list_backups: [backup(3)], ...table });
    openDialog();
    choose("Replace all data");
    fireEvent.click(button("Replace All Data"));
    await waitFor(() => expect(alertText()).toBe("Restore failed"));
    expect(dialog()).not.toHaveTextContent(text);
    expect(button("Replace All Data")).toBeInTheDocument();
    expect(screen.getByText(warning)).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith("Restore failed:", text);
  });

  it("cancelled and opened again on another entry, starts afresh", async () => {
    await openCard({
      list_backups: [backup(3), backup(4)],
      download_backup: () => {
        throw "Failed to download backup";
      },
    });
    openDialog();
    choose("Replace all data");
    fireEvent.click(button("Replace All Data"));
    await waitFor(() => expect(alertText()).toBe("Restore failed"));
    fireEvent.click(button("Cancel"));
    expect(dialog()).toBeNull();
    await act(() => new Promise((done) => setTimeout(done, RESET_AFTER_CLOSE_MILLISECONDS + 20)));
    fireEvent.click(within(entries()[1]).getByText("Restore"));
    expect(dialog()).toHaveTextContent("This backup contains 4 records.");
    expect(button("Merge Data")).toBeInTheDocument();
    expect(alertText()).toBeNull();
  });

  it("opened again at once, starts afresh and keeps the new choice", async () => {
    await openCard({ list_backups: [backup(3)] });
    openDialog();
    choose("Replace all data");
    fireEvent.click(button("Cancel"));
    openDialog();
    expect(button("Merge Data")).toBeInTheDocument();
    choose("Replace all data");
    await act(() => new Promise((done) => setTimeout(done, RESET_AFTER_CLOSE_MILLISECONDS + 20)));
    expect(button("Replace All Data")).toBeInTheDocument();
  });

  it("closes by its backdrop and its close button", async () => {
    await openCard({ list_backups: [backup(3)] });
    openDialog();
    fireEvent.click(document.querySelector('[data-part="dialog-backdrop"]')!);
    expect(dialog()).toBeNull();
    openDialog();
    fireEvent.click(screen.getByLabelText("Close"));
    expect(dialog()).toBeNull();
  });
});
