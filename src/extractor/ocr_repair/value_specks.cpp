// value_specks.cpp takes dust and smear that OCR read into a value back out: a dot glued onto a
// number of an exercise row ("60."), a lone dash between two of its cells ("60 - 200"), a dot
// after a respirator value whose field cannot hold one ("7002."). Only where the mark can be
// nothing printed: a full stop after a company or a respirator's name stays.
#include <algorithm>
#include <array>
#include <string>

#include "database/record.h"
#include "extractor/ocr_repair/ocr_repair.h"
#include "util/text.h"

namespace sealbook {

namespace {

// The longest run of marks that counts as a speck, as the page layout counts it.
constexpr size_t kSpeckMaxMarks = 3;
// Marks glued onto the end of a value: a dot, or a smear's dash.
constexpr size_t kGluedMaxMarks = 2;

// Labels whose value no full stop or dash can end: their field patterns read nothing at all
// from a value with a mark behind it.
constexpr std::array<std::string_view, 6> kMarklessValueLabels = {
    "LOCATION", "MODEL", "MASK SIZE", "RESPIRATOR SIZE", "MASK STYLE", "RESPIRATOR STYLE"};

// Sizes with a slash, which OCR reads as an I beside a speck, or as strokes ("MI/L", "MiIL").
constexpr std::array<std::string_view, 2> kSlashSizes = {"M/L", "S/M"};
// What OCR makes of a slash between two size letters.
constexpr std::string_view kSlashStrokes = "/Iil|1!";
constexpr size_t kSlashMaxStrokes = 3;

// The size with a slash that `value` is a misreading of, or `value` itself.
std::string_view slash_size(std::string_view value) {
  for (std::string_view size : kSlashSizes) {
    const size_t strokes = value.size() < 2 ? 0 : value.size() - 2;
    if (strokes == 0 || strokes > kSlashMaxStrokes || value.front() != size.front() ||
        value.back() != size.back())
      continue;
    if (value.substr(1, strokes).find_first_not_of(kSlashStrokes) == std::string_view::npos)
      return size;
  }
  return value;
}

bool is_mark(char32_t c) {
  switch (c) {
    case '.':
    case ',':
    case '-':
    case '~':
    case '_':
    case '=':
    case '\'':
    case '`':
    case U'\u00B7':  // middle dot
    case U'\u2013':  // en dash
    case U'\u2014':  // em dash
    case U'\u2018':
    case U'\u2019': return true;
    default: return false;
  }
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The number of marks `word` consists of, or 0 when anything else is in it.
size_t marks_only(std::string_view word) {
  size_t n = 0;
  for (size_t pos = 0; pos < word.size(); ++n) {
    if (!is_mark(text::decode_utf8(word, pos))) return 0;
  }
  return n;
}

// Where a run of at most kGluedMaxMarks marks at the end of `word` begins, when a letter or
// digit stands before it; word.size() otherwise.
size_t glued_marks_start(std::string_view word) {
  size_t start = word.size();
  for (size_t n = 0; n < kGluedMaxMarks && start > 0; ++n) {
    const size_t back = text::code_point_start_before(word, start);
    size_t pos = back;
    if (!is_mark(text::decode_utf8(word, pos))) break;
    start = back;
  }
  if (start == 0 || start == word.size() || !is_ascii_alnum(word[start - 1])) return word.size();
  return start;
}

bool starts_with_label(std::string_view upper, std::string_view label) {
  return upper.starts_with(label) && (upper.size() == label.size() || upper[label.size()] == ' ');
}

// A row's cells after its label: lone marks dropped, marks glued onto a number cut off. The
// blanks before a dropped mark and after it become the wider of the two.
std::string clear_row_cells(std::string_view cells) {
  std::string out;
  std::string_view pending;  // blanks before a dropped mark
  size_t pos = 0;
  while (pos < cells.size()) {
    const size_t word_start = cells.find_first_not_of(' ', pos);
    std::string_view blanks = cells.substr(
        pos, word_start == std::string_view::npos ? std::string_view::npos : word_start - pos);
    if (pending.size() > blanks.size()) blanks = pending;
    if (word_start == std::string_view::npos) {
      out += blanks;
      break;
    }
    size_t word_end = cells.find(' ', word_start);
    if (word_end == std::string_view::npos) word_end = cells.size();
    std::string_view word = cells.substr(word_start, word_end - word_start);
    pos = word_end;
    const size_t marks = marks_only(word);
    if (marks > 0 && marks <= kSpeckMaxMarks) {
      pending = blanks;
      continue;
    }
    pending = {};
    const size_t glued = glued_marks_start(word);
    if (glued < word.size() &&
        word.substr(0, glued).find_first_not_of("0123456789") == std::string_view::npos) {
      word = word.substr(0, glued);
    }
    out += blanks;
    out += word;
  }
  return out;
}

// The end of the cell that begins at `start`: the next run of two blanks, or the line's end.
size_t cell_end(std::string_view line, size_t start) {
  const size_t gap = line.find("  ", start);
  return gap == std::string_view::npos ? line.size() : gap;
}

// `value` without the marks behind it: glued on ("7002.") or a word of their own ("7002 .").
std::string_view without_trailing_marks(std::string_view value) {
  const size_t last_blank = value.rfind(' ');
  if (last_blank != std::string_view::npos) {
    const size_t marks = marks_only(value.substr(last_blank + 1));
    if (marks > 0 && marks <= kSpeckMaxMarks) {
      std::string_view rest = text::trim_end(value.substr(0, last_blank));
      if (!rest.empty() && is_ascii_alnum(rest.back())) return rest;
    }
  }
  return value.substr(0, glued_marks_start(value));
}

// The labels a report prints beside its values; a markless value never holds one.
constexpr std::array<std::string_view, 24> kFieldLabels = {
    "ID NUMBER",  "LAST NAME", "FIRST NAME", "COMPANY",    "LOCATION",     "NOTE",
    "EYEWEAR",    "GLASSES",   "HEAD WEAR",  "HEADWEAR",   "FILTER",       "TEST DATE",
    "TEST TIME",  "DUE DATE",  "PORTACOUNT", "RESPIRATOR", "MANUFACTURER", "PROTOCOL",
    "PASS LEVEL", "MODEL",     "MASK STYLE", "MASK SIZE",  "APPROVAL",     "EFFICIENCY"};

// Where a word that begins a field label stands in upper[from..to) after a blank; `to` if none.
size_t label_within(std::string_view upper, size_t from, size_t to) {
  for (size_t at = upper.find(' ', from); at != std::string_view::npos && at + 1 < to;
       at = upper.find(' ', at + 1)) {
    const std::string_view rest = upper.substr(at + 1, to - at - 1);
    for (std::string_view label : kFieldLabels) {
      if (rest.starts_with(label) &&
          (rest.size() == label.size() || !is_ascii_alnum(rest[label.size()])))
        return at + 1;
    }
  }
  return to;
}

// A line with the values of kMarklessValueLabels cleared of the marks behind them.
std::string clear_label_values(std::string_view line, const OcrRepairSteps& steps) {
  const std::string upper = text::to_upper(line);
  if (upper.size() != line.size()) return std::string(line);  // offsets would not carry over
  std::string out;
  size_t copied = 0;
  size_t cell = line.find_first_not_of(' ');
  while (cell != std::string_view::npos && cell < line.size()) {
    const size_t end = cell_end(line, cell);
    size_t resume = end;  // a value cell is no label cell
    for (std::string_view label : kMarklessValueLabels) {
      const std::string_view here = std::string_view(upper).substr(cell, end - cell);
      if (!starts_with_label(here, label)) continue;
      // The value is the rest of the label's cell, or the next cell when the label stands alone.
      size_t value_start = cell + label.size();
      size_t value_end = end;
      if (value_start == end) {
        value_start = line.find_first_not_of(' ', end);
        if (value_start == std::string_view::npos) break;
        value_end = cell_end(line, value_start);
      } else {
        value_start = line.find_first_not_of(' ', value_start);
      }
      if (value_start == std::string_view::npos || value_start >= value_end) break;
      // A value read one blank from the next label (a smear's dash between them, two cells set
      // close) ends before that label, whose cell is its own: its marks are not this value's.
      const size_t next_label =
          steps.value_specks ? label_within(upper, value_start, value_end) : value_end;
      const bool runs_on = next_label < value_end;
      value_end = next_label;
      resume = value_end;
      std::string_view value = text::trim_end(line.substr(value_start, value_end - value_start));
      std::string_view kept = steps.value_specks ? without_trailing_marks(value) : value;
      std::string replaced(kept);
      if (steps.size_repair && label.ends_with("SIZE")) replaced = slash_size(kept);
      if (replaced != value || runs_on) {
        out += line.substr(copied, value_start - copied);
        out += replaced;
        if (runs_on) out += "  ";
        copied = value_end;
      }
      break;
    }
    cell = line.find_first_not_of(' ', resume);
  }
  if (copied == 0) return std::string(line);
  out += line.substr(copied);
  return out;
}

std::string clear_line(std::string_view line, const OcrRepairSteps& steps) {
  const size_t indent = line.find_first_not_of(' ');
  if (indent == std::string_view::npos) return std::string(line);
  const std::string upper = text::to_upper(line.substr(indent));
  if (upper.size() != line.size() - indent) return std::string(line);
  // Lines of the exercise table and the overall line: their cells hold numbers and marks only.
  auto row_label = [&](std::string_view label) { return starts_with_label(upper, label); };
  const auto* exercise =
      std::find_if(kExerciseRowLabels.begin(), kExerciseRowLabels.end(), row_label);
  const auto* overall = std::find_if(kOverallRowLabels.begin(), kOverallRowLabels.end(), row_label);
  const std::string_view label = exercise != kExerciseRowLabels.end() ? *exercise
                                 : overall != kOverallRowLabels.end() ? *overall
                                                                      : std::string_view();
  if (!label.empty()) {
    if (!steps.value_specks) return std::string(line);
    const size_t cells = indent + label.size();
    return std::string(line.substr(0, cells)) + clear_row_cells(line.substr(cells));
  }
  return clear_label_values(line, steps);
}

}  // namespace

std::string clear_value_specks(std::string_view text, const OcrRepairSteps& steps) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const bool has_cr = line.ends_with('\r');
    if (has_cr) line.remove_suffix(1);
    out += clear_line(line, steps);
    if (has_cr) out += '\r';
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace sealbook
