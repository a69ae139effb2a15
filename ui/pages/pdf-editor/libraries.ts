// The stamp and signature libraries' stored form: one setting each, the JSON text of
// the whole list, keys in a fixed order.
import type { SavedSignature, SavedStamp } from "./types";

const IMAGE_DATA_URL = /^data:image\/[a-z0-9.+-]+[;,]/i;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

// Parses a stored list; throws (with a reason) on text that is not JSON or not a list.
// Entries without a text id and name and an image data URL are dropped; a missing
// createdAt reads as empty.
function parseList<T>(text: string, urlKey: string, build: (entry: Record<string, unknown>) => T): T[] {
  const parsed: unknown = JSON.parse(text);
  if (!Array.isArray(parsed)) throw new Error("stored library is not a list");
  const entries: T[] = [];
  for (const entry of parsed) {
    if (!isRecord(entry)) continue;
    const url = entry[urlKey];
    if (!isText(entry.id) || !isText(entry.name) || !isText(url) || !IMAGE_DATA_URL.test(url)) continue;
    entries.push(build(entry));
  }
  return entries;
}

function createdAtOf(entry: Record<string, unknown>): string {
  return isText(entry.createdAt) ? entry.createdAt : "";
}

export function parseSavedStamps(text: string): SavedStamp[] {
  return parseList(text, "imageDataUrl", (entry) => ({
    id: entry.id as string,
    name: entry.name as string,
    imageDataUrl: entry.imageDataUrl as string,
    createdAt: createdAtOf(entry),
  }));
}

export function parseSavedSignatures(text: string): SavedSignature[] {
  return parseList(text, "dataUrl", (entry) => ({
    id: entry.id as string,
    name: entry.name as string,
    dataUrl: entry.dataUrl as string,
    createdAt: createdAtOf(entry),
  }));
}

// Written field by field so that the stored key order never depends on how an entry was built.
export function stampsText(stamps: SavedStamp[]): string {
  return JSON.stringify(
    stamps.map((s) => ({ id: s.id, name: s.name, imageDataUrl: s.imageDataUrl, createdAt: s.createdAt })),
  );
}

export function signaturesText(signatures: SavedSignature[]): string {
  return JSON.stringify(
    signatures.map((s) => ({ id: s.id, name: s.name, dataUrl: s.dataUrl, createdAt: s.createdAt })),
  );
}
