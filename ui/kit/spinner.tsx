import { mergeClasses } from "./mergeClasses";

// The turning loader-circle. With a label it is the status of what is loading
// and screen readers say it; without one it only decorates a busy control.
// It turns by an animation of its own drawing, not of its box: a CSS
// animation puts the box on a layer of its own, which WebKitGTK under load
// paints seconds late, so that a page or card showed nothing at all meanwhile.
export function Spinner({ className, label }: { className?: string; label?: string }) {
  const naming = label === undefined ? { "aria-hidden": true } : { role: "status", "aria-label": label };
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      data-testid="spinner"
      className={mergeClasses("lucide lucide-loader-circle h-4 w-4", className)}
      {...naming}
    >
      <path d="M21 12a9 9 0 1 1-6.219-8.56">
        <animateTransform
          attributeName="transform"
          type="rotate"
          from="0 12 12"
          to="360 12 12"
          dur="1s"
          repeatCount="indefinite"
        />
      </path>
    </svg>
  );
}

// A page's or card's body until its first answer has come: never its empty state.
export function LoadingBlock({ className }: { className?: string }) {
  return (
    <div className={mergeClasses("flex justify-center py-8 text-muted-foreground", className)} data-testid="loading">
      <Spinner className="h-8 w-8" label="Loading" />
    </div>
  );
}
