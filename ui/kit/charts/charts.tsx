// The nine charts of the analytics lists. Each is given one list as the backend
// sends it, derives its points through chartRules and draws them; none keeps
// state. No entry animation: what is drawn first is the finished picture.
import {
  Area,
  AreaChart,
  Bar,
  BarChart,
  CartesianGrid,
  Cell,
  Legend,
  Line,
  LineChart,
  Pie,
  PieChart,
  ReferenceLine,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import type {
  ExerciseStat,
  FailureBreakdown,
  FitFactorBucket,
  MonthlyCount,
  MonthlyPassRate,
  NameCount,
  OperatorStat,
  RespiratorPerformance,
} from "../../client/types";
import { ChartFrame, axisProps, gridProps, percentAxis, pointTooltip } from "./chartFrame";
import {
  chartSeriesColours,
  colourAt,
  exercisePoints,
  exerciseTooltipLabel,
  fadedDestructive,
  failurePoints,
  failureTooltipValue,
  fitFactorBarColour,
  hasPassMarkBucket,
  passRateTrendPoints,
  performanceColour,
  performancePoints,
  performanceTooltipValue,
  respiratorUsagePoints,
  ringLabel,
  testsOverTimePoints,
  topCompaniesPoints,
  topOperatorsPoints,
  usageLegend,
  usageSliceColours,
  type ExercisePoint,
  type FailurePoint,
  type MonthPoint,
  type NamedTestsPoint,
  type PassRatePoint,
  type PerformancePoint,
  type UsagePoint,
} from "./chartRules";

const LINE_MARGIN = { top: 10, right: 30, left: 0, bottom: 0 };
const HORIZONTAL_BAR_MARGIN = { top: 10, right: 30, left: 100, bottom: 0 };
const ROUNDED_RIGHT: [number, number, number, number] = [0, 4, 4, 0];
const tooltipBase = { isAnimationActive: false, wrapperStyle: { outline: "none" } } as const;
// The hover band behind a bar, quiet in both themes.
const barCursor = { fill: "var(--color-muted)", fillOpacity: 0.5 };

// ---- Trends ----

const monthsTooltip = pointTooltip<MonthPoint>(
  (point) => point.month,
  (point) => [{ key: "tests", name: "tests", value: String(point.tests) }],
);

export function TestsOverTimeChart({ data }: { data: readonly MonthlyCount[] }) {
  const points = testsOverTimePoints(data);
  return (
    <ChartFrame isEmpty={points.length === 0}>
      <LineChart data={points} margin={LINE_MARGIN}>
        <CartesianGrid {...gridProps} />
        <XAxis dataKey="month" {...axisProps()} />
        <YAxis allowDecimals={false} {...axisProps()} />
        <Tooltip {...tooltipBase} content={monthsTooltip} />
        <Line
          type="monotone"
          dataKey="tests"
          stroke="var(--color-primary)"
          strokeWidth={2}
          dot={{ fill: "var(--color-primary)" }}
          activeDot={{ r: 6 }}
          isAnimationActive={false}
        />
      </LineChart>
    </ChartFrame>
  );
}

const passRateTooltip = pointTooltip<PassRatePoint>(
  (point) => point.month,
  (point) => [{ key: "rate", name: "Pass Rate", value: `${point.rate}%` }],
);

export function PassRateTrendChart({ data }: { data: readonly MonthlyPassRate[] }) {
  const points = passRateTrendPoints(data);
  return (
    <ChartFrame isEmpty={points.length === 0}>
      <AreaChart data={points} margin={LINE_MARGIN}>
        <defs>
          <linearGradient id="passRateGradient" x1="0" y1="0" x2="0" y2="1">
            <stop offset="5%" stopColor="var(--color-success)" stopOpacity={0.3} />
            <stop offset="95%" stopColor="var(--color-success)" stopOpacity={0} />
          </linearGradient>
        </defs>
        <CartesianGrid {...gridProps} />
        <XAxis dataKey="month" {...axisProps()} />
        <YAxis {...percentAxis} {...axisProps()} />
        <Tooltip {...tooltipBase} content={passRateTooltip} />
        <Area
          type="monotone"
          dataKey="rate"
          stroke="var(--color-success)"
          strokeWidth={2}
          fill="url(#passRateGradient)"
          isAnimationActive={false}
        />
      </AreaChart>
    </ChartFrame>
  );
}

// ---- Horizontal bars ----

interface NameTickProps {
  x?: number | string;
  y?: number | string;
  payload?: { value?: unknown };
}

// Names on one line, ending at the axis: a long one reaches into the chart's
// left margin rather than wrapping, so every bar keeps its label.
function NameTick({ x, y, payload }: NameTickProps) {
  return (
    <text x={x} y={y} dx={-4} dy={4} textAnchor="end" fontSize={11} fill="var(--color-muted-foreground)">
      {String(payload?.value ?? "")}
    </text>
  );
}

function NameAxis({ width }: { width: number }) {
  return (
    <YAxis type="category" dataKey="name" width={width} interval={0} {...axisProps(11)} tick={NameTick} />
  );
}

// One bar per point, first at the top, names on the left, each bar coloured
// by `colourOf` and rounded at its outer end.
function HorizontalBars<P extends { name: string }>({
  points,
  valueKey,
  colourOf,
  tooltip,
  isPercent = false,
  emptyText,
}: {
  points: P[];
  valueKey: string;
  colourOf: (point: P, index: number) => string;
  tooltip: ReturnType<typeof pointTooltip<P>>;
  isPercent?: boolean;
  emptyText?: string;
}) {
  return (
    <ChartFrame isEmpty={points.length === 0} emptyText={emptyText}>
      <BarChart data={points} layout="vertical" margin={HORIZONTAL_BAR_MARGIN}>
        <CartesianGrid {...gridProps} horizontal={false} />
        {isPercent ? (
          <XAxis type="number" {...percentAxis} {...axisProps()} />
        ) : (
          <XAxis type="number" allowDecimals={false} {...axisProps()} />
        )}
        {NameAxis({ width: 95 })}
        <Tooltip {...tooltipBase} cursor={barCursor} content={tooltip} />
        <Bar dataKey={valueKey} radius={ROUNDED_RIGHT} isAnimationActive={false}>
          {points.map((point, index) => (
            <Cell key={index} fill={colourOf(point, index)} />
          ))}
        </Bar>
      </BarChart>
    </ChartFrame>
  );
}

const namedTestsTooltip = pointTooltip<NamedTestsPoint>(
  (point) => point.fullName,
  (point) => [{ key: "tests", name: "Tests", value: String(point.tests) }],
);

const seriesColour = (_: unknown, index: number) => colourAt(chartSeriesColours, index);

export function TopCompaniesChart({ data }: { data: readonly NameCount[] }) {
  return (
    <HorizontalBars points={topCompaniesPoints(data)} valueKey="tests" colourOf={seriesColour} tooltip={namedTestsTooltip} />
  );
}

export function TopOperatorsChart({ data }: { data: readonly OperatorStat[] }) {
  return (
    <HorizontalBars points={topOperatorsPoints(data)} valueKey="tests" colourOf={seriesColour} tooltip={namedTestsTooltip} />
  );
}

const failureTooltip = pointTooltip<FailurePoint>(
  (point) => point.fullName,
  (point) => [{ key: "failures", name: "Failures", value: failureTooltipValue(point) }],
);

export function FailureAnalysisChart({ data }: { data: readonly FailureBreakdown[] }) {
  const points = failurePoints(data);
  return (
    <HorizontalBars
      points={points}
      valueKey="failures"
      colourOf={(_, index) => fadedDestructive(index, points.length)}
      tooltip={failureTooltip}
      emptyText="No failed tests to analyze"
    />
  );
}

const performanceTooltip = pointTooltip<PerformancePoint>(
  (point) => point.fullName,
  (point) => [{ key: "passRate", name: "Pass Rate", value: performanceTooltipValue(point) }],
);

export function RespiratorPerformanceChart({ data }: { data: readonly RespiratorPerformance[] }) {
  return (
    <HorizontalBars
      points={performancePoints(data)}
      valueKey="passRate"
      colourOf={(point) => performanceColour(point.passRate)}
      tooltip={performanceTooltip}
      isPercent
    />
  );
}

const exerciseTooltip = pointTooltip<ExercisePoint>(exerciseTooltipLabel, (point) => [
  { key: "passed", name: "Passed", value: String(point.passed) },
  { key: "failed", name: "Failed", value: String(point.failed) },
]);

const EXERCISE_SEGMENTS = [
  { name: "Failed", colour: "var(--color-chart-destructive)" },
  { name: "Passed", colour: "var(--color-success)" },
];

function ExerciseLegend() {
  return (
    <ul className="flex justify-center gap-4 text-xs" style={{ color: "var(--color-foreground)" }}>
      {EXERCISE_SEGMENTS.map((segment) => (
        <li key={segment.name} className="flex items-center gap-1">
          <span className="inline-block size-2.5" style={{ background: segment.colour }} />
          {segment.name}
        </li>
      ))}
    </ul>
  );
}

export function ExercisePassRatesChart({ data }: { data: readonly ExerciseStat[] }) {
  const points = exercisePoints(data);
  return (
    <ChartFrame isEmpty={points.length === 0} height={300}>
      <BarChart data={points} layout="vertical" margin={{ top: 10, right: 30, left: 120, bottom: 0 }}>
        <CartesianGrid {...gridProps} horizontal={false} />
        <XAxis type="number" allowDecimals={false} {...axisProps()} />
        {NameAxis({ width: 115 })}
        <Tooltip {...tooltipBase} cursor={barCursor} content={exerciseTooltip} />
        <Legend verticalAlign="bottom" align="center" content={ExerciseLegend} />
        <Bar dataKey="passed" stackId="exercise" fill="var(--color-success)" isAnimationActive={false} />
        <Bar
          dataKey="failed"
          stackId="exercise"
          fill="var(--color-chart-destructive)"
          radius={ROUNDED_RIGHT}
          isAnimationActive={false}
        />
      </BarChart>
    </ChartFrame>
  );
}

// ---- Vertical bars ----

const fitFactorTooltip = pointTooltip<FitFactorBucket>(
  (point) => `Fit Factor: ${point.range}`,
  (point) => [{ key: "count", name: "Tests", value: String(point.count) }],
);

export function FitFactorDistributionChart({ data }: { data: readonly FitFactorBucket[] }) {
  const points = data as FitFactorBucket[];
  return (
    <ChartFrame isEmpty={points.length === 0}>
      <BarChart data={points} margin={{ top: 10, right: 30, left: 10, bottom: 20 }}>
        <CartesianGrid {...gridProps} vertical={false} />
        <XAxis dataKey="range" angle={-45} textAnchor="end" height={50} interval={0} {...axisProps(11)} />
        <YAxis allowDecimals={false} {...axisProps()} />
        <Tooltip {...tooltipBase} cursor={barCursor} content={fitFactorTooltip} />
        <Bar dataKey="count" radius={[4, 4, 0, 0]} isAnimationActive={false}>
          {points.map((point, index) => (
            <Cell key={index} fill={fitFactorBarColour(point.range)} />
          ))}
        </Bar>
        {hasPassMarkBucket(points) && (
          <ReferenceLine
            x="100-199"
            stroke="var(--color-warning)"
            strokeDasharray="5 5"
            // Offset 1 keeps the label inside the 10-pixel top margin.
            label={{ value: "Pass: 100", position: "top", offset: 1, fill: "var(--color-warning-text)", fontSize: 10 }}
          />
        )}
      </BarChart>
    </ChartFrame>
  );
}

// ---- The ring ----

const usageTooltip = pointTooltip<UsagePoint>(null, (point) => [
  { key: "value", name: point.fullName, value: String(point.value) },
]);

interface SliceLabelProps {
  x?: number;
  y?: number;
  textAnchor?: "inherit" | "end" | "start" | "middle";
  value?: number;
}

export function RespiratorUsageChart({ data }: { data: readonly NameCount[] }) {
  const points = respiratorUsagePoints(data);
  const total = points.reduce((sum, point) => sum + point.value, 0);
  const legend = usageLegend(points);
  const sliceLabel = ({ x, y, textAnchor, value }: SliceLabelProps) => {
    const text = ringLabel(value ?? 0, total);
    if (text === null) return null;
    return (
      <text x={x} y={y} textAnchor={textAnchor} dominantBaseline="central" fontSize={12} fill="var(--color-foreground)">
        {text}
      </text>
    );
  };
  return (
    <ChartFrame isEmpty={points.length === 0}>
      <PieChart>
        <Pie
          data={points}
          dataKey="value"
          nameKey="name"
          innerRadius={50}
          outerRadius={80}
          // One slice is a whole ring, with no gap.
          paddingAngle={points.length > 1 ? 2 : 0}
          stroke="none"
          label={sliceLabel}
          labelLine={false}
          isAnimationActive={false}
        >
          {points.map((_, index) => (
            <Cell key={index} fill={colourAt(usageSliceColours, index)} />
          ))}
        </Pie>
        <Tooltip {...tooltipBase} content={usageTooltip} />
        <Legend
          layout="vertical"
          align="right"
          verticalAlign="middle"
          content={() => (
            <ul className="space-y-0.5" style={{ paddingLeft: 10, fontSize: 11, color: "var(--color-foreground)" }}>
              {legend.map((entry, index) => (
                <li key={index} className="flex items-center gap-1.5">
                  <span className="inline-block size-2.5 shrink-0" style={{ background: entry.colour }} />
                  {entry.name}
                </li>
              ))}
            </ul>
          )}
        />
      </PieChart>
    </ChartFrame>
  );
}
