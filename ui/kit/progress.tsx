import type { HTMLAttributes } from "react";
import { mergeClasses } from "./mergeClasses";

export interface ProgressProps extends HTMLAttributes<HTMLDivElement> {
  value?: number;
  max?: number;
}

// value / max as a percentage, held between 0 and 100 (a bad max shows empty).
export function progressPercent(value: number, max: number): number {
  const percent = (value / max) * 100;
  if (!Number.isFinite(percent)) return percent === Infinity ? 100 : 0;
  return Math.min(100, Math.max(0, percent));
}

export function Progress({ className, value = 0, max = 100, ...props }: ProgressProps) {
  const percent = progressPercent(value, max);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={value}
      className={mergeClasses("relative h-2 w-full overflow-hidden rounded-full bg-primary/20", className)}
      {...props}
    >
      <div
        data-part="indicator"
        className="h-full bg-primary transition-[width] duration-200 ease-out"
        style={{ width: `${percent}%` }}
      />
    </div>
  );
}
