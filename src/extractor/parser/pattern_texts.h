// The texts of the 34 report field patterns, indexed by ReportPattern. Internal to the parser:
// the parse builds each once for the process, the validation keeps copies of six of its own.
#pragma once

#include <array>

#include "extractor/parser/parser.h"

namespace sealbook::parser_detail {

inline constexpr std::array<const char*, kReportPatternCount> kReportPatternTexts = {
    R"((?i)ID\s*NUMBER\s*[~—=\-]*\s*([A-Z0-9][A-Z0-9\-]+))",
    // A name letter is any letter with its combining marks (Müller, Zoë composed or not); after
    // the first letter a last name also takes apostrophes (O'Neil, O’Neil).
    R"((?i)LAST\s*NAME\s*[~—=\-]*\s*(\p{L}\p{M}*(?:\p{L}\p{M}*|[\-'’])+))",
    R"((?i)FIRST\s*NAME\s*[~—=\-]*\s*(\p{L}\p{M}*(?:\p{L}\p{M}*)+))",
    R"((?i)COMPANY\s*[~—=\-]*\s*([^\n]+?)(?:\s*(?:FILTER|EYEWEAR)\s|$))",
    R"((?i)LOCATION\s*[~—=\-]*\s*([A-Z0-9][A-Z0-9 ]+?)(?:\s*(?:MASK|HEADWEAR|HEAD\s*WEAR)\s|$))",
    R"((?i)TEST\s*DATE\s*[~—=\-]*\s*(\d{2}/\d{2}/\d{4}))",
    R"((?i)TEST\s*TIME\s*[~—=\-]*\s*(\d{2}:\d{2}))",
    R"((?i)TEST\s*DATE\s*[~—=\-]*\s*\d{2}/\d{2}/\d{4}\s+(\d{2}:\d{2}))",
    R"((?i)DUE\s*DATE\s*[~—=\-]*\s*(\d{2}/\d{2}/\d{4}))",
    R"((?i)NOTE:?\s*([A-Z][A-Z ]+))",
    R"((?i)FIT\s*TEST\s*OPERATOR\s*DATE?\s*\n+([A-Z][A-Z ]+))",
    R"((?i)(?:GLASSES|EYEWEAR)\s*[~—=\-]*\s*([A-Z][A-Z ]+))",
    R"((?i)HEAD\s*WEAR\s*[~—=\-]*\s*([A-Z][A-Z ]+))",
    R"((?i)FILTER\s*[~—=\-]*\s*([A-Z0-9][A-Z0-9 ]*))",
    R"((?i)\bMASK\s+([A-Z][A-Z]+))",
    R"((?i)PORTACOUNT S/N\s*[~—=\-]*\s*(\d+))",
    R"((?i)N95[\s\-]COMPANION[™]?\s*[~—=\-]*\s*(Y(?:es)?|N(?:o)?))",
    R"((?im)RESPIRATOR\s*[~—=\-]*\s*\n?\s*([A-Z0-9][^\n]+?)(?:\s*(?:PROTOCOL|\n|$)))",
    R"((?i)MANUFACTURER\s*[~—=\-]*\s*([A-Z][A-Z0-9]+))",
    R"((?i)\bMODEL\s*[~—=\-]*\s*([A-Z0-9][A-Z0-9 ]+?)(?:\s*\n|\s{2,}|$))",
    R"((?im)(?:MASK|RESPIRATOR) STYLE\s*[~—=\-]*\s*([A-Z][A-Z ]+?)(?:\s*(?:APPROVAL|\n|$)))",
    R"((?i)(?:MASK|RESPIRATOR) SIZE\s*[~—=\-]*\s*([A-Z0-9/ ]+?)(?:\s*\n|\s{2,}|$))",
    R"((?i)PROTOCOL\s*[~—=\-]*\s*([A-Z0-9][^\n]+?)(?:\n|$))",
    R"((?i)PASS LEVEL\s*[~—=\-]*\s*(\d+))",
    R"((?i)APPROVAL\s*[~—=\-]*\s*([A-Z0-9][A-Z0-9:\-\.]+))",
    R"((?i)EFFICIENCY\s*<\s*99%\s*[~—=\-]*\s*(Y(?:es)?|N(?:o)?|True|False))",
    R"((?i)NORMAL BREATHING\s*(\d+)\s+(\d+)\s+(Y(?:es)?|N(?:o)?))",
    R"((?i)DEEP BREATHING\s*(\d+)\s+(\d+)\s+(Y(?:es)?|N(?:o)?))",
    R"((?i)HEAD SIDE TO SIDE\s*(\d+)\s+(\d+)\s+(Y(?:es)?|N(?:o)?))",
    R"((?i)HEAD UP AND DOWN\s*(\d+)\s+(\d+)\s+(Y(?:es)?|N(?:o)?))",
    R"((?i)TALK OUT LOUD\s*(\d+)\s+(\d+)\s+(Y(?:es)?|N(?:o)?))",
    R"((?i)BENDING OVER\s*(\d+)\s+(\d+)\s+(Y(?:es)?|N(?:o)?))",
    R"((?i)OVERALL (?:FIT FACTOR|FF)\s*(\d+))",
    R"((?i)OVERALL (?:FIT FACTOR|FF)\s*\d+\s+(Y(?:es)?|N(?:o)?))",
};

constexpr const char* pattern_text(ReportPattern which) {
  return kReportPatternTexts[static_cast<size_t>(which)];
}

}  // namespace sealbook::parser_detail
