import type { HTMLAttributes, ReactNode } from "react";
import { X } from "lucide-react";
import { mergeClasses } from "./mergeClasses";

type DivProps = HTMLAttributes<HTMLDivElement>;

export interface DialogProps {
  open: boolean;
  onOpenChange?: (open: boolean) => void;
  children?: ReactNode;
}

export function Dialog({ open, onOpenChange, children }: DialogProps) {
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <div data-part="dialog-backdrop" className="fixed inset-0 bg-black/50" onClick={() => onOpenChange?.(false)} />
      {/* DialogContent sets the width; beside it, clicks fall through to the backdrop. */}
      <div role="dialog" aria-modal="true" className="pointer-events-none relative z-50 flex w-full justify-center" onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

export function DialogContent({ className, ...props }: DivProps) {
  return (
    <div
      className={mergeClasses(
        "pointer-events-auto max-h-[90vh] w-full max-w-lg overflow-y-auto rounded-lg border bg-background p-6 shadow-lg",
        className,
      )}
      {...props}
    />
  );
}

export function DialogHeader({ className, ...props }: DivProps) {
  return <div className={mergeClasses("mb-4 flex flex-col space-y-1.5 text-center sm:text-left", className)} {...props} />;
}

export function DialogFooter({ className, ...props }: DivProps) {
  return (
    <div
      className={mergeClasses("mt-4 flex flex-col-reverse sm:flex-row sm:justify-end sm:space-x-2", className)}
      {...props}
    />
  );
}

export function DialogTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return <h2 className={mergeClasses("text-lg font-semibold leading-none tracking-tight", className)} {...props} />;
}

export function DialogDescription({ className, ...props }: HTMLAttributes<HTMLParagraphElement>) {
  return <p className={mergeClasses("text-sm text-muted-foreground", className)} {...props} />;
}

// The "Close" cross of a dialog or notice corner; the caller sizes its box and icon.
export function CloseButton({
  onClick,
  className = "rounded-sm p-1",
  iconClassName = "h-4 w-4",
}: {
  onClick: () => void;
  className?: string;
  iconClassName?: string;
}) {
  return (
    <button
      type="button"
      aria-label="Close"
      onClick={onClick}
      className={mergeClasses("text-muted-foreground hover:bg-accent", className)}
    >
      <X aria-hidden="true" className={iconClassName} />
    </button>
  );
}
