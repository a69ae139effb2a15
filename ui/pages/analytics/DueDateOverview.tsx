// The due-date views: a heat map of the next six months and a table of the
// records by how soon they are due. Both derive from their lists once per
// list and day (chartRules); "today" is read from the clock at drawing time.
import type { DueDateCount, DueDateRecord } from "../../client/types";
import { Badge, type BadgeProps } from "../../kit";
import {
  HEAT_COLOURS,
  HEAT_MONTHS_SHOWN,
  TABLE_ROW_LIMIT,
  companyCell,
  dueRowsForToday,
  formatDueDate,
  heatColour,
  heatMonthsForToday,
  heatTitle,
  showingFootnote,
  type DueStatus,
} from "../../kit/charts/chartRules";

function NoDueDates() {
  return (
    <div className="flex h-[300px] items-center justify-center text-muted-foreground">No due dates available</div>
  );
}

function HeatSquare({ colour, title }: { colour: string; title?: string }) {
  return <div className="size-3 rounded-sm" style={{ background: colour }} title={title} />;
}

export function DueDateHeatmap({ dueDates }: { dueDates: readonly DueDateCount[] }) {
  if (dueDates.length === 0) return <NoDueDates />;
  const months = heatMonthsForToday(dueDates, new Date()).slice(0, HEAT_MONTHS_SHOWN);
  return (
    <div>
      <div className="mb-2 flex gap-4 overflow-x-auto">
        {months.map((month) => (
          <div key={`${month.year}-${month.name}`} className="shrink-0" data-testid="heat-month">
            <div className="mb-1 text-xs font-medium text-muted-foreground">
              {month.name} {month.year}
            </div>
            <div className="grid grid-cols-[repeat(7,12px)] gap-[2px]">
              {month.days.map((day) => (
                <HeatSquare key={day.key} colour={heatColour(day.count)} title={heatTitle(day)} />
              ))}
            </div>
          </div>
        ))}
      </div>
      <div className="flex items-center gap-1 text-xs text-muted-foreground">
        <span>Less</span>
        {HEAT_COLOURS.map((colour) => (
          <HeatSquare key={colour} colour={colour} />
        ))}
        <span>More</span>
      </div>
    </div>
  );
}

const STATUS_BADGES: Record<DueStatus, { text: string; variant: BadgeProps["variant"] }> = {
  overdue: { text: "Overdue", variant: "destructive" },
  "due-soon": { text: "Due Soon", variant: "warning" },
  upcoming: { text: "Upcoming", variant: "secondary" },
};

export function DueDateTable({ records }: { records: readonly DueDateRecord[] }) {
  if (records.length === 0) return <NoDueDates />;
  const rows = dueRowsForToday(records, new Date());
  const footnote = showingFootnote(rows.length);
  return (
    <div>
      <div className="max-h-[300px] overflow-y-auto">
        <table className="w-full text-sm wrap-anywhere">
          <thead className="sticky top-0 bg-card">
            <tr className="text-left font-medium text-muted-foreground">
              <th className="px-2 py-2 font-medium">Name</th>
              <th className="px-2 py-2 font-medium">Company</th>
              <th className="px-2 py-2 font-medium">Due Date</th>
              <th className="px-2 py-2 font-medium">Status</th>
            </tr>
          </thead>
          <tbody>
            {rows.slice(0, TABLE_ROW_LIMIT).map((row, index) => {
              const badge = row.status && STATUS_BADGES[row.status];
              return (
                <tr
                  key={`${row.id}-${index}`}
                  className={row.status === "overdue" ? "border-b border-border/50 bg-destructive/10" : "border-b border-border/50"}
                >
                  <td className="px-2 py-2">
                    {row.first_name} {row.last_name}
                  </td>
                  <td className="px-2 py-2 text-muted-foreground">
                    {companyCell(row.company)}
                  </td>
                  <td className="px-2 py-2">{formatDueDate(row.due_date)}</td>
                  <td className="px-2 py-2">
                    {badge && (
                      <Badge variant={badge.variant} className="text-xs">
                        {badge.text}
                      </Badge>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      {footnote && <p className="mt-2 text-center text-xs text-muted-foreground">{footnote}</p>}
    </div>
  );
}

export function DueDateOverview({
  dueDates,
  records,
}: {
  dueDates: readonly DueDateCount[];
  records: readonly DueDateRecord[];
}) {
  return (
    <div className="space-y-4">
      <DueDateHeatmap dueDates={dueDates} />
      <div className="border-t border-border pt-4">
        <DueDateTable records={records} />
      </div>
    </div>
  );
}
