import { Button } from "../../kit";
import { TIME_RANGES } from "../../kit/charts/chartRules";

// The selected option is drawn filled; a click reports the option's days, also
// for the one already selected (the owner decides whether that changes anything).
export function TimeRangeSelector({
  value,
  onChange,
}: {
  value: number | null;
  onChange: (days: number | null) => void;
}) {
  return (
    <div className="flex items-center gap-1">
      <span className="mr-1 text-sm text-muted-foreground">Time Range:</span>
      {TIME_RANGES.map((option) => (
        <Button
          key={option.label}
          size="sm"
          variant={option.value === value ? "default" : "outline"}
          className="px-3"
          aria-pressed={option.value === value}
          onClick={() => onChange(option.value)}
        >
          {option.label}
        </Button>
      ))}
    </div>
  );
}
