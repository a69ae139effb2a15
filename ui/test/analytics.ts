import type { Analytics, Statistics } from "../client/types";

const EXERCISES = [
  "Normal Breathing 1", "Deep Breathing", "Head Side to Side", "Head Up and Down",
  "Talk Out Loud", "Bending Over", "Normal Breathing 2",
];

// An analytics answer with every list empty but the seven exercises, as the
// backend gives it for a store without counted tests; overrides replace lists.
export function makeAnalytics(overrides: Partial<Analytics> = {}): Analytics {
  return {
    tests_by_month: [],
    pass_rate_by_month: [],
    top_companies: [],
    top_respirators: [],
    exercise_stats: EXERCISES.map((exercise) => ({ exercise, total: 0, passed: 0, rate: 0 })),
    operator_stats: [],
    due_dates: [],
    due_date_records: [],
    fit_factor_distribution: [],
    failure_breakdown: [],
    respirator_performance: [],
    ...overrides,
  };
}

export function makeStatistics(overrides: Partial<Statistics> = {}): Statistics {
  return {
    total_records: 0,
    pass_rate: 0,
    passed_tests: 0,
    failed_tests: 0,
    unique_companies: 0,
    unique_respirators: 0,
    date_range: null,
    top_companies: [],
    top_respirators: [],
    ...overrides,
  };
}
