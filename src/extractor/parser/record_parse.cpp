// record_parse.cpp turns a validated report text into a FitTestRecord. Every field pattern runs
// on the whole, unchanged text on its own; only the test-time fallback depends on another
// field (it is consulted when TEST TIME gave nothing).

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "extractor/parser/parser.h"
#include "util/text.h"

namespace sealbook {

namespace {

struct SingleField {
  std::string FitTestRecord::*field;
  ReportPattern pattern;
  enum class Kind { Trimmed, YesNo, Date } kind;
};

// test_time is read apart: it has a fallback.
constexpr std::array<SingleField, 24> kSingleFields = {{
    {&FitTestRecord::id_number, ReportPattern::id_number, SingleField::Kind::Trimmed},
    {&FitTestRecord::last_name, ReportPattern::last_name, SingleField::Kind::Trimmed},
    {&FitTestRecord::first_name, ReportPattern::first_name, SingleField::Kind::Trimmed},
    {&FitTestRecord::company, ReportPattern::company, SingleField::Kind::Trimmed},
    {&FitTestRecord::location, ReportPattern::location, SingleField::Kind::Trimmed},
    {&FitTestRecord::test_date, ReportPattern::test_date, SingleField::Kind::Date},
    {&FitTestRecord::due_date, ReportPattern::due_date, SingleField::Kind::Date},
    {&FitTestRecord::note, ReportPattern::note, SingleField::Kind::Trimmed},
    {&FitTestRecord::fit_test_operator, ReportPattern::fit_test_operator,
     SingleField::Kind::Trimmed},
    {&FitTestRecord::glasses, ReportPattern::glasses, SingleField::Kind::Trimmed},
    {&FitTestRecord::head_wear, ReportPattern::head_wear, SingleField::Kind::Trimmed},
    {&FitTestRecord::filter, ReportPattern::filter, SingleField::Kind::Trimmed},
    {&FitTestRecord::mask, ReportPattern::mask, SingleField::Kind::Trimmed},
    {&FitTestRecord::portacount_sn, ReportPattern::portacount_sn, SingleField::Kind::Trimmed},
    {&FitTestRecord::n95_companion, ReportPattern::n95_companion, SingleField::Kind::YesNo},
    {&FitTestRecord::respirator, ReportPattern::respirator, SingleField::Kind::Trimmed},
    {&FitTestRecord::manufacturer, ReportPattern::manufacturer, SingleField::Kind::Trimmed},
    {&FitTestRecord::model, ReportPattern::model, SingleField::Kind::Trimmed},
    {&FitTestRecord::mask_style, ReportPattern::mask_style, SingleField::Kind::Trimmed},
    {&FitTestRecord::mask_size, ReportPattern::mask_size, SingleField::Kind::Trimmed},
    {&FitTestRecord::protocol, ReportPattern::protocol, SingleField::Kind::Trimmed},
    {&FitTestRecord::pass_level, ReportPattern::pass_level, SingleField::Kind::Trimmed},
    {&FitTestRecord::approval, ReportPattern::approval, SingleField::Kind::Trimmed},
    {&FitTestRecord::efficiency_99_percent, ReportPattern::efficiency_99_percent,
     SingleField::Kind::YesNo},
}};

// Each exercise's row pattern, in exercise order. Normal breathing's one pattern serves the
// first exercise with its first match and the last with its second.
constexpr std::array<ReportPattern, kRecordExercises.size()> kExerciseRowPatterns = {
    ReportPattern::normal_breathing_row,  ReportPattern::deep_breathing_row,
    ReportPattern::head_side_to_side_row, ReportPattern::head_up_and_down_row,
    ReportPattern::talk_out_loud_row,     ReportPattern::bending_over_row,
    ReportPattern::normal_breathing_row,
};

// A line's text after its leading blanks, and where that begins in the whole text.
struct LineStart {
  std::string_view rest;
  size_t at = 0;
};

std::vector<LineStart> line_starts(std::string_view text) {
  std::vector<LineStart> lines;
  for (std::string_view line : text::split_lines(text)) {
    const size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
    const size_t at = static_cast<size_t>(line.data() - text.data()) + indent;
    lines.push_back({line.substr(indent), at});
  }
  return lines;
}

// Whether `line` begins with `label` as a word of its own, in any case.
bool begins_with_label(std::string_view line, std::string_view label) {
  if (!text::starts_with_ignore_ascii_case(line, label)) return false;
  if (line.size() == label.size()) return true;
  const char next = line[label.size()];
  return !((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z'));
}

bool begins_with_exercise(std::string_view line) {
  return std::any_of(
      kRecordExercises.begin(), kRecordExercises.end(),
      [&](const ExerciseFields& e) { return begins_with_label(line, e.report_label); });
}

// The lines an exercise row may stand on: those of the table, from after its heading (a line
// that begins with EXERCISE or names DURATION) to its OVERALL line, when such a heading has an
// exercise line after it; every line otherwise. A label inside a note, a company or any other
// value (NOTE Normal breathing checked twice) never begins a table line.
std::vector<LineStart> exercise_table_lines(std::string_view text) {
  std::vector<LineStart> lines = line_starts(text);
  auto heading = std::find_if(lines.begin(), lines.end(), [](const LineStart& l) {
    return begins_with_label(l.rest, "EXERCISE") ||
           text::to_upper(l.rest).find("DURATION") != std::string::npos;
  });
  if (heading == lines.end()) return lines;
  auto end = std::find_if(heading + 1, lines.end(),
                          [](const LineStart& l) { return begins_with_label(l.rest, "OVERALL"); });
  if (std::none_of(heading + 1, end,
                   [](const LineStart& l) { return begins_with_exercise(l.rest); }))
    return lines;
  return {heading + 1, end};
}

// The first `limit` rows of one exercise, each read where its label begins a table line: the
// n-th row is the pattern's match at the n-th such line, or nothing when the values there do not
// read. Searching on past a label whose row does not read would hand that row the values of the
// exercise's next row (the last NORMAL BREATHING row filling the first) and leave the next one
// empty.
std::vector<std::optional<regex::Match>> rows_at_labels(std::string_view text,
                                                        const std::vector<LineStart>& table,
                                                        const regex::Regex& row,
                                                        std::string_view label, size_t limit) {
  std::vector<std::optional<regex::Match>> rows;
  for (const LineStart& line : table) {
    if (rows.size() == limit) break;
    if (!begins_with_label(line.rest, label)) continue;
    auto match = row.find(text, line.at);
    if (match && match->start() != line.at) match.reset();
    rows.push_back(std::move(match));
  }
  rows.resize(limit);
  return rows;
}

void fill_row(FitTestRecord& record, const ExerciseFields& row, const regex::Match* match) {
  if (!match) return;  // the three fields stay empty
  record.*row.duration = std::string(match->group_or_empty(1));
  record.*row.fit_factor = std::string(match->group_or_empty(2));
  record.*row.pass = normalize_yes_no(match->group_or_empty(3));
}

// Reads `value` as exactly `format` ("d/m/Y" style: d and m one or two ASCII digits, Y four).
bool read_date(std::string_view value, std::string_view format, int& year, int& month, int& day) {
  size_t pos = 0;
  for (char part : format) {
    if (part == 'd' || part == 'm' || part == 'Y') {
      const size_t max_digits = part == 'Y' ? 4 : 2;
      const size_t min_digits = part == 'Y' ? 4 : 1;
      size_t digits = 0;
      int number = 0;
      while (pos < value.size() && digits < max_digits && value[pos] >= '0' && value[pos] <= '9') {
        number = number * 10 + (value[pos] - '0');
        ++pos;
        ++digits;
      }
      if (digits < min_digits) return false;
      (part == 'd' ? day : part == 'm' ? month : year) = number;
    } else {
      if (pos >= value.size() || value[pos] != part) return false;
      ++pos;
    }
  }
  return pos == value.size();
}

bool is_existing_date(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool is_leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && is_leap ? 1 : 0);
  return day <= days;
}

const regex::LazyRegex kReportStart(R"((?i)ID\s*NUMBER)");
const regex::LazyRegex kExerciseTableLabel(
    R"((?i)NORMAL BREATHING|DEEP BREATHING|HEAD SIDE TO SIDE|HEAD UP AND DOWN|TALK OUT LOUD|)"
    R"(BENDING OVER|OVERALL (?:FIT FACTOR|FF))");

}  // namespace

ReportSpan first_report(std::string_view text) {
  ReportSpan span{text, 0};
  size_t from = 0;
  while (auto start = kReportStart->find(text, from)) {
    ++span.report_count;
    auto table = kExerciseTableLabel->find(text, start->end());
    if (!table) break;
    auto next = kReportStart->find(text, table->start());
    if (!next) break;
    if (span.report_count == 1) span.first = text.substr(0, next->start());
    from = next->start();
  }
  if (span.report_count == 0) span.report_count = 1;
  return span;
}

std::string other_reports_note(size_t report_count) {
  if (report_count <= 1) return {};
  return " (1 of " + std::to_string(report_count) +
         " reports in this file; the others were not imported)";
}

std::string capture_first_group(std::string_view text, const regex::Regex& pattern) {
  auto match = pattern.find(text);
  if (!match) return {};
  auto group = match->group(1);
  if (!group) return {};
  return std::string(text::trim(*group));
}

std::string normalize_yes_no(std::string_view value) {
  const std::string_view trimmed = text::trim(value);
  const std::string lower = text::to_lower(trimmed);
  if (lower == "y" || lower == "yes" || lower == "true") return "Y";
  if (lower == "n" || lower == "no" || lower == "false") return "N";
  return std::string(trimmed);
}

std::string rewrite_date(std::string_view value) {
  if (value.empty()) return {};
  static constexpr std::array<std::string_view, 7> kFormats = {"d/m/Y", "m/d/Y", "d-m-Y", "m-d-Y",
                                                               "Y-m-d", "d.m.Y", "m.d.Y"};
  for (std::string_view format : kFormats) {
    int year = 0, month = 0, day = 0;
    if (read_date(value, format, year, month, day) && is_existing_date(year, month, day)) {
      char out[40];
      std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
      return out;
    }
  }
  return std::string(value);
}

std::string normalize_date(std::string_view text, const regex::Regex& pattern) {
  return rewrite_date(capture_first_group(text, pattern));
}

Result<FitTestRecord> parse_report_text(std::string_view whole_text) {
  return parse_first_report(first_report(whole_text));
}

Result<FitTestRecord> parse_first_report(const ReportSpan& reports) {
  const std::string_view text = reports.first;
  if (auto valid = require_valid_report(text); !valid.ok()) return std::move(valid).error();

  FitTestRecord record;
  for (const SingleField& single : kSingleFields) {
    const regex::Regex& pattern = report_pattern(single.pattern);
    std::string& field = record.*single.field;
    switch (single.kind) {
      case SingleField::Kind::Trimmed: field = capture_first_group(text, pattern); break;
      case SingleField::Kind::Date: field = normalize_date(text, pattern); break;
      case SingleField::Kind::YesNo: {
        field = capture_first_group(text, pattern);
        if (!field.empty()) field = normalize_yes_no(field);
        break;
      }
    }
    if (single.field == &FitTestRecord::test_date) {
      record.test_time = capture_first_group(text, report_pattern(ReportPattern::test_time));
      if (record.test_time.empty()) {
        record.test_time =
            capture_first_group(text, report_pattern(ReportPattern::test_time_fallback));
      }
    }
  }

  const std::vector<LineStart> table = exercise_table_lines(text);
  const auto normal_breathing =
      rows_at_labels(text, table, report_pattern(ReportPattern::normal_breathing_row),
                     kRecordExercises[0].report_label, 2);
  for (size_t i = 0; i < kRecordExercises.size(); ++i) {
    if (kExerciseRowPatterns[i] == ReportPattern::normal_breathing_row) {
      const auto& match = normal_breathing[i == 0 ? 0 : 1];
      fill_row(record, kRecordExercises[i], match ? &*match : nullptr);
    } else {
      const auto rows = rows_at_labels(text, table, report_pattern(kExerciseRowPatterns[i]),
                                       kRecordExercises[i].report_label, 1);
      fill_row(record, kRecordExercises[i], rows[0] ? &*rows[0] : nullptr);
    }
  }

  record.overall_fit_factor =
      capture_first_group(text, report_pattern(ReportPattern::overall_fit_factor));
  record.overall_pass = capture_first_group(text, report_pattern(ReportPattern::overall_pass));
  if (!record.overall_pass.empty()) record.overall_pass = normalize_yes_no(record.overall_pass);
  return record;
}

}  // namespace sealbook
