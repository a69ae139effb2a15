// The labelled inputs the account card and the reset dialog share: an icon
// inside on the left and, for passwords, the eye button on the right.

import { useId, type InputHTMLAttributes } from "react";
import { Eye, EyeOff, type LucideIcon } from "lucide-react";
import { Input, Label } from "../../kit/input";
import { mergeClasses } from "../../kit/mergeClasses";

export interface IconFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> {
  label: string;
  icon: LucideIcon;
  value: string;
  onValueChange: (value: string) => void;
  // Present on password fields that carry the eye button.
  eye?: { shown: boolean; onToggle: () => void };
}

export function IconField({ label, icon: Icon, value, onValueChange, eye, className, ...input }: IconFieldProps) {
  const id = useId();
  return (
    <div className="space-y-2">
      <Label htmlFor={id} className="text-foreground">
        {label}
      </Label>
      <div className="relative">
        <Icon aria-hidden="true" className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
        <Input
          id={id}
          value={value}
          onChange={(event) => onValueChange(event.target.value)}
          className={mergeClasses("pl-9 text-foreground", eye && "pr-10", className)}
          {...input}
        />
        {eye && (
          <button
            type="button"
            aria-label={eye.shown ? "Hide password" : "Show password"}
            className="absolute right-2 top-1/2 -translate-y-1/2 rounded p-1 text-muted-foreground hover:text-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring"
            onClick={eye.onToggle}
          >
            {eye.shown ? <EyeOff aria-hidden="true" className="h-4 w-4" /> : <Eye aria-hidden="true" className="h-4 w-4" />}
          </button>
        )}
      </div>
    </div>
  );
}
