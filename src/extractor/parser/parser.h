// The report parser: checks that a text reads like a PortaCount fit-test report and turns it into
// one FitTestRecord with the 34 field patterns. Pure functions of their input; any thread may
// call them at once (the field patterns are built once per process and then only read).
// It never changes the text and never touches the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "database/record.h"
#include "util/regex.h"

namespace sealbook {

// ---- Validation ---------------------------------------------------------------------------

struct ValidationResult {
  std::vector<std::string> errors;    // hard findings, in check order (at most three)
  std::vector<std::string> warnings;  // soft findings, in check order (at most five)
  bool is_valid = true;               // false once any error is recorded
};

// Tests the text for the marks of a fit-test report. Never fails; no side effects.
ValidationResult validate_report_text(std::string_view text);

// PdfValidation "Invalid PDF format. " + errors joined by "; " when the text is not valid
// (nothing printed). Valid with warnings: writes "Validation warnings: " + warnings joined by
// "; " as one standard-error line, then succeeds.
Result<void> require_valid_report(std::string_view text);

// The text without every space, comma, hyphen-minus, full stop, colon, semicolon and low line.
std::string strip_separators(std::string_view text);

// ---- Field patterns -----------------------------------------------------------------------

// The 34 field patterns, in the order the parse applies them.
enum class ReportPattern {
  id_number,
  last_name,
  first_name,
  company,
  location,
  test_date,
  test_time,
  test_time_fallback,
  due_date,
  note,
  fit_test_operator,
  glasses,
  head_wear,
  filter,
  mask,
  portacount_sn,
  n95_companion,
  respirator,
  manufacturer,
  model,
  mask_style,
  mask_size,
  protocol,
  pass_level,
  approval,
  efficiency_99_percent,
  normal_breathing_row,
  deep_breathing_row,
  head_side_to_side_row,
  head_up_and_down_row,
  talk_out_loud_row,
  bending_over_row,
  overall_fit_factor,
  overall_pass,
};
inline constexpr size_t kReportPatternCount = 34;

// The shared compiled pattern, built on first use by whichever thread needs it first.
const regex::Regex& report_pattern(ReportPattern which);

// The pattern's text, and whether it has been built in this process (for tests).
std::string_view report_pattern_text(ReportPattern which);
bool is_report_pattern_built(ReportPattern which);

// ---- Reports in one text ------------------------------------------------------------------

// A file may hold several reports. A report starts at an "ID NUMBER" label; the next report
// starts at the first such label after the current report's exercise table has begun.
struct ReportSpan {
  std::string_view first;  // the text up to the second report's start (all of it when one)
  size_t report_count = 1;  // 1 also for a text without any label
};
ReportSpan first_report(std::string_view text);

// What an import's success message gains when the file held more than one report:
// " (1 of N reports in this file; the others were not imported)"; "" for one.
std::string other_reports_note(size_t report_count);

// ---- Record parse -------------------------------------------------------------------------

// Validates the first report of the text (the validation's error is returned unchanged), then
// reads every field from it alone, so a second report never fills the first one's gaps.
// The record has all 48 data fields as texts (empty when not found) and no bookkeeping values.
Result<FitTestRecord> parse_report_text(std::string_view text);

// The same on reports already split by first_report, for a caller that also needs the count.
Result<FitTestRecord> parse_first_report(const ReportSpan& reports);

// Group 1 of the first match in the whole text, trimmed of White_Space; empty when there is no
// match or group 1 took no part.
std::string capture_first_group(std::string_view text, const regex::Regex& pattern);

// The yes/no rule: trimmed; y/yes/true (any case) -> "Y", n/no/false -> "N"; anything else is
// the trimmed value in its own case.
std::string normalize_yes_no(std::string_view value);

// The date rule on capture_first_group(text, pattern): read day first (d/m/Y, then m/d/Y, d-m-Y,
// m-d-Y, Y-m-d, d.m.Y, m.d.Y) and written as YYYY-MM-DD; kept as captured when no format reads
// it as an existing date.
std::string normalize_date(std::string_view text, const regex::Regex& pattern);

// The date rule alone, on a value already captured.
std::string rewrite_date(std::string_view value);

}  // namespace sealbook
