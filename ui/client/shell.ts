// shell.ts holds the page's front ends of the shell's services ("plugin:"
// names). Each call is checked by the shell against the window's grant and
// fails with a text: a refusal, "forbidden path: " + path, or the service's own.

import { createChannel, whenEventsReady } from "./events";
import { invoke } from "./transport";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  title?: string;
}

export interface SaveDialogOptions {
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type AskKind = "info" | "warning" | "error";

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export interface UpdateHandle {
  rid: number;
  version: string;
  date?: string;
  body?: string;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version", {});
}

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}

export function ask(message: string, title: string, kind: AskKind = "warning"): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|ask", { message, title, kind });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>("plugin:fs|read_dir", { path });
}

export async function readFile(path: string): Promise<Uint8Array> {
  const bytes = await invoke<Uint8Array | number[]>("plugin:fs|read_file", { path });
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
}

export function writeFile(path: string, bytes: Uint8Array): Promise<null> {
  return invoke<null>("plugin:fs|write_file", bytes, {
    headers: { path: encodeURIComponent(path) },
  });
}

export function checkUpdate(): Promise<UpdateHandle | null> {
  return invoke<UpdateHandle | null>("plugin:updater|check", {});
}

// Resolves with the id of the downloaded bytes once the download has ended;
// `onEvent` sees Started, Progress... and Finished in the order sent.
export async function downloadUpdate(
  update: UpdateHandle,
  onEvent: (event: DownloadEvent) => void,
): Promise<number> {
  // Messages travel apart from the answer (a separate stream on the test host),
  // so the channel stays open until its own "Finished" rather than the answer.
  const channel = createChannel((message) => {
    const event = message as DownloadEvent;
    onEvent(event);
    if (event.event === "Finished") channel.close();
  });
  try {
    // On the test host the messages come through the event stream: anything sent
    // before it is open would be lost.
    await whenEventsReady();
    return await invoke<number>("plugin:updater|download", { rid: update.rid, onEvent: channel });
  } catch (failure) {
    channel.close();
    throw failure;
  }
}

// `bytesRid` null: nothing was downloaded through this handle in this run.
export function installUpdate(updateRid: number, bytesRid: number | null): Promise<null> {
  return invoke<null>("plugin:updater|install", { updateRid, bytesRid });
}

export function restart(): Promise<null> {
  return invoke<null>("plugin:process|restart", {});
}
