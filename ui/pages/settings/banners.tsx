// A card's red and green message banners and the timer that closes them:
// each change of either text restarts 5 s, after which both go together.
// Banners that close by themselves float over the page's top right corner
// (still inside their card for assistive technology), so that their going
// moves nothing under the pointer.

import { useEffect, useState } from "react";
import { CircleAlert, CircleCheck } from "lucide-react";

export const BANNER_MILLISECONDS = 5000;

export function useClosingMessages() {
  const [error, setError] = useState<string | null>(null);
  const [successMessage, setSuccessMessage] = useState<string | null>(null);
  useEffect(() => {
    if (error === null && successMessage === null) return;
    const timer = window.setTimeout(() => {
      setError(null);
      setSuccessMessage(null);
    }, BANNER_MILLISECONDS);
    return () => window.clearTimeout(timer);
  }, [error, successMessage]);
  return { error, setError, successMessage, setSuccessMessage };
}

// Texts render as text: server answers reach these banners unchanged, however
// long their words.
export function MessageBanners({
  error,
  successMessage,
  floating = false,
}: {
  error: string | null;
  successMessage: string | null;
  floating?: boolean;
}) {
  if (floating) {
    if (error === null && successMessage === null) return null;
    return (
      <div
        data-testid="floating-banners"
        className="fixed top-4 right-4 z-40 w-[calc(100vw-2rem)] max-w-sm space-y-2 rounded-md border border-border bg-card shadow-lg"
      >
        <MessageBanners error={error} successMessage={successMessage} />
      </div>
    );
  }
  return (
    <>
      {error !== null && (
        <div role="alert" className="flex items-start gap-2 rounded-md bg-destructive/10 p-3 text-sm text-destructive-text">
          <CircleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <span className="min-w-0 wrap-anywhere">{error}</span>
        </div>
      )}
      {successMessage !== null && (
        <div role="status" className="flex items-start gap-2 rounded-md bg-success/10 p-3 text-sm text-success-text">
          <CircleCheck aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <span className="min-w-0 wrap-anywhere">{successMessage}</span>
        </div>
      )}
    </>
  );
}
