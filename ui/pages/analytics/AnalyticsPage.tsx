// The Analytics page: one analytics answer for the chosen time range, laid
// out in five titled sections. Each request carries a sequence number; only
// the answer to the latest one is applied and ends the spinner, so a slow
// answer for a range the user has since left is set aside.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  Activity,
  Award,
  Calendar,
  ChartColumn,
  ChartPie,
  CircleCheck,
  CircleX,
  Gauge,
  TrendingUp,
  Users,
} from "lucide-react";
import { api, type Analytics } from "../../client/api";
import { Spinner } from "../../kit";
import { ChartCard, SectionHeading } from "../../kit/charts/cards";
import {
  ExercisePassRatesChart,
  FailureAnalysisChart,
  FitFactorDistributionChart,
  PassRateTrendChart,
  RespiratorPerformanceChart,
  RespiratorUsageChart,
  TestsOverTimeChart,
  TopCompaniesChart,
  TopOperatorsChart,
} from "../../kit/charts/charts";
import { DueDateOverview } from "./DueDateOverview";
import { TimeRangeSelector } from "./TimeRangeSelector";

function CardGrid({ children }: { children: ReactNode }) {
  return <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">{children}</div>;
}

function Sections({ analytics }: { analytics: Analytics }) {
  return (
    <div className="space-y-6">
      <section className="space-y-4">
        <SectionHeading title="Trends" />
        <CardGrid>
          <ChartCard title="Tests Over Time" icon={TrendingUp}>
            <TestsOverTimeChart data={analytics.tests_by_month} />
          </ChartCard>
          <ChartCard title="Pass Rate Trend" icon={Activity}>
            <PassRateTrendChart data={analytics.pass_rate_by_month} />
          </ChartCard>
        </CardGrid>
      </section>
      <section className="space-y-4">
        <SectionHeading title="Performance" />
        <CardGrid>
          <ChartCard title="Exercise Pass Rates" icon={CircleCheck}>
            <ExercisePassRatesChart data={analytics.exercise_stats} />
          </ChartCard>
          <ChartCard title="Failure Analysis" icon={CircleX}>
            <FailureAnalysisChart data={analytics.failure_breakdown} />
          </ChartCard>
        </CardGrid>
        <CardGrid>
          <ChartCard title="Fit Factor Distribution" icon={Gauge}>
            <FitFactorDistributionChart data={analytics.fit_factor_distribution} />
          </ChartCard>
        </CardGrid>
      </section>
      <section className="space-y-4">
        <SectionHeading title="Distribution" />
        <CardGrid>
          <ChartCard title="Top Companies" icon={ChartColumn}>
            <TopCompaniesChart data={analytics.top_companies} />
          </ChartCard>
          <ChartCard title="Top Operators" icon={Users}>
            <TopOperatorsChart data={analytics.operator_stats} />
          </ChartCard>
        </CardGrid>
      </section>
      <section className="space-y-4">
        <SectionHeading title="Equipment" />
        <CardGrid>
          <ChartCard title="Respirator Usage" icon={ChartPie}>
            <RespiratorUsageChart data={analytics.top_respirators} />
          </ChartCard>
          <ChartCard title="Respirator Performance" icon={Award}>
            <RespiratorPerformanceChart data={analytics.respirator_performance} />
          </ChartCard>
        </CardGrid>
      </section>
      <section className="space-y-4">
        <SectionHeading title="Scheduling" />
        <ChartCard title="Due Date Overview" icon={Calendar}>
          <DueDateOverview dueDates={analytics.due_dates} records={analytics.due_date_records} />
        </ChartCard>
      </section>
    </div>
  );
}

export function AnalyticsPage() {
  const [analytics, setAnalytics] = useState<Analytics | null>(null);
  const [analyticsLoading, setAnalyticsLoading] = useState(true);
  const [analyticsError, setAnalyticsError] = useState<string | null>(null);
  const [timeRange, setTimeRange] = useState<number | null>(null);
  const latestRequest = useRef(0);

  useEffect(() => {
    const request = ++latestRequest.current;
    const isLatest = () => request === latestRequest.current;
    setAnalyticsLoading(true);
    api.getAnalytics(timeRange).then(
      (answer) => {
        if (!isLatest()) return;
        setAnalytics(answer);
        setAnalyticsError(null);
        setAnalyticsLoading(false);
      },
      (failure: unknown) => {
        console.error("Failed to fetch analytics:", failure);
        if (!isLatest()) return;
        setAnalyticsError("Failed to load analytics data");
        setAnalytics(null);
        setAnalyticsLoading(false);
      },
    );
    // Leaving the page makes every answer still on its way a stale one.
    return () => {
      if (isLatest()) latestRequest.current++;
    };
  }, [timeRange]);

  return (
    <div className="space-y-6 p-6">
      <div className="flex flex-wrap items-center justify-between gap-4">
        <div>
          <h1 className="text-2xl font-bold text-foreground">Analytics</h1>
          <p className="text-muted-foreground">Detailed insights into your testing data</p>
        </div>
        <TimeRangeSelector value={timeRange} onChange={setTimeRange} />
      </div>
      {analyticsError && (
        <div className="rounded-lg bg-destructive/10 p-4 text-destructive-text wrap-anywhere" role="alert">
          {analyticsError}
        </div>
      )}
      {analyticsLoading ? (
        <div className="flex justify-center py-12" data-testid="analytics-loading">
          <Spinner className="size-8 text-muted-foreground" label="Loading" />
        </div>
      ) : analytics ? (
        <Sections analytics={analytics} />
      ) : (
        !analyticsError && (
          <div className="py-12 text-center text-muted-foreground">
            <ChartColumn className="mx-auto mb-4 size-12 opacity-50" aria-hidden="true" />
            <p>No analytics data available</p>
            <p className="text-sm">Import some records to see analytics</p>
          </div>
        )
      )}
    </div>
  );
}
