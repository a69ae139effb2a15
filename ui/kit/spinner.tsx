import { LoaderCircle } from "lucide-react";
import { mergeClasses } from "./mergeClasses";

// The turning loader-circle. With a label it is the status of what is loading
// and screen readers say it; without one it only decorates a busy control.
export function Spinner({ className, label }: { className?: string; label?: string }) {
  const naming = label === undefined ? { "aria-hidden": true } : { role: "status", "aria-label": label };
  return <LoaderCircle data-testid="spinner" className={mergeClasses("h-4 w-4 animate-spin", className)} {...naming} />;
}

// A page's or card's body until its first answer has come: never its empty state.
export function LoadingBlock({ className }: { className?: string }) {
  return (
    <div className={mergeClasses("flex justify-center py-8 text-muted-foreground", className)} data-testid="loading">
      <Spinner className="h-8 w-8" label="Loading" />
    </div>
  );
}
