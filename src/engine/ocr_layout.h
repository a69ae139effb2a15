// The layout of a page's recognised words into text: which marks are words of the page and
// which are dust, where a word parts or joins, and how far apart cells stand. It works on the
// word and character boxes alone (with their measured ink), so it is tested without the
// recogniser; engine/page_ocr.h recognises and measures.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::pdf_reader {

// The program's own steps over the recogniser's plain reading. The program runs them all; the
// scan measurements turn each off to weigh it against the reading without it.
struct OcrSteps {
  bool dust_whitening = true;      // lines with lone dust read again with the dust cleared
  bool rereads = true;             // unsure words read again alone
  bool inkless_parts = true;       // a word parts where inkless marks stand over a blank
  bool edge_marks = true;          // inkless marks and dust dropped from a word's ends
  bool leaning_bars = true;        // a bar whose ink leans is a slash
  bool capitals_by_height = true;  // a lower-case letter as tall as the capitals is one
  bool hyphen_joins = true;        // a hyphen a narrow blank apart joins two words
  bool speck_rules = true;         // marks standing alone kept or dropped by their place

  // Every step off: the recogniser's words as they are, cells two blanks apart.
  static constexpr OcrSteps none() {
    return {false, false, false, false, false, false, false, false};
  }
};

// One recognised word, or one character of a word, and where it stands on the page, in pixels.
// `has_ink`: it has ink of its own on the page (a word: one of its characters has). `top` and
// `bottom`: its letters' box down the page (equal: not known). `ink_*`: the box of the ink of a
// mark, or of a word of marks (ink_right <= ink_left: not measured). Measured for marks only
// (the recognizer can read a mark where there is no ink): a character's `has_ink` is that the
// binarised page holds ink in its box, within its own line's band and outside the boxes of the
// word's letters, and `blank_before` how many blank columns of the line's band lie between that
// ink and the ink before it (-1: not measured; a word leaves it so). `ink_lean`: how far the
// middle of the mark's ink in its top third stands right of that in its bottom third, over the
// ink's height (0 for an upright stroke, for ink in pieces apart, or when not measured).
struct OcrWord {
  std::string text;
  int left = 0;
  int right = 0;
  bool has_ink = true;
  int top = 0;
  int bottom = 0;
  int ink_left = 0;
  int ink_top = 0;
  int ink_right = 0;
  int ink_bottom = 0;
  int blank_before = -1;
  double ink_lean = 0;

  bool ink_measured() const { return ink_right > ink_left; }
  int ink_width() const { return ink_right - ink_left; }
  int ink_height() const { return ink_bottom - ink_top; }
};

// A character is read into the same box as a word.
using OcrSymbol = OcrWord;

// The word of `symbols`, its box spanning theirs, without the marks at either end that have no
// ink of their own: `has_ink` false, or a box within the box of the letter beside them (MASK.
// or ~=PROTOCOL beside a cell gap, SITE 1. with a dot beside the narrow digit). Nor does a word
// keep a dot or comma after it that is dust: one whose ink is a letter's height (the ink of a
// letter its box took in), one that blank columns wider than a letter part from the word (a dot
// under the line read into COMPANY), or after a number one that any blank columns part from
// its last digit (dust after 60 or 200); a full stop touching a word stays. A word of marks
// alone stays whole. In a word of capitals, a lower-case letter drawn as its capital only
// smaller (c o s u v w x z) whose box is kCapitalHeight of the capitals' height or more is a
// capital ("No" read for NO). A bar whose ink leans right by kSlashLean or more is a slash
// (a bold slash read as "|").
// Set by: "No" read for NO in the face grid's pass cells.
inline constexpr double kCapitalHeight = 0.9;
// Set by: a bold "/" read "|" (it leans 0.12; other slashes 0.10-0.35, an upright bar 0.00).
inline constexpr double kSlashLean = 0.06;
OcrWord word_of_symbols(const std::vector<OcrSymbol>& symbols, const OcrSteps& steps = {});

// The words of one recognised word's `symbols`: it parts where marks with no ink of their own
// stand inside it over a blank of a letter's width or more (the blank of a cell gap read as
// "60-185"), each part taken as word_of_symbols takes it. Empty words are left out.
std::vector<OcrWord> words_of_symbols(const std::vector<OcrSymbol>& symbols,
                                      const OcrSteps& steps = {});

// One recognised text line, words left to right. `opens_paragraph`: the engine starts a new
// paragraph (block) here; the text then has an empty line before it.
struct OcrLine {
  std::vector<OcrWord> words;
  bool opens_paragraph = false;
};

// The page text of the recognised lines, laid out as a text layer gives a table: words of one
// cell apart by one blank, cells apart by two wherever the gap is wider than kCellGapChars
// average character widths of the line, or kCellGapSpaces of the page's word spaces where
// those are wide (a monospaced face, added spacing). The page's word space is the median
// blank between two words of letters that is below kWordSpaceMaxChars widths, measured in
// widths of their line; at least kWordSpaceCount such blanks make it known.
//
// A word of punctuation alone (a mark: "&", "<", ".", "~=", "|"; or a longer run of marks with
// no ink or a speck's, which is otherwise a rule and stays) is left out when it has no ink, or
// when it starts or ends the line. Whether it stays otherwise depends on its ink beside the
// line's letters (the median height of the line's words):
//  - a speck, whose ink is below kSpeckSize letter heights both ways and not flat (dust, a
//    full stop; a hyphen is 5/3 as wide as high or more, a plus sign nearly a letter), or a
//    mark whose ink is not known, stays only a word space from the words on both sides: no side
//    wider than the mark space (kMarkSpaceChars widths, or kMarkSpaces word spaces where those
//    are wide; never a cell gap), and the blank on both sides, with kSpeckChars more, no cell
//    gap (dust in a cell gap leaves all of it blank but its own width);
//  - a mark the height of kTallMark letter heights or more (& @ < + / #) stays when one of its
//    sides is within the mark space (a wide blank before "<" in EFFICIENCY < 99%);
//  - another mark (a dash, "=") stays when both of its sides are.
// Two words less than kJoinSpaces word spaces apart where one has a hyphen on that side are one
// word (a monospaced N95-COMPANION); through a hyphen standing alone, only when the words on
// either side of it are less than kJoinSpanSpaces word spaces apart; never where a box begins
// inside the one before it. A line left empty goes.
// Every line ends with a line feed.
// Set by, each: the cell gap of the same pages' text layers, which the scans must match;
inline constexpr double kCellGapChars = 2.0;
// a word space with the slack of a mark's box (SMITH & SONS, 3M 6000 + 2091 in every face);
inline constexpr double kMarkSpaceChars = 1.5;
// a full stop's width, at most (dust 2.5-4 widths into a cell gap);
inline constexpr double kSpeckChars = 0.25;
// the word spaces of the face grid's monospaced pages with 3 pt added, below its cell gaps;
inline constexpr double kWordSpaceMaxChars = 2.5;
// a page with fewer measured spaces (a caption) lays out by character widths alone;
inline constexpr size_t kWordSpaceCount = 3;
// the cells of the face grid's monospaced pages;
inline constexpr double kCellGapSpaces = 1.3;
// a mark between 2-pt-spaced words stays (sans, 1.5 and 2 pt added);
inline constexpr double kMarkSpaces = 1.5;
// dust of 0.5-1.5 pt after values (the dust scans) against a full stop after a letter;
inline constexpr double kSpeckSize = 0.4;
// a comma after a word of a company ("RIVERSIDE FOUNDRY, LLC") is half its letters' height;
inline constexpr double kCommaSize = 0.7;
// dust under COMPANY's line (the face grid's dust dots) starts below it, a full stop on it;
inline constexpr double kBaselineSlack = 0.15;
// the marks of the face grid (& @ < + / #) against a dash or "=";
inline constexpr double kTallMark = 0.4;
// a Courier "N95 -COMPANION" stood 0.6 word spaces off;
inline constexpr double kJoinSpaces = 0.75;
// across a lone hyphen, its words stand a monospaced cell apart (one word space); a smear read
// as a dash stands in a cell gap (10-18 pt on the random scans), which is wider.
inline constexpr double kJoinSpanSpaces = 1.5;
std::string lay_out_ocr_lines(const std::vector<OcrLine>& lines, const OcrSteps& steps = {});

// ---- Reading a recognised word's text ------------------------------------------------------

size_t code_points(std::string_view word);
// Whether `word` holds no letter or digit (a speck, a rule or a fill); false for "".
bool is_marks(std::string_view word);
// A speck is short (at most three code points) and holds no letter or digit; "" is one.
bool is_speck(std::string_view word);
// Whether `text` is ASCII digits and nothing else ("" is not).
bool is_ascii_number(std::string_view text);
// Whether the symbol is a mark the recognizer read (a symbol with no text is none).
bool is_mark_symbol(const OcrSymbol& s);
// Whether symbols[i] is a letter whose box holds another letter's box whole: the recognizer
// boxed it over its neighbours (a "9" boxed over all of "99%"), so its columns are not its own.
bool boxed_over_letters(const std::vector<OcrSymbol>& symbols, size_t i);
// The median of `values`; 0 for none.
double median(std::vector<double> values);

}  // namespace sealbook::pdf_reader
