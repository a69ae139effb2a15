// Small pieces the Settings page's cards share.

import type { ReactNode } from "react";
import type { LucideIcon } from "lucide-react";
import { Spinner } from "../../kit/spinner";
import { Switch } from "../../kit/toggles";

// A button's icon, or the spinner while its action runs.
export function BusyIcon({ isBusy, icon: Icon }: { isBusy: boolean; icon: LucideIcon }) {
  return isBusy ? <Spinner /> : <Icon aria-hidden="true" className="h-4 w-4" />;
}

export function SettingRow({
  label,
  description,
  checked,
  onCheckedChange,
}: {
  label: string;
  description: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}) {
  return (
    <div className="flex items-center justify-between gap-4">
      <div className="space-y-0.5">
        <div className="text-sm font-medium text-foreground">{label}</div>
        <div className="text-sm text-muted-foreground">{description}</div>
      </div>
      <Switch aria-label={label} checked={checked} onCheckedChange={onCheckedChange} />
    </div>
  );
}

export function BlockLabel({ children }: { children: ReactNode }) {
  return <div className="text-sm font-medium text-foreground">{children}</div>;
}
