// validation.cpp decides whether a text reads like a fit-test report before anything is parsed.
// Label tests are substring tests on the upper-cased text; every pattern runs on the text as
// given. Its patterns are its own, never the parse's shared ones, so a refused text builds none
// of those.
#include <array>
#include <string>

#include "extractor/parser/parser.h"
#include "extractor/parser/pattern_texts.h"
#include "util/diagnostics.h"
#include "util/text.h"

namespace sealbook {

namespace {

using regex::LazyRegex;

// A field passes in two steps: its label or alternative must occur in the upper-cased text, then
// the pattern's first group must yield a value. Messages name the field by `label`, even when the
// alternative was the spelling found.
struct RequiredField {
  std::string_view label;
  std::string_view alternative;  // empty: none
  LazyRegex pattern;
};

// The texts come from the table the parse uses, so a value accepted here is one the parse's
// pattern can capture too. The order here is the order of names in the error messages.
const std::array<RequiredField, 6>& required_fields() {
  using parser_detail::pattern_text;
  static const std::array<RequiredField, 6> fields = {{
      {"ID NUMBER", "IDNUMBER", LazyRegex(pattern_text(ReportPattern::id_number))},
      {"LAST NAME", "LASTNAME", LazyRegex(pattern_text(ReportPattern::last_name))},
      {"FIRST NAME", "FIRSTNAME", LazyRegex(pattern_text(ReportPattern::first_name))},
      {"TEST DATE", "TESTDATE", LazyRegex(pattern_text(ReportPattern::test_date))},
      {"RESPIRATOR", "", LazyRegex(pattern_text(ReportPattern::respirator))},
      {"OVERALL FIT FACTOR", "OVERALL FF",
       LazyRegex(pattern_text(ReportPattern::overall_fit_factor))},
  }};
  return fields;
}

struct ExerciseRow {
  std::string_view label;
  LazyRegex pattern;  // the pass mark is matched, not captured
};

// Normal breathing stands here once although a report holds it twice: one readable row completes
// it. The number of entries must equal kAllRows.
const std::array<ExerciseRow, 6>& exercise_rows() {
  static const std::array<ExerciseRow, 6> rows = {{
      {"NORMAL BREATHING",
       LazyRegex(R"((?i)NORMAL BREATHING\s*(\d+)\s+(\d+)\s+(?:Y(?:es)?|N(?:o)?))")},
      {"DEEP BREATHING", LazyRegex(R"((?i)DEEP BREATHING\s*(\d+)\s+(\d+)\s+(?:Y(?:es)?|N(?:o)?))")},
      {"HEAD SIDE TO SIDE",
       LazyRegex(R"((?i)HEAD SIDE TO SIDE\s*(\d+)\s+(\d+)\s+(?:Y(?:es)?|N(?:o)?))")},
      {"HEAD UP AND DOWN",
       LazyRegex(R"((?i)HEAD UP AND DOWN\s*(\d+)\s+(\d+)\s+(?:Y(?:es)?|N(?:o)?))")},
      {"TALK OUT LOUD", LazyRegex(R"((?i)TALK OUT LOUD\s*(\d+)\s+(\d+)\s+(?:Y(?:es)?|N(?:o)?))")},
      {"BENDING OVER", LazyRegex(R"((?i)BENDING OVER\s*(\d+)\s+(\d+)\s+(?:Y(?:es)?|N(?:o)?))")},
  }};
  return rows;
}

// A decimal counts as one number and a slashed date as three: 12/05/2024 gives 12, 05 and 2024.
const LazyRegex kNumber(R"(\d+(?:\.\d+)?)");
// These look for the shape of a date only, with no check of day or month, and decide nothing but a
// warning.
const std::array<LazyRegex, 3>& date_patterns() {
  static const std::array<LazyRegex, 3> dates = {
      LazyRegex(R"(\d{1,2}/\d{1,2}/\d{4})"),
      LazyRegex(R"(\d{1,2}-\d{1,2}-\d{4})"),
      LazyRegex(R"(\d{4}-\d{1,2}-\d{1,2})"),
  };
  return dates;
}

// Looked for as substrings, so a single YES yields two tokens, Y and YES.
constexpr std::array<std::string_view, 6> kPassMarkTokens = {"PASS", "FAIL", "Y", "N", "YES", "NO"};
// Fewer complete rows than this refuse the text; from here up to kAllRows - 1 they only warn.
constexpr size_t kMinimumCompleteRows = 3;
constexpr size_t kAllRows = 6;
constexpr size_t kMinimumNumbers = 5;
constexpr size_t kMinimumPassTokens = 2;

std::string join(const std::vector<std::string_view>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// The views point into `items`, which outlives the call.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return join(std::vector<std::string_view>(items.begin(), items.end()), separator);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

// Drops ASCII separators byte by byte, so multi-byte characters pass through whole: "12-345"
// becomes "12345" and "-:-" becomes empty.
std::string strip_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ' ':
      case ',':
      case '-':
      case '.':
      case ':':
      case ';':
      case '_': break;
      default: out += c;
    }
  }
  return out;
}

// Goes through every check instead of stopping at the first failure, so one result names all
// problems. Errors make the text invalid; warnings leave `is_valid` alone.
ValidationResult validate_report_text(std::string_view text) {
  ValidationResult result;
  const std::string upper = text::to_upper(text);
  auto add_error = [&result](std::string message) {
    result.errors.push_back(std::move(message));
    result.is_valid = false;
  };

  std::vector<std::string_view> missing, without_data;
  for (const RequiredField& field : required_fields()) {
    // The empty test must come first: an empty alternative would be found in any text and make the
    // field look present.
    const bool present = contains(upper, field.label) ||
                         (!field.alternative.empty() && contains(upper, field.alternative));
    if (!present) {
      missing.push_back(field.label);
      // Keeps a field out of `without_data` when its label is absent, so it is reported once.
      continue;
    }
    // No match counts as no data: TEST DATE 12/5/2024 has its label, but the pattern wants two
    // digits for each of the first two parts.
    auto match = field.pattern->find(text);
    std::string value =
        match ? strip_separators(text::trim(match->group_or_empty(1))) : std::string();
    if (value.empty()) without_data.push_back(field.label);
  }
  if (!missing.empty()) add_error("Missing required fields: " + join(missing, ", "));
  if (!without_data.empty()) {
    add_error("Required fields found but contain no data: " + join(without_data, ", "));
  }

  // Runs parallel to exercise_rows(): the same index means the same exercise in the loop below.
  std::vector<bool> is_complete;
  size_t complete_count = 0;
  for (const ExerciseRow& row : exercise_rows()) {
    is_complete.push_back(row.pattern->is_match(text));
    if (is_complete.back()) ++complete_count;
  }
  std::vector<std::string_view> labels_without_data, incomplete;
  // `incomplete` takes each unmatched row, `labels_without_data` only those whose label occurs.
  // With TALK OUT LOUD lacking values and BENDING OVER absent, the first warning names one and the
  // second, at four complete rows, names both.
  for (size_t i = 0; i < exercise_rows().size(); ++i) {
    if (is_complete[i]) continue;
    incomplete.push_back(exercise_rows()[i].label);
    if (contains(upper, exercise_rows()[i].label))
      labels_without_data.push_back(exercise_rows()[i].label);
  }
  if (!labels_without_data.empty()) {
    result.warnings.push_back("Exercise labels found but missing test data: " +
                              join(labels_without_data, ", "));
  }
  if (complete_count < kMinimumCompleteRows) {
    add_error("Found only " + std::to_string(complete_count) +
              " complete exercise tests with data, expected at least " +
              std::to_string(kMinimumCompleteRows));
  } else if (complete_count < kAllRows) {
    result.warnings.push_back("Missing some complete exercise tests: " + join(incomplete, ", "));
  }

  if (kNumber->count(text) < kMinimumNumbers) {
    result.warnings.push_back("Few numerical values found - fit factors may be missing");
  }

  size_t tokens_found = 0;
  for (std::string_view token : kPassMarkTokens) {
    if (contains(upper, token)) ++tokens_found;
  }
  if (tokens_found < kMinimumPassTokens)
    result.warnings.push_back("Pass/fail indicators may be missing");

  bool has_date = false;
  for (const LazyRegex& date : date_patterns()) {
    if (date->is_match(text)) {
      has_date = true;
      break;
    }
  }
  if (!has_date) result.warnings.push_back("No standard date format detected");
  return result;
}

// Joins all errors into one failure. Warnings are written only for a text that passes; those of a
// refused text are dropped.
Result<void> require_valid_report(std::string_view text) {
  ValidationResult result = validate_report_text(text);
  if (!result.is_valid)
    return AppError::pdf_validation("Invalid PDF format. " + join(result.errors, "; "));
  if (!result.warnings.empty()) {
    diagnostics::write_line("Validation warnings: " + join(result.warnings, "; "));
  }
  return ok_result();
}

}  // namespace sealbook
