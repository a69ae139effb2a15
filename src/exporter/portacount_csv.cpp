/*
 * Turns the header and rows of a PortaCount CSV export into FitTestRecords, finding cells by
 * column name and not by position. detect_csv_format tells from the headers which kind of file it
 * is; parse_portacount_row then looks up each cell through csv_field and passes dates, times and
 * pass marks through the normalizers. Header comparison folds ASCII case but does not trim, so
 * headers must have gone through clean_csv_header first. No function reports an error: a missing
 * column or a short row gives an empty string, and text of no known form is mostly kept as
 * written.
 */
#include "exporter/portacount_csv.h"

#include <tuple>

#include "exporter/record_export.h"
#include "util/text.h"

namespace sealbook {

namespace {

bool has_header(const std::vector<std::string>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (text::equals_ignore_ascii_case(h, name)) return true;
  }
  return false;
}

// "5" becomes "05" and an empty part "00"; a longer part such as "2024" is never cut.
std::string pad2(std::string_view s) {
  // Filled on the left to at least two characters (counted as code points).
  size_t chars = 0;
  // decode_utf8 moves pos past the character it reads, which is why the loop header has no step of
  // its own.
  for (size_t pos = 0; pos < s.size();) {
    text::decode_utf8(s, pos);
    ++chars;
  }
  std::string out;
  if (chars < 2) out.assign(2 - chars, '0');
  out += s;
  return out;
}

// The words are views into the text behind `s`, so they must not outlive it. A run of white space
// counts as one separator and gives no empty word.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < s.size()) {
    // Skip white space.
    while (pos < s.size()) {
      // Decoding moves the copy `next`, so when the character ends the run, pos still stands at
      // its start.
      size_t next = pos;
      if (!text::is_white_space(text::decode_utf8(s, next))) break;
      pos = next;
    }
    if (pos >= s.size()) break;
    size_t start = pos;
    while (pos < s.size()) {
      size_t next = pos;
      if (text::is_white_space(text::decode_utf8(s, next))) break;
      pos = next;
    }
    words.push_back(s.substr(start, pos - start));
  }
  return words;
}

// Unlike split_words this keeps empty parts: "1//2024" gives three parts and empty text gives one,
// so the count of parts tells whether the shape fits.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// The hour of a 12-hour time on the 24-hour clock ("2" PM is "14", "12" AM is "0"). Any other
// third word, or an hour that is not 1 to 12, leaves the hour as written; so do the hours that
// the two clocks share, so no padding is added or removed.
std::string to_24_hour(const std::string& hour, std::string_view marker) {
  const std::string upper = text::to_upper(marker);
  const bool is_am = upper == "AM", is_pm = upper == "PM";
  if (!is_am && !is_pm) return hour;
  // Must come before std::stoi, which throws on text without digits or on a number too large for
  // int.
  if (hour.empty() || hour.size() > 2 ||
      hour.find_first_not_of("0123456789") != std::string::npos) {
    return hour;
  }
  const int h = std::stoi(hour);
  if (h < 1 || h > 12) return hour;
  if (is_am) return h == 12 ? "0" : hour;
  return h == 12 ? hour : std::to_string(h + 12);
}

}  // namespace

std::string clean_csv_header(std::string_view cell) {
  std::string_view s = text::trim(cell);
  // substr clamps to the length left, so a header shorter than the mark compares unequal and the
  // loop ends.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
  return std::string(s);
}

// The program's own export is tested first because it needs the complete set of data columns.
// After that TestDateTime is the minimum; a file that has it but lacks either of the other two
// names is the partial format.
std::string_view detect_csv_format(const std::vector<std::string>& headers) {
  if (is_record_export_header(headers)) return kFormatSealbookExport;
  if (!has_header(headers, "TestDateTime")) return kFormatUnknown;
  if (has_header(headers, "PortaCountSN") && has_header(headers, "Ex.1 FitFactor")) {
    return kFormatPortaCount;
  }
  return kFormatPortaCountPartial;
}

// The first matching header decides: a later column of the same name is not reached, even when the
// first one's cell is empty or beyond the end of the row.
std::string csv_field(const std::vector<std::string>& row, const std::vector<std::string>& headers,
                      std::string_view column) {
  for (size_t i = 0; i < headers.size(); ++i) {
    if (text::equals_ignore_ascii_case(headers[i], column)) {
      return i < row.size() ? std::string(text::trim(row[i])) : std::string();
    }
  }
  return {};
}

// "3/7/2024 2:05:30 PM" splits into three words: the date parts are reordered and padded to
// "2024-03-07", the hour becomes "14", and the seconds are dropped, giving "14:05".
std::pair<std::string, std::string> normalize_csv_datetime(std::string_view value) {
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return {};
  // Text left after trimming holds at least one word, so words[0] below exists.
  auto words = split_words(trimmed);
  std::string date;
  auto date_parts = split_on(words[0], '/');
  if (date_parts.size() == 3) {
    date = std::string(date_parts[2]) + "-" + pad2(date_parts[0]) + "-" + pad2(date_parts[1]);
  } else {
    // A date that is not three parts around slashes, such as "2024-03-07", passes unchanged.
    date = std::string(words[0]);
  }
  std::string time;
  if (words.size() > 1) {
    auto time_parts = split_on(words[1], ':');
    if (time_parts.size() >= 2) {
      std::string hour(time_parts[0]);
      if (words.size() > 2) hour = to_24_hour(hour, words[2]);
      time = hour + ":" + std::string(time_parts[1]);
    } else {
      time = std::string(words[1]);
    }
  }
  return {std::move(date), std::move(time)};
}

// Marks are compared on a trimmed upper-case copy. An empty value matches neither list and stays
// empty, so a result that was not given does not turn into FAIL.
std::string normalize_pass_fail(std::string_view value) {
  std::string upper = text::to_upper(text::trim(value));
  for (std::string_view pass : {"1", "Y", "YES", "PASS", "TRUE"}) {
    if (upper == pass) return "PASS";
  }
  for (std::string_view fail : {"0", "N", "NO", "FAIL", "FALSE"}) {
    if (upper == fail) return "FAIL";
  }
  return std::string(value);
}

FitTestRecord parse_portacount_row(const std::vector<std::string>& row,
                                   const std::vector<std::string>& headers) {
  auto field = [&](std::string_view column) { return csv_field(row, headers, column); };
  FitTestRecord r;
  r.is_synced = 0;

  std::tie(r.test_date, r.test_time) = normalize_csv_datetime(field("TestDateTime"));
  r.due_date = normalize_csv_datetime(field("DueDate")).first;

  // The label in each of the four pairs, not its number, picks the field. A label outside these
  // names is dropped with its value; when two pairs carry the same label the later one wins, even
  // with an empty value.
  for (int i = 1; i <= 4; ++i) {
    std::string label = text::to_upper(field("CustomLabel" + std::to_string(i)));
    std::string value = field("CustomValue" + std::to_string(i));
    if (label == "EYEWEAR") {
      r.glasses = std::move(value);
    } else if (label == "SEAL" || label == "FACIAL HAI" || label == "FACIAL HAIR") {
      r.head_wear = std::move(value);
    } else if (label == "FILTER") {
      r.filter = std::move(value);
    } else if (label == "ADJUSTMENT") {
      r.mask = std::move(value);
    }
  }

  r.manufacturer = field("Manufacturer");
  r.model = field("Model");
  r.mask_style = field("Style");
  // Runs after the three fields are set. Empty parts are skipped so no stray space appears:
  // manufacturer "A", no model and style "C" give "A C".
  for (const std::string* part : {&r.manufacturer, &r.model, &r.mask_style}) {
    if (part->empty()) continue;
    if (!r.respirator.empty()) r.respirator += ' ';
    r.respirator += *part;
  }

  r.id_number = field("IdNumber");
  r.last_name = field("LastName");
  r.first_name = field("FirstName");
  r.company = field("Company");
  r.location = field("Location");
  r.note = field("Note");
  r.fit_test_operator = field("TestOperator");
  r.portacount_sn = field("PortaCountSN");
  r.mask_size = field("MaskSize");
  r.protocol = field("ProtocolName");
  r.pass_level = field("PassLevel");
  r.approval = field("Approval");

  for (int n = 1; n <= 7; ++n) {
    // Column numbers start at 1 and the table at 0: n = 3 reads MaskSample3, "Ex.3 FitFactor" and
    // "Ex.3 Result" into the members that kRecordExercises[2] points to.
    const ExerciseFields& ex = kRecordExercises[n - 1];
    std::string digit = std::to_string(n);
    r.*ex.duration = field("MaskSample" + digit);
    r.*ex.fit_factor = field("Ex." + digit + " FitFactor");
    r.*ex.pass = normalize_pass_fail(field("Ex." + digit + " Result"));
  }
  r.overall_fit_factor = field("OverallFitFactor");
  r.overall_pass = normalize_pass_fail(field("Pass"));
  return r;
}

}  // namespace sealbook
