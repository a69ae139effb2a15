import { beforeEach, describe, expect, it, vi } from "vitest";
import { mockCommands } from "../test/commands";
import { deflateSync } from "node:zlib";
import { invoke, invokeUnread, ipcUrl } from "./transport";
import { createChannel, installEventHook, listen, NATIVE_EVENT } from "./events";
import { writeFile } from "./shell";

function answer(status: number, body: string, type = "application/json") {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(body, { status, headers: { "Content-Type": type } })));
}

// The window's way of delivering an event.
function nativeEvent(event: string, payload: unknown) {
  window.dispatchEvent(new CustomEvent(NATIVE_EVENT, { detail: { event, payload } }));
}

beforeEach(() => installEventHook());

describe("invoke", () => {
  it("posts the JSON arguments to /__ipc/<name>, the name percent-encoded", async () => {
    const backend = mockCommands({ "plugin:dialog|open": "/picked" });
    await expect(invoke("plugin:dialog|open", { options: { multiple: false } })).resolves.toBe("/picked");
    const [url, init] = backend.fetchMock.mock.calls[0];
    expect(url).toBe("/__ipc/plugin%3Adialog%7Copen");
    expect(ipcUrl("get_all_records")).toBe("/__ipc/get_all_records");
    expect(init.method).toBe("POST");
    expect(init.body).toBe('{"options":{"multiple":false}}');
  });

  it("numbers the page's calls in the order made, under one mark of this page load", async () => {
    const backend = mockCommands({ get_record_count: 0, "plugin:fs|write_file": null });
    await Promise.all([invoke("get_record_count"), writeFile("/a.pdf", new Uint8Array([1])), invoke("get_record_count")]);
    const numbers = backend.calls.map((call) => call.headers["Sealbook-Call-Order"]);
    const [mark] = numbers[0].split("-");
    const counts = numbers.map((number) => {
      const [page, count] = number.split("-");
      expect(page).toBe(mark);
      return Number(count);
    });
    expect(counts).toEqual([counts[0], counts[0] + 1, counts[0] + 2]);
  });

  it.each([
    ["a JSON string body", 500, '"Record not found: Record 3 not found"', "Record not found: Record 3 not found"],
    ["a refusal", 403, '"Command plugin:fs|watch not allowed by ACL"', "Command plugin:fs|watch not allowed by ACL"],
    ["a body that is not JSON", 500, "plain failure", "plain failure"],
    ["an empty body", 502, "", "502"],
  ])("rejects with the error text for %s", async (_label, status, body, text) => {
    answer(status, body);
    await expect(invoke("get_record", { id: 3 })).rejects.toBe(text);
  });

  it("answers null for an empty or null success body", async () => {
    answer(200, "");
    await expect(invoke("delete_record", { id: 1 })).resolves.toBeNull();
    answer(200, "null");
    await expect(invoke("delete_record", { id: 1 })).resolves.toBeNull();
  });

  it("answers bytes for an octet-stream body", async () => {
    answer(200, "\x01\x02", "application/octet-stream");
    const bytes = await invoke("plugin:fs|read_file", { path: "/f" });
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...(bytes as Uint8Array)]).toEqual([1, 2]);
  });

  it.each([
    ["a JSON answer", "application/json", '[{"id":1,"name":"Zoë"}]', (got: unknown) => expect(got).toEqual([{ id: 1, name: "Zoë" }])],
    ["bytes", "application/octet-stream", "\x01\x02\x03", (got: unknown) => expect([...(got as Uint8Array)]).toEqual([1, 2, 3])],
  ])("reads %s that the window sent compressed as the command gave it", async (_label, type, body, check) => {
    const packed = deflateSync(Buffer.from(body, type === "application/json" ? "utf8" : "latin1"));
    vi.stubGlobal("fetch", vi.fn(async () =>
      new Response(new Uint8Array(packed), { status: 200, headers: { "Content-Type": type, "Sealbook-Encoding": "deflate" } })));
    check(await invoke("get_all_records"));
  });

  it("hands on a compressed answer unread as its JSON bytes; an answer without the header is taken as it came", async () => {
    const json = '{"fit_tests":[1,2]}';
    vi.stubGlobal("fetch", vi.fn(async () =>
      new Response(new Uint8Array(deflateSync(Buffer.from(json))), { status: 200, headers: { "Sealbook-Encoding": "deflate" } })));
    expect(new TextDecoder().decode(await invokeUnread("download_backup", { backupId: 1 }))).toBe(json);
    answer(200, json);
    expect(new TextDecoder().decode(await invokeUnread("download_backup", { backupId: 1 }))).toBe(json);
  });

  it("rejects with a text when the request cannot be made", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Load failed"))));
    await expect(invoke("get_statistics")).rejects.toBe("Load failed");
  });

  it("writes a file as raw bytes with the percent-encoded path header", async () => {
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response("null", { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    await writeFile("/home/u/ä b.pdf", new Uint8Array([37, 80]));
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/__ipc/plugin%3Afs%7Cwrite_file");
    const headers = init.headers as Record<string, string>;
    expect(headers.path).toBe("%2Fhome%2Fu%2F%C3%A4%20b.pdf");
    expect(headers["Content-Type"]).toBe("application/octet-stream");
    expect([...(init.body as Uint8Array)]).toEqual([37, 80]);
  });
});

describe("events", () => {
  it("hands native events to their listeners until they unlisten", () => {
    const seen: unknown[] = [];
    const unlisten = listen("auto-scan-result", (payload) => seen.push(payload));
    nativeEvent("auto-scan-result", { path: "/a.pdf", success: true });
    nativeEvent("other", 1);
    unlisten();
    nativeEvent("auto-scan-result", { path: "/b.pdf" });
    expect(seen).toEqual([{ path: "/a.pdf", success: true }]);
  });

  it("passes a channel as its marker text and delivers its messages in order", () => {
    const seen: unknown[] = [];
    const channel = createChannel((message) => seen.push(message));
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
    nativeEvent(`__channel:${channel.id}`, { event: "Started" });
    nativeEvent(`__channel:${channel.id}`, { event: "Finished" });
    channel.close();
    nativeEvent(`__channel:${channel.id}`, { event: "late" });
    expect(seen).toEqual([{ event: "Started" }, { event: "Finished" }]);
  });

  it("keeps delivering when one listener throws", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const a = listen("e", () => {
      throw new Error("boom");
    });
    const b = listen("e", (payload) => seen.push(payload));
    nativeEvent("e", 5);
    a();
    b();
    expect(seen).toEqual([5]);
    expect(error).toHaveBeenCalled();
  });
});

describe("events on the test host", () => {
  it("opens one stream at /__events and delivers its {event, payload} messages", async () => {
    const streams: { url: string; onmessage: ((message: { data: string }) => void) | null }[] = [];
    vi.stubGlobal(
      "EventSource",
      class {
        onmessage: ((message: { data: string }) => void) | null = null;
        constructor(public url: string) {
          streams.push(this);
        }
        addEventListener() {}
      },
    );
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.resetModules();
    const fresh = await import("./events");
    const seen: unknown[] = [];
    fresh.listen("auto-scan-result", (payload) => seen.push(payload));
    fresh.listen("other", () => {});
    expect(streams.map((stream) => stream.url)).toEqual(["/__events"]);
    streams[0].onmessage!({ data: '{"event":"auto-scan-result","payload":{"success":true}}' });
    streams[0].onmessage!({ data: "not json" });
    streams[0].onmessage!({ data: '{"payload":1}' });
    expect(seen).toEqual([{ success: true }]);
    expect(console.error).toHaveBeenCalledTimes(1);
  });
});
