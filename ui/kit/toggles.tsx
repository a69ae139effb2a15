import type { InputHTMLAttributes, ReactNode } from "react";
import { Check } from "lucide-react";
import { mergeClasses } from "./mergeClasses";

export interface ToggleProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "checked" | "onChange"> {
  checked?: boolean;
  onCheckedChange?: (checked: boolean) => void;
}

// What both toggles are: a label around a visually hidden checkbox (it keeps the keyboard and
// the accessible name) and the drawing of its state.
function ToggleFrame({
  className,
  checked,
  onCheckedChange,
  disabled,
  inputRole,
  drawing,
  ...props
}: ToggleProps & { checked: boolean; inputRole?: string; drawing: ReactNode }) {
  return (
    <label className={mergeClasses("relative inline-flex shrink-0 items-center", disabled && "opacity-50", className)}>
      <input
        type="checkbox"
        role={inputRole}
        className="peer sr-only"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onCheckedChange?.(event.target.checked)}
        {...props}
      />
      {drawing}
    </label>
  );
}

export function Checkbox({ checked = false, ...props }: ToggleProps) {
  return (
    <ToggleFrame
      checked={checked}
      {...props}
      drawing={
        <span
          aria-hidden="true"
          className={mergeClasses(
            "flex h-4 w-4 items-center justify-center rounded-sm border border-primary shadow-sm peer-focus-visible:ring-1 peer-focus-visible:ring-ring",
            checked && "bg-primary text-primary-foreground",
          )}
        >
          {/* Drawn in both states, so that the box's baseline (and every line it sits on)
              stays put when it is ticked. */}
          <Check className={mergeClasses("h-3 w-3", !checked && "invisible")} />
        </span>
      }
    />
  );
}

export function Switch({ checked = false, ...props }: ToggleProps) {
  return (
    <ToggleFrame
      checked={checked}
      inputRole="switch"
      {...props}
      drawing={
        <span
          aria-hidden="true"
          className={mergeClasses(
            "inline-flex h-5 w-9 items-center rounded-full border-2 border-transparent shadow-sm transition-colors peer-focus-visible:ring-2 peer-focus-visible:ring-ring peer-focus-visible:ring-offset-2 peer-focus-visible:ring-offset-background",
            checked ? "bg-primary" : "bg-input",
          )}
        >
          <span
            className={mergeClasses(
              "block h-4 w-4 rounded-full bg-background shadow-lg transition-transform",
              checked ? "translate-x-4" : "translate-x-0",
            )}
          />
        </span>
      }
    />
  );
}
