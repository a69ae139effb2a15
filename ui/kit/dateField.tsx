// A date field of the kit's own: month, day and year boxes and a calendar. The engines' own
// date fields differ where it shows: WebKitGTK takes every digit into the month and fills the
// parts not typed with today's, so a half-typed date reads as a whole one. Here each engine
// shows what was typed and nothing else (dateEntry.ts).

import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { CalendarDays, ChevronLeft, ChevronRight } from "lucide-react";
import {
  DATE_PARTS,
  calendarWeeks,
  enterText,
  holdsEntry,
  isImpossibleDate,
  partsOfDate,
  pressKey,
  settlePart,
  wholeDate,
  type DateEntry,
  type DatePart,
  type DateParts,
} from "./dateEntry";
import { mergeClasses } from "./mergeClasses";

const PLACEHOLDER: Readonly<Record<DatePart, string>> = { month: "mm", day: "dd", year: "yyyy" };
const MONTH_NAMES = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];
const WEEKDAYS = ["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"];

const thisYear = () => new Date().getFullYear();

export interface DateFieldProps {
  // The field's name for assistive technology; its boxes are "<label> month" and so on.
  label: string;
  // Year-month-day, or "" for no date.
  value: string;
  onChange: (value: string) => void;
  // Told whenever the field starts or stops showing parts that make no date.
  onPartialEntry?: (showsPartialEntry: boolean) => void;
  // Given to the month box, for a label beside the field to point at.
  id?: string;
  className?: string;
}

export function DateField({ label, value, onChange, onPartialEntry, id, className }: DateFieldProps) {
  const [parts, setParts] = useState<DateParts>(() => partsOfDate(value));
  // Keys and focus changes follow each other faster than renders: each reads the latest parts.
  const partsRef = useRef(parts);
  const [focused, setFocused] = useState(false);
  const [calendarOpen, setCalendarOpen] = useState(false);
  const groupRef = useRef<HTMLDivElement>(null);
  const boxes = useRef<Partial<Record<DatePart, HTMLInputElement | null>>>({});
  const calendarButton = useRef<HTMLButtonElement>(null);

  // A value set from outside (not one this field gave) replaces the parts.
  const [givenValue, setGivenValue] = useState(value);
  if (value !== givenValue) {
    setGivenValue(value);
    if (value !== wholeDate(partsRef.current)) {
      partsRef.current = partsOfDate(value);
      setParts(partsRef.current);
    }
  }

  const apply = (next: DateParts) => {
    const before = partsRef.current;
    partsRef.current = next;
    setParts(next);
    const date = wholeDate(next);
    if (date !== wholeDate(before)) onChange(date);
    const partial = (shown: DateParts) => holdsEntry(shown) && wholeDate(shown) === "";
    if (partial(next) !== partial(before)) onPartialEntry?.(partial(next));
  };
  const applyEntry = (entry: DateEntry, from: DatePart) => {
    apply(entry.parts);
    if (entry.focus !== from) boxes.current[entry.focus]?.focus();
  };

  const onKeyDown = (part: DatePart) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const entry = pressKey(partsRef.current, part, event.key, thisYear());
    if (!entry) return;
    event.preventDefault();
    applyEntry(entry, part);
  };

  const blank = !holdsEntry(parts) && !focused && !calendarOpen;
  const impossible = isImpossibleDate(parts);
  const shown = wholeDate(parts);
  const calendarStart = partsOfDate(shown);

  return (
    <div
      ref={groupRef}
      role="group"
      aria-label={label}
      aria-invalid={impossible || undefined}
      title={impossible ? "No such date" : undefined}
      data-value={shown}
      data-blank={blank ? "" : undefined}
      className={mergeClasses(
        "relative flex h-9 items-center rounded-md border border-input bg-background pl-2 text-sm text-foreground shadow-sm focus-within:ring-1 focus-within:ring-ring",
        impossible && "border-destructive-text",
        className,
      )}
      onMouseDown={(event) => {
        // A press beside the boxes (a separator, the padding) goes to the first part not typed.
        const target = event.target as HTMLElement;
        if (target.closest("input, button, [role=dialog]")) return;
        event.preventDefault();
        const part = DATE_PARTS.find((name) => partsRef.current[name] === "") ?? "month";
        boxes.current[part]?.focus();
      }}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!groupRef.current?.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      {DATE_PARTS.map((part, index) => (
        <span key={part} className="flex items-center">
          {index > 0 && (
            <span aria-hidden className={mergeClasses("px-px text-muted-foreground", blank && "invisible")}>
              /
            </span>
          )}
          {/* The hidden copy sizes the box to what it shows, the placeholder or the digits: an
              input's own least width differs between the engines. */}
          <span className="relative inline-block">
            <span aria-hidden className="invisible whitespace-pre tabular-nums">
              {parts[part] || PLACEHOLDER[part]}
            </span>
            <input
              ref={(element) => {
                boxes.current[part] = element;
              }}
              id={part === "month" ? id : undefined}
              aria-label={`${label} ${part}`}
              inputMode="numeric"
              autoComplete="off"
              spellCheck={false}
              placeholder={PLACEHOLDER[part]}
              value={parts[part]}
              className={mergeClasses(
                "absolute inset-0 h-full w-full min-w-0 bg-transparent p-0 tabular-nums outline-none",
                blank ? "placeholder:text-transparent" : "placeholder:text-muted-foreground",
              )}
              onKeyDown={onKeyDown(part)}
              onChange={(event) => applyEntry(enterText(partsRef.current, part, event.target.value, thisYear()), part)}
              onBlur={() => {
                const settled = settlePart(partsRef.current, part);
                if (settled !== partsRef.current) apply(settled);
              }}
            />
          </span>
        </span>
      ))}
      <button
        ref={calendarButton}
        type="button"
        aria-label={`${label} calendar`}
        aria-expanded={calendarOpen}
        className="ml-auto flex h-full w-7 shrink-0 items-center justify-center rounded-r-md text-muted-foreground hover:text-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring"
        onClick={() => setCalendarOpen((open) => !open)}
      >
        <CalendarDays className="h-4 w-4" />
      </button>
      {calendarOpen && (
        <Calendar
          label={label}
          chosen={calendarStart}
          start={holdsEntry(calendarStart) ? calendarStart : parts}
          onChoose={(chosen) => {
            apply(chosen);
            setCalendarOpen(false);
            calendarButton.current?.focus();
          }}
          onClose={(refocus) => {
            setCalendarOpen(false);
            if (refocus) calendarButton.current?.focus();
          }}
          within={groupRef}
        />
      )}
    </div>
  );
}

function Calendar({
  label,
  chosen,
  start,
  onChoose,
  onClose,
  within,
}: {
  label: string;
  chosen: DateParts;
  // The month shown first: the chosen date's, else a month and year typed, else today's.
  start: DateParts;
  onChoose: (parts: DateParts) => void;
  onClose: (refocus: boolean) => void;
  within: RefObject<HTMLDivElement | null>;
}) {
  const today = new Date();
  const [shown, setShown] = useState(() => ({
    year: start.year.length === 4 && Number(start.year) > 0 ? Number(start.year) : today.getFullYear(),
    month: start.month.length === 2 && Number(start.month) >= 1 ? Number(start.month) : today.getMonth() + 1,
  }));
  const panel = useRef<HTMLDivElement>(null);

  // A press outside the field closes the calendar, as Escape does.
  useEffect(() => {
    const pressed = (event: PointerEvent) => {
      if (!within.current?.contains(event.target as Node)) onClose(false);
    };
    document.addEventListener("pointerdown", pressed);
    return () => document.removeEventListener("pointerdown", pressed);
  }, [onClose, within]);
  useEffect(() => {
    const day = (mark: string) => panel.current?.querySelector<HTMLButtonElement>(`[${mark}]`);
    (day("data-chosen") ?? day("data-today") ?? day("data-day"))?.focus();
  }, []);

  const turn = (step: number) =>
    setShown(({ year, month }) => {
      const index = year * 12 + (month - 1) + step;
      return { year: Math.floor(index / 12), month: (index % 12) + 1 };
    });
  const two = (n: number) => String(n).padStart(2, "0");
  const isChosen = (day: number) =>
    chosen.year === String(shown.year).padStart(4, "0") && chosen.month === two(shown.month) && chosen.day === two(day);
  const isToday = (day: number) =>
    today.getFullYear() === shown.year && today.getMonth() + 1 === shown.month && today.getDate() === day;
  const title = `${MONTH_NAMES[shown.month - 1]} ${shown.year}`;

  return (
    <div
      ref={panel}
      role="dialog"
      aria-label={`${label} calendar`}
      className="absolute left-0 top-full z-50 mt-1 w-64 rounded-md border bg-popover p-2 text-popover-foreground shadow-md"
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.stopPropagation();
        onClose(true);
      }}
    >
      <div className="mb-1 flex items-center justify-between">
        <button type="button" aria-label="Previous month" className={CALENDAR_STEP} onClick={() => turn(-1)}>
          <ChevronLeft className="h-4 w-4" />
        </button>
        <span className="text-sm font-medium" aria-live="polite">
          {title}
        </span>
        <button type="button" aria-label="Next month" className={CALENDAR_STEP} onClick={() => turn(1)}>
          <ChevronRight className="h-4 w-4" />
        </button>
      </div>
      <table className="w-full table-fixed text-center text-xs" aria-label={title}>
        <thead>
          <tr>
            {WEEKDAYS.map((day) => (
              <th key={day} scope="col" className="py-1 font-normal text-muted-foreground">
                {day}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {calendarWeeks(shown.year, shown.month).map((week, row) => (
            <tr key={row}>
              {week.map((day, column) => (
                <td key={column} className="p-0.5">
                  {day !== null && (
                    <button
                      type="button"
                      data-day=""
                      data-chosen={isChosen(day) ? "" : undefined}
                      data-today={isToday(day) ? "" : undefined}
                      aria-label={`${MONTH_NAMES[shown.month - 1]} ${day}, ${shown.year}`}
                      aria-pressed={isChosen(day)}
                      className={mergeClasses(
                        "h-7 w-full rounded-md hover:bg-accent hover:text-accent-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring",
                        isToday(day) && "border border-input",
                        isChosen(day) && "bg-primary text-primary-foreground hover:bg-primary hover:text-primary-foreground",
                      )}
                      onClick={() =>
                        onChoose({ year: String(shown.year).padStart(4, "0"), month: two(shown.month), day: two(day) })
                      }
                    >
                      {day}
                    </button>
                  )}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

const CALENDAR_STEP =
  "flex h-7 w-7 items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring";
