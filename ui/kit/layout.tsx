import type { ComponentProps, HTMLAttributes } from "react";
import { mergeClasses } from "./mergeClasses";

export interface SeparatorProps extends HTMLAttributes<HTMLDivElement> {
  orientation?: "horizontal" | "vertical";
  decorative?: boolean;
}

export function Separator({ className, orientation = "horizontal", decorative = true, ...props }: SeparatorProps) {
  const semantics = decorative
    ? { role: "none" }
    : { role: "separator", "aria-orientation": orientation };
  return (
    <div
      {...semantics}
      className={mergeClasses(
        "shrink-0 bg-border",
        orientation === "horizontal" ? "h-px w-full" : "h-full w-px",
        className,
      )}
      {...props}
    />
  );
}

// Takes a ref, for lists that follow their own scrolling.
export function ScrollArea({ className, ...props }: ComponentProps<"div">) {
  return <div className={mergeClasses("relative overflow-auto", className)} {...props} />;
}
