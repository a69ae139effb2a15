// The 34 field patterns of a fit-test report, each compiled once per process on first use.
#include <array>
#include <utility>

#include "extractor/parser/parser.h"
#include "extractor/parser/pattern_texts.h"

namespace sealbook {

namespace {

using regex::LazyRegex;

template <size_t... I>
std::array<LazyRegex, kReportPatternCount> build_table(std::index_sequence<I...>) {
  return {LazyRegex(parser_detail::kReportPatternTexts[I])...};
}

// Indexed by ReportPattern. The table itself only holds texts; each entry compiles on first use.
const LazyRegex& lazy(ReportPattern which) {
  static const std::array<LazyRegex, kReportPatternCount> patterns =
      build_table(std::make_index_sequence<kReportPatternCount>());
  return patterns[static_cast<size_t>(which)];
}

}  // namespace

const regex::Regex& report_pattern(ReportPattern which) {
  return lazy(which).get();
}
std::string_view report_pattern_text(ReportPattern which) {
  return lazy(which).pattern();
}
bool is_report_pattern_built(ReportPattern which) {
  return lazy(which).is_built();
}

}  // namespace sealbook
