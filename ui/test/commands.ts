// A stand-in for the native side in tests: fetch is replaced by a table from
// command name to handler; each call is recorded with its decoded arguments.
import { vi } from "vitest";

export type Handler = (args: unknown) => unknown;

export interface Call {
  name: string;
  args: unknown;
  headers: Record<string, string>;
}

// A handler that throws a string makes the command fail with that text.
export function mockCommands(table: Record<string, Handler | unknown> = {}) {
  const calls: Call[] = [];
  const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
    const name = decodeURIComponent(String(url).replace(/^\/__ipc\//, ""));
    const headers = (init.headers ?? {}) as Record<string, string>;
    // As the hosts do: a JSON body is decoded whether it came as text or as bytes.
    const isJson = headers["Content-Type"] === "application/json";
    const args =
      typeof init.body === "string"
        ? JSON.parse(init.body)
        : isJson && init.body instanceof Uint8Array
          ? JSON.parse(new TextDecoder().decode(init.body))
          : init.body;
    calls.push({ name, args, headers });
    if (!(name in table)) {
      return new Response(JSON.stringify(`Command ${name} not found`), { status: 500 });
    }
    const entry = table[name];
    try {
      const result = typeof entry === "function" ? await (entry as Handler)(args) : entry;
      return new Response(JSON.stringify(result ?? null), {
        status: 200,
        headers: { "Content-Type": "application/json" },
      });
    } catch (failure) {
      return new Response(JSON.stringify(String(failure)), { status: 500 });
    }
  });
  vi.stubGlobal("fetch", fetchMock);
  return { calls, fetchMock, names: () => calls.map((call) => call.name) };
}

// A promise whose settling the test controls.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
