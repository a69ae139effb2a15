// Repair of OCR output of a fit-test report: fix-ups of frequent misreadings, the cut into report
// sections and the rebuilding of the respirator block and the exercise table. Text read from a
// PDF's own text layer never comes here. Pure functions; any thread; no state between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook {

// The repair's own steps over a scan's text beyond the fix-ups and the rebuilds; the program runs
// both, the scan measurements turn them off to weigh each against the text without it.
struct OcrRepairSteps {
  bool value_specks = true;  // dust and smear marks cleared from values
  bool size_repair = true;   // a slashed size read through its dust (MIL) gets its slash back
};

// The repaired text of one OCR pass over a report (all pages): the 22 fix-ups, the specks in
// values cleared, then per report section the respirator block and then the exercise table
// rebuilt.
std::string clean_ocr_text(std::string_view text, const OcrRepairSteps& steps = {});

// ---- Stage 1: fix-ups ---------------------------------------------------------------------

inline constexpr size_t kOcrFixupCount = 22;

// Fix-up `index` (0-based, in running order) applied to every match in `text`.
// REQUIRES: index < kOcrFixupCount.
std::string apply_ocr_fixup(size_t index, std::string_view text);

// All 22 fix-ups in order, each on the result of the one before.
std::string apply_ocr_fixups(std::string_view text);

// ---- Specks in values ---------------------------------------------------------------------

// The fixed-up text with the dust and smear marks that OCR read into values taken out again, line
// by line: in the exercise rows and the OVERALL line a lone mark (. - — and the like, at most
// three) between cells is dropped and one or two marks glued onto a number are cut off
// ("60.  200." reads 60 and 200, "60 - 200" 60 and 200); after the LOCATION, MODEL and mask
// size and style values, whose fields cannot end in a mark, marks glued on or standing alone
// are cut off, and a size misread through its dust (MIL, SIM) gets its slash back. Other lines,
// and marks a value may print (ACME CORP.), stay as read.
std::string clear_value_specks(std::string_view text, const OcrRepairSteps& steps = {});

// ---- Stage 2: report sections -------------------------------------------------------------

// The sections of a fixed-up text, cut at "FIT TEST REPORT" (exact case). With at most one
// title the whole text is the one section; otherwise a non-blank text before the first title is
// a section of its own and every later piece gets the title back in front of it.
std::vector<std::string> split_report_sections(std::string_view text);

// ---- Exercise table -----------------------------------------------------------------------

// Rewrites a column-wise exercise table (labels, then DURATION, FIT FACTOR and PASS columns) as
// one "LABEL duration fit-factor pass" line per exercise. Returns the section unchanged when it
// does not look like that layout, and also when a column that has its header holds fewer values
// than there are labels (a blank cell: the values cannot be paired with their exercises); that
// writes one line to standard error. Without a pass column every row's pass is "No". Writes
// "OCR reconstruct: No fit factor data found" to standard error when it finds headers but no
// fit factors.
std::string reconstruct_exercise_table(std::string_view section);

// The lines strictly between `start` and `end`, trimmed, empty ones left out.
std::vector<std::string> collect_column_values(const std::vector<std::string_view>& lines,
                                               size_t start, size_t end);

// Each takes a column and cleans its first `n` values (fewer when the column is shorter).
// Durations: the ASCII digits, or "80" when none are left or they exceed 4294967295.
std::vector<std::string> clean_durations(const std::vector<std::string>& column, size_t n);
// Fit factors: an unsigned 32-bit number stays; otherwise the leading digits followed by the
// misread letters after them read as digits (B 8, C G 9, D O Q 0, I l | 1, S 5, Z 2; digits
// among them kept) up to the first other character; "0" without leading digits.
std::vector<std::string> fix_ocr_fit_factors(const std::vector<std::string>& column, size_t n);
// Pass marks: "No" for a value that begins with f, or with n and holds neither "es" nor "ye"
// (after trimming and lower-casing); "Yes" otherwise.
std::vector<std::string> normalize_ocr_pass(const std::vector<std::string>& column, size_t n);

// The run of ASCII digits at the start of `text`.
std::string leading_digits(std::string_view text);
// The ASCII digits of `text`, in order.
std::string digits_only(std::string_view text);

// ---- Respirator block ---------------------------------------------------------------------

// Pairs bare RESPIRATOR, MANUFACTURER, MODEL, RESPIRATOR STYLE and RESPIRATOR SIZE label lines
// with the respirator's name and values found further down, and removes the lines they came
// from. Returns an exact copy of the section when there is no bare RESPIRATOR line or no name.
std::string reconstruct_respirator_block(std::string_view section);

}  // namespace sealbook
