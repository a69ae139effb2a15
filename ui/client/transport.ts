// transport.ts is the page's one road to the native side: every command and
// shell service goes through `invoke`, which posts to /__ipc/<name> on the
// page's own origin. The desktop window serves that path from its scheme
// handler (sealbook://localhost); the loopback test host serves the same path
// and also wants its per-run token, which the test harness hands to the page
// as the `token` query parameter of the first address it opens.
//
// Answers: 200 carries the JSON result (or raw bytes, typed
// application/octet-stream); any other status carries the error text as a
// JSON string, and the call fails with that text unchanged.

export const TOKEN_HEADER = "X-Sealbook-Token";
const TOKEN_STORAGE_KEY = "sbk_test_host_token";

// Bytes go out as the body of the request; every other argument is JSON.
export type InvokeArgs = Record<string, unknown> | Uint8Array | null;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

let cachedToken: string | null | undefined;

// The token stays for the whole run: the router drops the query string on the
// first navigation, and a reload at a route's path must still reach the host.
export function testHostToken(): string | null {
  if (cachedToken !== undefined) return cachedToken;
  let token: string | null = null;
  try {
    token = new URLSearchParams(window.location.search).get("token");
    if (token) window.sessionStorage.setItem(TOKEN_STORAGE_KEY, token);
    else token = window.sessionStorage.getItem(TOKEN_STORAGE_KEY);
  } catch {
    // Storage can be unavailable; the query parameter alone then has to do.
  }
  cachedToken = token || null;
  return cachedToken;
}

// Tests reset the remembered token between cases.
export function resetTransportForTests(): void {
  cachedToken = undefined;
}

export function ipcUrl(name: string): string {
  return `/__ipc/${encodeURIComponent(name)}`;
}

function errorText(cause: unknown): string {
  if (typeof cause === "string") return cause;
  if (cause instanceof Error) return cause.message;
  return String(cause);
}

async function readFailure(response: Response): Promise<string> {
  const body = await response.text();
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "string") return parsed;
  } catch {
    // Not JSON: the body itself is the best text there is.
  }
  return body || `${response.status} ${response.statusText}`.trim();
}

async function readResult(response: Response): Promise<unknown> {
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) {
    return new Uint8Array(await response.arrayBuffer());
  }
  const body = await response.text();
  if (body === "") return null;
  return JSON.parse(body);
}

// Calls one command or shell service. Resolves with its decoded result; rejects
// with a text: the command's own error text, or the transport's reason.
export async function invoke<T = unknown>(
  name: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  const headers: Record<string, string> = { ...options.headers };
  let body: BodyInit;
  if (args instanceof Uint8Array) {
    headers["Content-Type"] = "application/octet-stream";
    body = args as Uint8Array<ArrayBuffer>;
  } else {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(args);
  }
  const token = testHostToken();
  if (token) headers[TOKEN_HEADER] = token;

  let response: Response;
  try {
    response = await fetch(ipcUrl(name), { method: "POST", headers, body });
  } catch (cause) {
    throw errorText(cause);
  }
  if (!response.ok) throw await readFailure(response);
  try {
    return (await readResult(response)) as T;
  } catch (cause) {
    throw errorText(cause);
  }
}
