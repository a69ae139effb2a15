// The cards' message banners and the rule that closes them: red for a failure,
// green for a success, both cleared together a while after the last change.
// Texts render as text: server answers reach these banners unchanged.

import { useEffect, useRef } from "react";
import { CircleAlert, CircleCheck } from "lucide-react";

export const MESSAGE_CLOSE_MS = 5_000;

const TONES = {
  error: { role: "alert", icon: CircleAlert, colours: "bg-destructive/10 text-destructive" },
  success: { role: "status", icon: CircleCheck, colours: "bg-success/10 text-success" },
} as const;

function Banner({ tone, text }: { tone: keyof typeof TONES; text: string | null | undefined }) {
  if (!text) return null;
  const { role, icon: Icon, colours } = TONES[tone];
  return (
    <div role={role} className={`flex items-start gap-2 rounded-md p-3 text-sm ${colours}`}>
      <Icon aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="min-w-0 break-words">{text}</span>
    </div>
  );
}

export const ErrorBanner = ({ text }: { text: string | null | undefined }) => <Banner tone="error" text={text} />;
export const SuccessBanner = ({ text }: { text: string | null | undefined }) => <Banner tone="success" text={text} />;

// Whenever either message changes and one is set, (re)starts one timer; when it
// fires, `clearBoth` runs. So both banners go together, MESSAGE_CLOSE_MS after
// the later change.
export function useClosingMessages(error: string | null, successMessage: string | null, clearBoth: () => void) {
  const clear = useRef(clearBoth);
  useEffect(() => {
    clear.current = clearBoth;
  });
  useEffect(() => {
    if (!error && !successMessage) return;
    const timer = setTimeout(() => clear.current(), MESSAGE_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [error, successMessage]);
}
