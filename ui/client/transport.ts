// transport.ts is the page's one road to the native side: every command and
// shell service goes through `invoke`, which posts to /__ipc/<name> on the
// page's own origin. The desktop window serves that path from its scheme
// handler (sealbook://localhost); the loopback test host serves the same path,
// and its per-run token travels in the cookie that the host set when the
// harness first opened "/?token=...", so the page itself never handles it.
//
// Answers: 200 carries the JSON result (or raw bytes, typed
// application/octet-stream), compressed when the Sealbook-Encoding header says
// so; any other status carries the error text as a JSON string, and the call
// fails with that text unchanged.

// Arguments already written out as JSON text (UTF-8), sent as they are: the way to hand a large
// answer on to the next command without decoding and encoding it again in the page. The parts
// are joined in order; texts are encoded, bytes taken as they are.
export class EncodedArgs {
  readonly json: Uint8Array<ArrayBuffer>;
  constructor(parts: readonly (string | Uint8Array)[]) {
    const encoder = new TextEncoder();
    const bytes = parts.map((part) => (typeof part === "string" ? encoder.encode(part) : part));
    this.json = new Uint8Array(bytes.reduce((size, part) => size + part.length, 0));
    let at = 0;
    for (const part of bytes) {
      this.json.set(part, at);
      at += part.length;
    }
  }
}

// Bytes go out as the body of the request; every other argument is JSON.
export type InvokeArgs = Record<string, unknown> | Uint8Array | EncodedArgs | null;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

// The name is percent-encoded ("plugin:dialog|open"); both hosts decode it.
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

// The window compresses a large answer (its scheme hands WebKit a body 8 KiB per turn of its
// main loop) and says so in this header; the body read here is the answer as the command gave it.
const ENCODING_HEADER = "Sealbook-Encoding";

function decoded(response: Response): Response {
  if (response.headers.get(ENCODING_HEADER) !== "deflate" || response.body === null) return response;
  return new Response(response.body.pipeThrough(new DecompressionStream("deflate")));
}

async function readResult(response: Response): Promise<unknown> {
  const type = response.headers.get("Content-Type") ?? "";
  if (type.startsWith("application/octet-stream")) {
    return new Uint8Array(await decoded(response).arrayBuffer());
  }
  const body = await decoded(response).text();
  if (body === "") return null;
  return JSON.parse(body);
}

// Every call carries its place in this page's calls: the test host receives calls
// over several connections at once and puts them back into this order (the
// window's scheme handler ignores the header).
const CALL_ORDER_HEADER = "Sealbook-Call-Order";
const pageLoad = Math.random().toString(36).slice(2);
let callsMade = 0;

// Reads a successful response's body; a body that cannot be read fails with the reason's text.
async function read<T>(response: Response, body: (response: Response) => Promise<T>): Promise<T> {
  try {
    return await body(response);
  } catch (cause) {
    throw errorText(cause);
  }
}

// Sends one call; resolves with its successful response, rejects with the failure's text.
async function send(name: string, args: InvokeArgs, options: InvokeOptions): Promise<Response> {
  const headers: Record<string, string> = { ...options.headers, [CALL_ORDER_HEADER]: `${pageLoad}-${callsMade++}` };
  let body: BodyInit;
  if (args instanceof Uint8Array) {
    headers["Content-Type"] = "application/octet-stream";
    body = args as Uint8Array<ArrayBuffer>;
  } else if (args instanceof EncodedArgs) {
    headers["Content-Type"] = "application/json";
    body = args.json;
  } else {
    headers["Content-Type"] = "application/json";
    body = JSON.stringify(args);
  }
  let response: Response;
  try {
    response = await fetch(ipcUrl(name), { method: "POST", headers, body });
  } catch (cause) {
    throw errorText(cause);
  }
  if (!response.ok) throw await readFailure(response);
  return response;
}

// Calls one command or shell service. Resolves with its decoded result; rejects
// with a text: the command's own error text, or the transport's reason.
export async function invoke<T = unknown>(
  name: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  return (await read(await send(name, args, options), readResult)) as T;
}

// Calls one command and resolves with its result's JSON text as UTF-8 bytes, unread (an empty
// body is null); rejects as invoke does.
export async function invokeUnread(
  name: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<Uint8Array> {
  const json = await read(await send(name, args, options), async (response) => new Uint8Array(await decoded(response).arrayBuffer()));
  return json.length === 0 ? new TextEncoder().encode("null") : json;
}
