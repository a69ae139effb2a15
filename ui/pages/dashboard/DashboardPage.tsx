// The Dashboard: six figures from the statistics, three links and, once the
// store holds records, the two trend charts. The two requests start together
// and each settles its own part of the page, in whichever order they answer.
// Until the statistics answer, the page shows that it is loading, never that
// the store is empty; while the start-up scan imports, it says so instead of
// "No records yet!". Its figures follow the store: read again as records arrive (from the
// scan, the folder watcher or another page's import), at most once per couple of seconds, and
// once the scan has ended.
import { Suspense, lazy, useEffect, useRef, useState, type ReactNode } from "react";
import { Link } from "react-router";
import {
  Activity,
  Building2,
  ChartColumn,
  CircleCheckBig,
  CircleX,
  Database,
  FileText,
  Shield,
  TrendingUp,
  Upload,
  Users,
  type LucideIcon,
} from "lucide-react";
import { api, mapStatistics, type Analytics } from "../../client/api";
import { Card, CardContent, CardHeader, CardTitle, LoadingBlock, Progress, Spinner, buttonVariants, mergeClasses } from "../../kit";
import { useAutoScan } from "../../services/startup";
import { useStoreRefreshes } from "../../services/storeRefresh";
import { scanPercent, scanProgressText, type ScanProgress } from "../../services/startupScan";
import { ChartCard } from "../../kit/charts/cards";
import { FIGURES, ZERO_FIGURES, formatFigure, type DashboardFigures, type FigureKey } from "./figures";

// One hue per figure in both themes: the palette's status roles.
const FIGURE_ICONS: Record<FigureKey, { icon: LucideIcon; colour: string }> = {
  totalRecords: { icon: FileText, colour: "text-status-blue" },
  passRate: { icon: Users, colour: "text-status-green" },
  passedTests: { icon: CircleCheckBig, colour: "text-status-green" },
  failedTests: { icon: CircleX, colour: "text-status-red" },
  uniqueCompanies: { icon: Building2, colour: "text-status-purple" },
  uniqueRespirators: { icon: Shield, colour: "text-status-amber" },
};

// The chart library is the larger part of the page's script: it loads on its own, started when
// the page opens, so that it arrives while the analytics answer is still on its way.
// One lazy part for both charts, so that both are drawn in the same pass.
const loadCharts = () => import("../../kit/charts/charts");
const TrendChart = lazy(() =>
  loadCharts().then((charts) => ({
    default: ({ kind, analytics }: { kind: "tests" | "passRate"; analytics: Analytics }) =>
      kind === "tests" ? (
        <charts.TestsOverTimeChart data={analytics.tests_by_month} />
      ) : (
        <charts.PassRateTrendChart data={analytics.pass_rate_by_month} />
      ),
  })),
);

function ChartSpinner() {
  return (
    <div className="flex h-[200px] items-center justify-center">
      <Spinner className="size-6 text-muted-foreground" label="Loading" />
    </div>
  );
}

function FigureCards({ figures }: { figures: DashboardFigures }) {
  return FIGURES.map((figure) => {
    const { icon: Icon, colour } = FIGURE_ICONS[figure.key];
    return (
      <Card key={figure.key} className="p-4" data-testid={`figure-${figure.key}`}>
        <div className="mb-2 flex items-center gap-2">
          <Icon className={mergeClasses("size-4", colour)} aria-hidden="true" />
          <span className="text-xs text-muted-foreground">{figure.title}</span>
        </div>
        <div className="text-2xl font-bold">{formatFigure(figures[figure.key], figure.format)}</div>
      </Card>
    );
  });
}

const QUICK_ACTIONS = [
  { text: "Import PDFs", to: "/import", icon: Upload, variant: "default" },
  { text: "View Database", to: "/database", icon: Database, variant: "secondary" },
  { text: "View Analytics", to: "/analytics", icon: ChartColumn, variant: "outline" },
] as const;

function QuickActions() {
  return (
    <Card>
      <CardHeader>
        <CardTitle className="text-lg">Quick Actions</CardTitle>
      </CardHeader>
      <CardContent className="space-y-2">
        {QUICK_ACTIONS.map((action) => (
          <Link
            key={action.to}
            to={action.to}
            className={mergeClasses(buttonVariants({ variant: action.variant }), "w-full justify-start gap-3")}
          >
            <action.icon className="size-4" aria-hidden="true" />
            {action.text}
          </Link>
        ))}
      </CardContent>
    </Card>
  );
}

function GettingStarted({ scan }: { scan: ScanProgress | null }) {
  const steps = [
    ["Import PDFs:", " Go to the Import page and drag-drop your fit test PDF files"],
    ["View Records:", " Check the Database page to see all imported records"],
    ["Search & Filter:", " Use the search bar to find specific tests"],
  ];
  return (
    <Card className="lg:col-span-2">
      <CardHeader>
        <CardTitle className="text-lg">Getting Started</CardTitle>
      </CardHeader>
      <CardContent className="space-y-4 text-sm text-muted-foreground">
        <p>Welcome to Sealbook! Here's how to get started:</p>
        <ol className="list-inside list-decimal space-y-2">
          {steps.map(([lead, text]) => (
            <li key={lead}>
              <strong className="text-foreground">{lead}</strong>
              {text}
            </li>
          ))}
        </ol>
        {scan ? (
          <div className="mt-4 space-y-2 rounded-lg bg-muted p-3" data-testid="dashboard-scan">
            <p className="font-medium text-foreground">Importing reports from the auto-scan folder...</p>
            <div className="flex items-center justify-between gap-2">
              <span>{scanProgressText(scan)}</span>
              <span>{scanPercent(scan)}%</span>
            </div>
            <Progress value={scanPercent(scan)} aria-label="Auto-scan progress" />
          </div>
        ) : (
          <div className="mt-4 rounded-lg bg-muted p-3">
            <p className="font-medium text-foreground">No records yet!</p>
            <p>Import your first PDF to get started.</p>
          </div>
        )}
      </CardContent>
    </Card>
  );
}

function ChartBody({
  isLoading,
  analytics,
  draw,
}: {
  isLoading: boolean;
  analytics: Analytics | null;
  draw: (analytics: Analytics) => ReactNode;
}) {
  if (isLoading) return <ChartSpinner />;
  if (analytics) return <Suspense fallback={<ChartSpinner />}>{draw(analytics)}</Suspense>;
  return <div className="flex h-[200px] items-center justify-center text-muted-foreground">Failed to load data</div>;
}

export function DashboardPage() {
  const [stats, setStats] = useState<DashboardFigures | null>(null);
  const [analytics, setAnalytics] = useState<Analytics | null>(null);
  const [statsLoading, setStatsLoading] = useState(true);
  const [analyticsLoading, setAnalyticsLoading] = useState(true);
  const [statsError, setStatsError] = useState<string | null>(null);
  const scan = useAutoScan();
  const scanRuns = scan?.scanRuns ?? 0;
  const refreshes = useStoreRefreshes();
  // Only the first read shows the spinners; later reads replace the figures when they answer.
  const hasRead = useRef(false);

  useEffect(() => {
    void loadCharts();
    // A request that settles after the page has closed, or after a later read started, changes
    // nothing.
    let isOpen = true;
    const isFirst = !hasRead.current;
    hasRead.current = true;
    if (isFirst) setStatsLoading(true);
    api
      .getStatistics()
      .then(
        (answer) => {
          if (!isOpen) return;
          setStats(mapStatistics(answer));
          setStatsError(null);
        },
        (failure: unknown) => {
          console.error("Failed to fetch statistics:", failure);
          if (!isOpen) return;
          setStatsError("Failed to load statistics");
          setStats(ZERO_FIGURES);
        },
      )
      .finally(() => isOpen && setStatsLoading(false));
    if (isFirst) setAnalyticsLoading(true);
    api
      .getAnalytics()
      .then(
        (answer) => {
          if (isOpen) setAnalytics(answer);
        },
        (failure: unknown) => {
          console.error("Failed to fetch analytics:", failure);
          if (isOpen) setAnalytics(null);
        },
      )
      .finally(() => isOpen && setAnalyticsLoading(false));
    return () => {
      isOpen = false;
    };
  }, [scanRuns, refreshes]);

  const hasRecords = !statsLoading && stats !== null && stats.totalRecords > 0;

  return (
    <div className="space-y-6 p-6">
      <div>
        <h1 className="text-2xl font-bold text-foreground">Dashboard</h1>
        <p className="text-muted-foreground">Overview of your face fit testing records</p>
      </div>
      {statsError && (
        <div className="rounded-lg bg-destructive/10 p-4 text-destructive-text wrap-anywhere" role="alert">
          {statsError}
        </div>
      )}
      <div className="grid grid-cols-2 gap-4 md:grid-cols-3 lg:grid-cols-6">
        {statsLoading ? (
          <div className="col-span-full flex justify-center py-8" data-testid="figures-loading">
            <Spinner className="size-6 text-muted-foreground" label="Loading" />
          </div>
        ) : (
          stats && <FigureCards figures={stats} />
        )}
      </div>
      <div className="grid grid-cols-1 gap-6 lg:grid-cols-3">
        <QuickActions />
        {statsLoading ? (
          <Card className="lg:col-span-2">
            <LoadingBlock className="h-full items-center" />
          </Card>
        ) : hasRecords ? (
          <>
            <ChartCard title="Tests Over Time" icon={TrendingUp}>
              <ChartBody
                isLoading={analyticsLoading}
                analytics={analytics}
                draw={(a) => <TrendChart kind="tests" analytics={a} />}
              />
            </ChartCard>
            <ChartCard title="Pass Rate Trend" icon={Activity}>
              <ChartBody
                isLoading={analyticsLoading}
                analytics={analytics}
                draw={(a) => <TrendChart kind="passRate" analytics={a} />}
              />
            </ChartCard>
          </>
        ) : (
          <GettingStarted scan={scan?.progress ?? null} />
        )}
      </div>
    </div>
  );
}
