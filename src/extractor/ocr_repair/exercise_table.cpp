// exercise_table.cpp rebuilds an exercise table that OCR read column by column: the labels one
// below the other, then a DURATION, a FIT FACTOR and a PASS column, then the OVERALL line.
// Anything that does not look like that comes back unchanged, for the parser to read as it is.

#include <array>
#include <cstdio>
#include <optional>

#include "database/record.h"
#include "extractor/ocr_repair/ocr_repair.h"
#include "util/regex.h"
#include "util/text.h"

namespace sealbook {

namespace {

using regex::LazyRegex;

const LazyRegex kAlreadyInRows(R"((?i)NORMAL BREATHING\s+\d+\s+\d+\s+(?:Y|N))");
const LazyRegex kTwoNumbers(R"(\d+\s+\d+)");
const LazyRegex kDurationHeader(R"((?i)^\s*DURATION)");
const LazyRegex kFitFactorHeader(R"((?i)^\s*FIT FACTOR)");
const LazyRegex kPassHeader(R"((?i)^\s*PASS(?:\s|$))");
const LazyRegex kEndOfTable(R"((?i)^\s*OVERALL)");

// Fill values for a row whose column ran short. A missing measurement must never read as a
// pass: the fit factor "0" cannot pass, so neither does the mark.
constexpr std::string_view kFillDuration = "80";
constexpr std::string_view kFillFitFactor = "0";
constexpr std::string_view kFillPass = "No";

constexpr std::string_view kMaxU32 = "4294967295";

struct LabelLine {
  size_t line;
  std::string_view label;
};

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a run of ASCII digits is at most 4294967295.
bool fits_u32(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return true;
  std::string_view significant = digits.substr(first);
  if (significant.size() != kMaxU32.size()) return significant.size() < kMaxU32.size();
  return significant <= kMaxU32;
}

bool is_u32_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return fits_u32(s);
}

// The digit an OCR engine's misread letter stands for, or 0 when it is no such letter.
char misread_digit(char c) {
  switch (c) {
    case 'B': return '8';
    case 'C':
    case 'G': return '9';
    case 'D':
    case 'O':
    case 'Q': return '0';
    case 'I':
    case 'l':
    case '|': return '1';
    case 'S': return '5';
    case 'Z': return '2';
    default: return 0;
  }
}

std::optional<LabelLine> label_line(size_t index, std::string_view line) {
  const std::string upper = text::to_upper(text::trim(line));
  for (std::string_view label : kExerciseRowLabels) {
    if (upper.compare(0, label.size(), label) != 0) continue;
    std::string_view rest = std::string_view(upper).substr(label.size());
    if (!rest.empty() && rest.front() != ' ') continue;
    // The first label that fits decides, even when its line then turns out to carry numbers.
    if (kTwoNumbers->is_match(rest)) return std::nullopt;
    return LabelLine{index, label};
  }
  return std::nullopt;
}

std::string_view value_or(const std::vector<std::string>& column, size_t j, std::string_view fill) {
  return j < column.size() ? std::string_view(column[j]) : fill;
}

}  // namespace

std::string leading_digits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && is_ascii_digit(text[n])) ++n;
  return std::string(text.substr(0, n));
}

std::string digits_only(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_digit(c)) out += c;
  }
  return out;
}

std::vector<std::string> collect_column_values(const std::vector<std::string_view>& lines,
                                               size_t start, size_t end) {
  std::vector<std::string> values;
  for (size_t i = start + 1; i < end && i < lines.size(); ++i) {
    std::string_view value = text::trim(lines[i]);
    if (!value.empty()) values.emplace_back(value);
  }
  return values;
}

std::vector<std::string> clean_durations(const std::vector<std::string>& column, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < column.size() && i < n; ++i) {
    std::string digits = digits_only(column[i]);
    out.push_back(digits.empty() || !fits_u32(digits) ? std::string(kFillDuration) : digits);
  }
  return out;
}

std::vector<std::string> fix_ocr_fit_factors(const std::vector<std::string>& column, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < column.size() && i < n; ++i) {
    std::string_view value = text::trim(column[i]);
    if (is_u32_number(value)) {
      out.emplace_back(value);
      continue;
    }
    std::string number = leading_digits(value);
    if (number.empty()) {
      out.emplace_back("0");
      continue;
    }
    // Every misread letter after the digits is read back ("12OO" is 1200, not a failing 12);
    // the first other character ends the number.
    for (size_t k = number.size(); k < value.size(); ++k) {
      char c = value[k];
      if (is_ascii_digit(c)) {
        number += c;
      } else if (char digit = misread_digit(c)) {
        number += digit;
      } else {
        break;
      }
    }
    out.push_back(std::move(number));
  }
  return out;
}

std::vector<std::string> normalize_ocr_pass(const std::vector<std::string>& column, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < column.size() && i < n; ++i) {
    const std::string mark = text::to_lower(text::trim(column[i]));
    const bool is_fail = mark.starts_with('f');
    const bool is_no = mark.starts_with('n') && mark.find("es") == std::string::npos &&
                       mark.find("ye") == std::string::npos;
    out.emplace_back(is_fail || is_no ? "No" : "Yes");
  }
  return out;
}

std::string reconstruct_exercise_table(std::string_view section) {
  if (kAlreadyInRows->is_match(section)) return std::string(section);

  const std::vector<std::string_view> lines = text::split_lines(section);
  std::vector<LabelLine> labels;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto found = label_line(i, lines[i])) labels.push_back(*found);
  }
  const size_t n = labels.size();
  if (n < 6) return std::string(section);
  const size_t first = labels.front().line, last = labels.back().line;
  if (last - first > n + 3) return std::string(section);

  std::optional<size_t> duration, fit_factor, pass;
  size_t stop = lines.size();
  bool stopped_at_end_line = false;
  for (size_t i = last + 1; i < lines.size(); ++i) {
    std::string_view line = text::trim(lines[i]);
    if (!duration && kDurationHeader->is_match(line)) {
      duration = i;
    } else if (!fit_factor && kFitFactorHeader->is_match(line)) {
      fit_factor = i;
    } else if (!pass && kPassHeader->is_match(line) &&
               text::to_upper(line).find("PASS LEVEL") == std::string::npos) {
      pass = i;
    }
    if (kEndOfTable->is_match(line)) {
      stop = i;
      stopped_at_end_line = true;
      break;
    }
  }
  if (!duration || (!fit_factor && !pass)) return std::string(section);

  std::vector<std::string> durations, fit_factors, pass_marks;
  if (fit_factor && pass) {
    if (*fit_factor < *pass) {
      durations = collect_column_values(lines, *duration, *fit_factor);
      fit_factors = collect_column_values(lines, *fit_factor, *pass);
      pass_marks = collect_column_values(lines, *pass, stop);
    } else {
      durations = collect_column_values(lines, *duration, *pass);
      fit_factors = collect_column_values(lines, *fit_factor, stop);
      pass_marks = collect_column_values(lines, *pass, *fit_factor);
    }
  } else if (fit_factor) {
    durations = collect_column_values(lines, *duration, *fit_factor);
    fit_factors = collect_column_values(lines, *fit_factor, stop);
  } else {
    durations = collect_column_values(lines, *duration, *pass);
    pass_marks = collect_column_values(lines, *pass, stop);
  }
  durations = clean_durations(durations, n);
  fit_factors = fix_ocr_fit_factors(fit_factors, n);
  pass_marks = normalize_ocr_pass(pass_marks, n);
  if (fit_factors.empty()) {
    std::fputs("OCR reconstruct: No fit factor data found\n", stderr);
    return std::string(section);
  }
  // A blank cell leaves its column short, and there is no telling which row lost its value:
  // pairing the values in order would move every later one up an exercise. The section is
  // left as read, so the parse judges what the text really holds.
  const bool has_short_column = durations.size() < n || (fit_factor && fit_factors.size() < n) ||
                                (pass && pass_marks.size() < n);
  if (has_short_column) {
    std::fputs("OCR reconstruct: a column holds fewer values than exercises, table left as read\n",
               stderr);
    return std::string(section);
  }

  std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  for (size_t j = 0; j < n; ++j) {
    std::string row(labels[j].label);
    for (std::string_view value :
         {value_or(durations, j, kFillDuration), value_or(fit_factors, j, kFillFitFactor),
          value_or(pass_marks, j, kFillPass)}) {
      row += ' ';
      row += value;
    }
    out.push_back(std::move(row));
  }
  if (stopped_at_end_line)
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(stop), lines.end());
  return text::join_lines(out);
}

}  // namespace sealbook
