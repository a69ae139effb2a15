// How a failure becomes the text the interface shows: a text as it stands, an
// error object by its message, anything else by the caller's fallback.
export function failureText(failure: unknown, fallback: (failure: unknown) => string): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return fallback(failure);
}
