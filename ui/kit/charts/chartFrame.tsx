// What every chart shares: the box it fills, its empty state, the tooltip box
// and the look of axes and grid. Colours are palette variables, so a change of
// theme repaints the charts without drawing them again.
import type { ReactElement, ReactNode } from "react";
import { ResponsiveContainer } from "recharts";
import { orderTooltipLines, type TooltipLine } from "./chartRules";

export const CHART_HEIGHT = 250;

export function EmptyChart({ height, text = "No data available" }: { height: number; text?: string }) {
  return (
    <div className="flex items-center justify-center text-muted-foreground" style={{ height }}>
      {text}
    </div>
  );
}

// An empty list draws no chart, only the empty text in a box of the chart's height.
export function ChartFrame({
  isEmpty,
  height = CHART_HEIGHT,
  emptyText,
  children,
}: {
  isEmpty: boolean;
  height?: number;
  emptyText?: string;
  children: ReactElement;
}) {
  if (isEmpty) return <EmptyChart height={height} text={emptyText} />;
  return (
    <ResponsiveContainer width="100%" height={height}>
      {children}
    </ResponsiveContainer>
  );
}

interface TooltipPayloadItem {
  payload?: unknown;
}

// A tooltip content renderer: a label line (when `labelOf` gives one) and the
// point's series lines as "name : value", ordered by series key.
export function pointTooltip<P>(labelOf: ((point: P) => ReactNode) | null, linesOf: (point: P) => TooltipLine[]) {
  return function PointTooltip({ active, payload }: { active?: boolean; payload?: readonly TooltipPayloadItem[] }) {
    const point = payload?.[0]?.payload as P | undefined;
    if (!active || point === undefined) return null;
    return (
      <div
        className="chart-tooltip px-3 py-2 text-sm"
        style={{
          background: "var(--color-popover)",
          border: "1px solid var(--color-border)",
          borderRadius: 8,
          color: "var(--color-popover-foreground)",
        }}
      >
        {labelOf && <p className="font-medium">{labelOf(point)}</p>}
        {orderTooltipLines(linesOf(point)).map((line) => (
          <p key={line.key}>
            {line.name} : {line.value}
          </p>
        ))}
      </div>
    );
  };
}

export const gridProps = { strokeDasharray: "3 3", stroke: "var(--color-border)" } as const;

const axisLine = { stroke: "var(--color-border)" };

export function tickStyle(fontSize = 12) {
  return { fill: "var(--color-muted-foreground)", fontSize };
}

// Axis look shared by every axis: border-coloured lines, muted tick labels.
export function axisProps(fontSize = 12) {
  return { axisLine, tickLine: axisLine, tick: tickStyle(fontSize) } as const;
}

export const percentTicks = (value: number) => `${value}%`;

export const percentAxis = {
  domain: [0, 100] as [number, number],
  tickFormatter: percentTicks,
};
