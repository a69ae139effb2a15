// ocr_repair.cpp runs the three stages of the OCR repair: the fix-up table over the whole text,
// the cut into report sections at the title, and the two reconstructions per section.
#include "extractor/ocr_repair/ocr_repair.h"

#include <array>

#include "util/regex.h"
#include "util/text.h"

namespace sealbook {

namespace {

using regex::LazyRegex;

constexpr std::string_view kReportTitle = "FIT TEST REPORT";

struct OcrFixup {
  LazyRegex pattern;
  const char* replacement;
};

// In running order: a later fix-up sees what an earlier one restored (the last one relies on
// the TEST DATE and DUE DATE labels that earlier ones repair).
const std::array<OcrFixup, kOcrFixupCount>& fixups() {
  static const std::array<OcrFixup, kOcrFixupCount> table = {{
      {LazyRegex(R"((?m)^D{1,2} NUMBER\b)"), "ID NUMBER"},
      {LazyRegex(R"((?m)^AST NAME\b)"), "LAST NAME"},
      {LazyRegex(R"((?m)^EST DATE\b)"), "TEST DATE"},
      {LazyRegex(R"((?m)^OCATION\b)"), "LOCATION"},
      {LazyRegex(R"((?m)^ANUFACTURER\b)"), "MANUFACTURER"},
      {LazyRegex(R"((?im)^(?:DEFP|DFEP|DE EP) BREATHING)"), "DEEP BREATHING"},
      {LazyRegex(R"((?im)^HEAD UIP AND DOWN)"), "HEAD UP AND DOWN"},
      {LazyRegex(R"((?im)^HFAD SIDE TO SIDE)"), "HEAD SIDE TO SIDE"},
      {LazyRegex(R"((?m)^ALK OUT LOUD)"), "TALK OUT LOUD"},
      {LazyRegex(R"((?im)^TALK OUIT LOUD)"), "TALK OUT LOUD"},
      {LazyRegex(R"((?im)^NORMAL BREATHIN[OG])"), "NORMAL BREATHING"},
      {LazyRegex(R"((?im)^EIT FACTOR)"), "FIT FACTOR"},
      // The unit stays on its line: a lost ")" must not swallow the lines below it.
      {LazyRegex(R"((?im)^DURATION \([sS][eE][^\)\n]*\))"), "DURATION (sec)"},
      {LazyRegex(R"((?im)^OVERALL F[^F\sI])"), "OVERALL FF"},
      {LazyRegex(R"((?im)^OVERALL F$)"), "OVERALL FF"},
      {LazyRegex(R"((?im)^OVERALL(?: E)?$)"), "OVERALL FF"},
      {LazyRegex(R"((?i)PORTACOUNT SIN\b)"), "PORTACOUNT S/N"},
      {LazyRegex(R"((?i)N[O0]5[\s\-]COMPANION\w*)"), "N95-COMPANION"},
      {LazyRegex(R"((?i)N95[\s\-]COMPANION\w*)"), "N95-COMPANION"},
      {LazyRegex(R"((\d{2}/\d{2}/\d{4})\s+(\d{2})[\-\?"'](\d{1,2}))"), "$1 $2:$3"},
      {LazyRegex(R"((?i)\bOUE DATE\b)"), "DUE DATE"},
      {LazyRegex(
           R"((?m)^TEST DATE\s*\nDUE DATE\s*\n(\d{2}/\d{2}/\d{4}[^\n]*)\n(\d{2}/\d{2}/\d{4}[^\n]*))"),
       "TEST DATE $1\nDUE DATE $2"},
  }};
  return table;
}

bool has_non_white_space(std::string_view s) {
  return !text::trim(s).empty();
}

std::string rebuild_section(std::string_view section) {
  return reconstruct_exercise_table(reconstruct_respirator_block(section));
}

}  // namespace

std::string apply_ocr_fixup(size_t index, std::string_view text) {
  const OcrFixup& fixup = fixups().at(index);
  return fixup.pattern->replace_all(text, fixup.replacement);
}

std::string apply_ocr_fixups(std::string_view text) {
  std::string fixed(text);
  for (size_t i = 0; i < kOcrFixupCount; ++i) fixed = apply_ocr_fixup(i, fixed);
  return fixed;
}

std::vector<std::string> split_report_sections(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t at = text.find(kReportTitle, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + kReportTitle.size();
  }
  if (pieces.size() < 3) return {std::string(text)};

  std::vector<std::string> sections;
  if (has_non_white_space(pieces[0])) sections.emplace_back(pieces[0]);
  for (size_t i = 1; i < pieces.size(); ++i)
    sections.push_back(std::string(kReportTitle) + std::string(pieces[i]));
  return sections;
}

std::string clean_ocr_text(std::string_view text, const OcrRepairSteps& steps) {
  const std::string fixed = clear_value_specks(apply_ocr_fixups(text), steps);
  std::vector<std::string> sections = split_report_sections(fixed);
  std::string out;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i) out += '\n';
    out += rebuild_section(sections[i]);
  }
  return out;
}

}  // namespace sealbook
