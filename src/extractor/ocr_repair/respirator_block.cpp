// respirator_block.cpp rebuilds the respirator block that OCR read as a column of bare labels
// with the values further down: it finds the respirator's name below the labels, picks up to
// four values from the nine lines after the name, writes each behind its label and drops the
// lines they came from.
#include <algorithm>
#include <array>
#include <optional>

#include "extractor/ocr_repair/ocr_repair.h"
#include "util/regex.h"
#include "util/text.h"

namespace sealbook {

namespace {

using regex::LazyRegex;

// The order is shared: each enumerator indexes the patterns, the label texts, label_line and
// value, so a new label needs its entry at the same position in all of them. kLabelCount stays
// last because it is their size.
enum Label { kRespirator, kManufacturer, kModel, kStyle, kSize, kLabelCount };

// Each pattern spans the whole line, so only a bare label matches; "MODEL 7002" already carries
// its value and is left alone.
const std::array<LazyRegex, kLabelCount>& label_patterns() {
  static const std::array<LazyRegex, kLabelCount> patterns = {
      LazyRegex(R"((?i)^\s*RESPIRATOR\s*$)"),      LazyRegex(R"((?i)^\s*MANUFACTURER\s*$)"),
      LazyRegex(R"((?i)^\s*MODEL\s*$)"),           LazyRegex(R"((?i)^\s*RESPIRATOR STYLE\s*$)"),
      LazyRegex(R"((?i)^\s*RESPIRATOR SIZE\s*$)"),
  };
  return patterns;
}

constexpr std::array<std::string_view, kLabelCount> kLabelTexts = {
    "RESPIRATOR", "MANUFACTURER", "MODEL", "RESPIRATOR STYLE", "RESPIRATOR SIZE"};

const LazyRegex kBrand(
    R"((?i)^[A-Z0-9].*(?:Aura|JSP|Force|3M|Moldex|Honeywell|MSA|Draeger|Portacount|Disposable|Half|Full|Respirator|FFP))");
const LazyRegex kExerciseLine(
    R"((?i)^(NORMAL BREATHING|DEEP BREATHING|HEAD SIDE|HEAD UP|TALK OUT|BENDING OVER))");
const LazyRegex kSizeValue(R"((?i)^(One Size|Small|Medium|Large|S/?M|M/?L|S|M|L|XS|XL|XXL)$)");

// Lines that are never the name in the first pass: the table and the test settings.
constexpr std::array<std::string_view, 15> kNotANameFirstPass = {
    "NORMAL BREATHING", "DEEP BREATHING", "HEAD SIDE",  "HEAD UP",    "TALK OUT",
    "BENDING OVER",     "EXERCISE",       "DURATION",   "FIT FACTOR", "PROTOCOL",
    "PASS LEVEL",       "APPROVAL",       "EFFICIENCY", "OVERALL",    "FITTEST"};
constexpr std::array<std::string_view, 8> kNotANameSecondPass = {
    "PROTOCOL",   "APPROVAL",   "DURATION", "PASS LEVEL",
    "EFFICIENCY", "FIT FACTOR", "OVERALL",  "FITTEST"};
constexpr std::array<std::string_view, 4> kNotAValue = {"PROTOCOL", "APPROVAL", "PASS LEVEL",
                                                        "EFFICIENCY"};
// Checked at the start of a line to keep a style out of the model: "FFP3 NR" has a digit, a letter
// and enough characters to pass as one.
constexpr std::array<std::string_view, 4> kStyleStarts = {"FFP", "HALF", "FULL", "DISPOSABLE"};
// Searched anywhere in the line; RESPIRATO also catches the word with its last letter lost.
constexpr std::array<std::string_view, 6> kStyleWords = {"FFP",        "HALF",       "FULL",
                                                         "DISPOSABLE", "RESPIRATOR", "RESPIRATO"};

// With RESPIRATOR at index 0 and the other four labels at 1 to 4, the search starts at 5, past the
// label column.
constexpr size_t kNameOffset = 5;   // the name is sought from the fifth line below RESPIRATOR on
constexpr size_t kValueWindow = 9;  // lines after the name that may hold a value

// The comparison is exact, so the caller must pass upper-cased text.
template <size_t N>
bool begins_with_any(std::string_view upper, const std::array<std::string_view, N>& prefixes) {
  for (std::string_view p : prefixes) {
    if (upper.starts_with(p)) return true;
  }
  return false;
}

template <size_t N>
bool contains_any(std::string_view upper, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (upper.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool has_ascii_digit(std::string_view s) {
  for (char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

bool has_ascii_letter(std::string_view s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

// Returns an index into `lines`, not the text, so that the caller can also place the value window
// and drop the line. The brand pass covers all remaining lines before the weaker digit pass gets a
// chance.
std::optional<size_t> find_name(const std::vector<std::string_view>& lines,
                                size_t respirator_line) {
  for (size_t i = respirator_line + kNameOffset; i < lines.size(); ++i) {
    std::string_view t = text::trim(lines[i]);
    if (t.empty() || begins_with_any(text::to_upper(t), kNotANameFirstPass)) continue;
    if (kBrand->is_match(t)) return i;
  }
  // No brand word anywhere: take the first line with a digit after the table has begun.
  bool has_seen_exercise = false;
  for (size_t i = respirator_line + kNameOffset; i < lines.size(); ++i) {
    std::string_view t = text::trim(lines[i]);
    // The pattern is open at its end, so a full row such as "NORMAL BREATHING 60 200" is skipped
    // here and its digits cannot make it the name.
    if (kExerciseLine->is_match(t)) {
      has_seen_exercise = true;
      continue;
    }
    // The length limit keeps short column cells out: "200" has a digit but only three characters.
    if (!has_seen_exercise || t.size() < 6) continue;
    if (begins_with_any(text::to_upper(t), kNotANameSecondPass)) continue;
    if (has_ascii_digit(t)) return i;
  }
  return std::nullopt;
}

}  // namespace

// Works on indexes into `lines`, which stay valid because nothing is erased: lines are first
// marked as taken, then one pass writes the output.
std::string reconstruct_respirator_block(std::string_view section) {
  const std::vector<std::string_view> lines = text::split_lines(section);

  std::array<std::optional<size_t>, kLabelCount> label_line;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = text::trim(lines[i]);
    for (size_t label = 0; label < kLabelCount; ++label) {
      // The first bare line of a label wins; a repeated one is copied through unchanged.
      if (label_line[label]) continue;
      if (label_patterns()[label]->is_match(t)) {
        label_line[label] = i;
        break;
      }
    }
  }
  if (!label_line[kRespirator]) return std::string(section);

  const std::optional<size_t> name_line = find_name(lines, *label_line[kRespirator]);
  if (!name_line) return std::string(section);

  // An empty string means "not found yet"; both `wants` and the output pass rely on that.
  std::array<std::string, kLabelCount> value;
  value[kRespirator] = std::string(text::trim(lines[*name_line]));
  std::vector<bool> is_taken(lines.size(), false);
  is_taken[*name_line] = true;

  // The end is exclusive: a name at index 20 gives 21 to 29, cut short where the section ends.
  const size_t window_end = std::min(*name_line + 1 + kValueWindow, lines.size());
  for (size_t i = *name_line + 1; i < window_end; ++i) {
    std::string_view t = text::trim(lines[i]);
    if (t.empty()) continue;
    const std::string upper = text::to_upper(t);
    if (begins_with_any(upper, kNotAValue)) continue;
    // A label takes part only if its bare line was seen, and it keeps the first value that fits.
    // The branch order matters: a short text such as "S/M" reaches the size test only when the
    // manufacturer is already filled or has no bare label.
    auto wants = [&](Label label) { return label_line[label] && value[label].empty(); };
    if (wants(kManufacturer) && t.size() < 5 && (has_ascii_digit(t) || has_ascii_letter(t))) {
      // OCR reads the M of short brand names (3M) as N.
      std::string maker(t);
      for (char& c : maker) {
        if (c == 'N')
          c = 'M';
        else if (c == 'n')
          c = 'm';
      }
      value[kManufacturer] = std::move(maker);
    } else if (wants(kSize) && kSizeValue->is_match(t)) {
      value[kSize] = std::string(t);
    } else if (wants(kModel) && t.size() >= 4 && has_ascii_digit(t) && has_ascii_letter(t) &&
               !begins_with_any(upper, kStyleStarts)) {
      // "7002 FFP3" lands here despite its style word, because only the beginning is checked
      // against the styles.
      value[kModel] = std::string(t);
    } else if (wants(kStyle) && t.size() >= 4 && contains_any(upper, kStyleWords)) {
      value[kStyle] = std::string(t);
    } else {
      // Skips the marking below, so an unclaimed line stays in the output at its old place.
      continue;
    }
    is_taken[i] = true;
  }

  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_taken[i]) continue;
    std::optional<Label> label_here;
    for (size_t label = 0; label < kLabelCount; ++label) {
      // An absent label never equals an index, so no check for an empty optional is needed.
      if (label_line[label] == i) label_here = static_cast<Label>(label);
    }
    if (label_here && !value[*label_here].empty()) {
      // The label is written in its fixed spelling, whatever case was read: "Model" with the value
      // 7002 becomes "MODEL 7002". A label without a value takes the other branch and stays as
      // read.
      out.push_back(std::string(kLabelTexts[*label_here]) + " " + value[*label_here]);
    } else {
      out.emplace_back(lines[i]);
    }
  }
  return text::join_lines(out);
}

}  // namespace sealbook
