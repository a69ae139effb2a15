// Page OCR: the once-built engine cell, its set-up lines, and page joining and failures.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/engine_steps.h"
#include "engine/page_ocr.h"
#include "extractor/pdf_reader/ocr_pages.h"
#include "fixtures/report_pdf.h"
#include "pdf/chain_support.h"
#include "pdf/temp_dir.h"

namespace sealbook::pdf_reader {
namespace {

using fixtures::FixturePage;

// Runs fn and returns what the process wrote to stderr meanwhile, from whichever thread.
// GoogleTest allows one stderr capture at a time, so calls must not be nested or run side by side,
// and threads started in fn must be joined there for their output to count.
std::string captured(const std::function<void()>& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

TEST(OcrEngineCell, SetUpFailureIsKeptAndNotRetried) {
  const unsigned char garbage[64] = {};
  struct Case {
    const unsigned char* model;
    size_t size;
    const char* failure_prefix;
  };
  // The two models fail at different steps: with no bytes at all the detection model fails, while
  // 64 bytes that are no model get past that step and fail as the recognition model. The prefix
  // tells which step gave up; the rest of the message is left open.
  const Case kCases[] = {{nullptr, 0, "Failed to load OCR detection model: "},
                         {garbage, sizeof garbage, "Failed to load OCR recognition model: "}};
  for (const auto& c : kCases) {
    OcrEngineCell cell(c.model, c.size);
    // Starts as a null engine pointer, not a string, so the check for a failure text below can
    // pass only if get() really answered.
    std::variant<OcrEngine*, std::string> first = nullptr;
    std::string err = captured([&] { first = cell.get(); });
    EXPECT_EQ(err, "Initializing OCR engine (first use)...\n");
    ASSERT_TRUE(std::holds_alternative<std::string>(first));
    EXPECT_EQ(std::get<std::string>(first).rfind(c.failure_prefix, 0), 0u)
        << std::get<std::string>(first);
    // The second call must print nothing, since the first-use line is printed when a set-up is
    // tried, and must return the very same failure text. Together these show that the failure came
    // from the cell and not from another attempt.
    std::variant<OcrEngine*, std::string> second = nullptr;
    EXPECT_EQ(captured([&] { second = cell.get(); }), "");
    EXPECT_EQ(second, first);
  }
}

TEST(OcrEngineCell, BuiltOnceForConcurrentFirstUsers) {
  OcrEngineCell cell(embedded_ocr_model(), embedded_ocr_model_size());
  // One slot for each thread, made before the threads start: each writes its own element and the
  // vector never grows, so the threads need no lock among themselves.
  std::vector<std::variant<OcrEngine*, std::string>> seen(4, nullptr);
  std::string err = captured([&] {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = cell.get(); });
    for (auto& t : threads) t.join();
  });
  // An exact match, because a second build by a racing thread would repeat the lines. The threads
  // are joined inside the capture, so nothing they print can come too late to be seen.
  EXPECT_EQ(err, "Initializing OCR engine (first use)...\nOCR engine initialized successfully\n");
  ASSERT_TRUE(std::holds_alternative<OcrEngine*>(seen[0]));
  // Equal pointers mean one shared engine. The check before it rules out four equal failure texts.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

// Words ten pixels a character wide unless told: a cell gap is then more than 20 pixels, a
// mark's side gap at most 15, and the blank on both its sides together at most 17.
TEST(OcrLayout, CellGapsAndSpecks) {
  // Only text, left and right are given for most words, so these cases are judged by horizontal
  // distances alone. A fourth value, where present, is has_ink.
  auto line = [](std::vector<OcrWord> words, bool paragraph = false) {
    return OcrLine{std::move(words), paragraph};
  };
  // M/L, a gap of `gap` pixels with a dot two pixels wide `at` of the way across it, the next cell.
  auto dusty = [&](int gap, double at) {
    // The dot is two pixels wide, so it can start at gap - 2 different offsets and stays within
    // the gap for any `at` from 0 to 1. With a gap of 21 and `at` 0.5 the offset is 9.5, cut to 9:
    // the dot covers 39 to 41, with 9 blank pixels before it and 10 after it, up to PASS at 51.
    const int dot = 30 + static_cast<int>((gap - 2) * at);
    return line({{"M/L", 0, 30},
                 {".", dot, dot + 2},
                 {"PASS", 30 + gap, 70 + gap},
                 {"LEVEL", 80 + gap, 130 + gap},
                 {"500", 140 + gap, 170 + gap}});
  };
  struct Case {
    const char* what;
    std::vector<OcrLine> lines;
    const char* text;
  };
  // In the expected text one blank parts words of a cell and two blanks part cells. The cases come
  // in pairs around each limit. AB ends at 20: CD at 40 leaves 20 pixels and one blank, CD at 41
  // leaves 21 and two. A mark 15 pixels from MASK stays, at 16 it goes. Around "&", 8 + 9 = 17
  // pixels of blank keep it and 8 + 10 = 18 drop it. WIDE is 160 pixels for four letters, so its
  // 40 pixel gap is a single character width and no cell gap.
  const Case kCases[] = {
      {"words of one cell: one blank",
       {line({{"MOLDEX", 0, 60}, {"7002", 70, 110}})},
       "MOLDEX 7002\n"},
      {"two cells on one line: two blanks",
       {line({{"MASK", 0, 40},
              {"SIZE", 50, 90},
              {"M/L", 100, 130},
              {"PASS", 400, 440},
              {"LEVEL", 450, 500},
              {"500", 510, 540}})},
       "MASK SIZE M/L  PASS LEVEL 500\n"},
      {"a gap of exactly two character widths is no cell gap",
       {line({{"AB", 0, 20}, {"CD", 40, 60}})},
       "AB CD\n"},
      {"one pixel more is", {line({{"AB", 0, 20}, {"CD", 41, 61}})}, "AB  CD\n"},
      {"the width comes from the line's own letters",
       {line({{"WIDE", 0, 160}, {"TEXT", 200, 360}})},
       "WIDE TEXT\n"},
      {"a speck in the gap between cells is dropped",
       {line({{"LOGISTICS", 0, 90}, {"|", 100, 103}, {"EYEWEAR", 300, 370}})},
       "LOGISTICS  EYEWEAR\n"},
      {"specks of two marks, and two specks in one gap",
       {line({{"LOCATION", 0, 80}, {".", 150, 153}, {"~=", 200, 215}, {"DEPOT", 300, 350}})},
       "LOCATION  DEPOT\n"},
      {"a speck after the last cell is dropped",
       {line({{"HALF", 0, 40}, {"MASK", 50, 90}, {"~=", 200, 215}})},
       "HALF MASK\n"},
      {"a speck in a narrow gap between cells is dropped too",
       {line({{"MASK", 0, 40}, {"=", 61, 76}, {"PROTOCOL", 81, 161}})},
       "MASK  PROTOCOL\n"},
      {"two character widths beside a mark are no word space",
       {line({{"MASK", 0, 40}, {"=", 60, 75}, {"PROTOCOL", 80, 160}})},
       "MASK  PROTOCOL\n"},
      {"one and a half widths beside a mark are still a word space",
       {line({{"MASK", 0, 40}, {"=", 55, 70}, {"PROTOCOL", 71, 151}})},
       "MASK = PROTOCOL\n"},
      {"one pixel more is not",
       {line({{"MASK", 0, 40}, {"=", 56, 71}, {"PROTOCOL", 72, 152}})},
       "MASK  PROTOCOL\n"},
      {"a single-spaced mark stays though the span across it is a cell gap",
       {line({{"SMITH", 0, 50}, {"&", 56, 66}, {"SONS", 72, 112}})},
       "SMITH & SONS\n"},
      {"a mark with 17 pixels of blank beside it stays",
       {line({{"SMITH", 0, 50}, {"&", 58, 68}, {"SONS", 77, 117}})},
       "SMITH & SONS\n"},
      {"with 18 the blank and a speck's width are a cell gap",
       {line({{"SMITH", 0, 50}, {"&", 58, 68}, {"SONS", 78, 118}})},
       "SMITH  SONS\n"},
      {"a speck in the middle of a gap of two character widths and one pixel",
       {dusty(21, 0.5)},
       "M/L  PASS LEVEL 500\n"},
      {"near one side of it", {dusty(21, 0.2)}, "M/L  PASS LEVEL 500\n"},
      {"near the other", {dusty(21, 0.8)}, "M/L  PASS LEVEL 500\n"},
      {"in the middle of three widths", {dusty(30, 0.5)}, "M/L  PASS LEVEL 500\n"},
      {"off the middle of three", {dusty(30, 0.3)}, "M/L  PASS LEVEL 500\n"},
      {"in the middle of four widths", {dusty(40, 0.5)}, "M/L  PASS LEVEL 500\n"},
      {"off the middle of four", {dusty(40, 0.7)}, "M/L  PASS LEVEL 500\n"},
      // Word boxes of scanned report lines.
      {"a less-than sign between the words of a label",
       {line({{"MASK", 239, 359},
              {"SIZE", 373, 464},
              {"MEDIUM", 641, 804},
              {"EFFICIENCY", 1243, 1489},
              {"<", 1504, 1525},
              {"99%", 1541, 1621},
              {"True", 1643, 1726}})},
       "MASK SIZE  MEDIUM  EFFICIENCY < 99% True\n"},
      {"an ampersand after an initial",
       {line({{"COMPANY", 238, 449},
              {"J", 639, 656},
              {"&", 672, 698},
              {"J", 727, 729},
              {"SAFETY", 746, 906},
              {"EYEWEAR", 1243, 1451}})},
       "COMPANY  J & J SAFETY  EYEWEAR\n"},
      {"an at sign",
       {line({{"ACME", 638, 757}, {"@", 764, 792}, {"SITE", 828, 918}})},
       "ACME @ SITE\n"},
      {"an em dash",
       {line({{"ACME", 638, 757}, {"\xE2\x80\x94", 771, 813}, {"WEST", 825, 946}})},
       "ACME \xE2\x80\x94 WEST\n"},
      {"a mark without ink is a speck however close its words are",
       {line({{"COMPANY", 238, 449},
              {"NORTHWIND", 641, 897},
              {"LOGISTICS", 914, 1134},
              {"|", 1189, 1222, false},
              {"EYEWEAR", 1243, 1451}})},
       "COMPANY  NORTHWIND LOGISTICS  EYEWEAR\n"},
      {"a speck before the first cell is dropped",
       {line({{".", 0, 3}, {"MEDIUM", 100, 160}})},
       "MEDIUM\n"},
      {"a mark between words a blank apart stays",
       {line({{"N95", 0, 30}, {"-", 35, 40}, {"COMPANION", 45, 135}})},
       "N95 - COMPANION\n"},
      {"a mark in a word stays", {line({{"MASK.", 0, 50}, {"<99%", 200, 240}})}, "MASK.  <99%\n"},
      {"a rule of marks is no speck", {line({{"-----", 0, 50}})}, "-----\n"},
      {"letters of any script are no speck; a dash is",
       {line({{"M\xC3\xBCller", 0, 60}, {"\xE2\x80\x94", 200, 210}})},
       "M\xC3\xBCller\n"},
      {"a line of specks goes, its paragraph break with the next line",
       {line({{"ID", 0, 20}}), line({{".", 0, 3}, {"|", 200, 203}}, true), line({{"NAME", 0, 40}})},
       "ID\n\nNAME\n"},
      {"a paragraph opens with an empty line, but not the text",
       {line({{"FIT", 0, 30}}, true), line({{"TEST", 0, 40}}), line({{"MODEL", 0, 50}}, true)},
       "FIT\nTEST\n\nMODEL\n"},
      {"no lines", {}, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(lay_out_ocr_lines(c.lines), c.text) << c.what;
}

// Words ten pixels a character wide and ten high, with word spaces of 12 pixels, as in a
// monospaced face: a mark a word space from its neighbours has 13 pixels of blank a side,
// which fixed counts of widths took for a cell gap. The mark is judged by its ink and by the
// page's own word space instead.
TEST(OcrLayout, MarksJudgedByTheirInkAndThePagesWordSpace) {
  // The box has a height here, but no ink measurements are set. One case passes such a word as the
  // mark, to show that the same blanks give another answer when the ink is not known.
  auto word = [](const char* text, int left, int right) {
    return OcrWord{.text = text, .left = left, .right = right, .top = 0, .bottom = 10};
  };
  // Ink_left and ink_top are not set, and marked() later moves the box without moving the ink. The
  // ink figures in these cases therefore stand for a size, not for a place on the line.
  auto mark = [](const char* text, int left, int right, int ink_width, int ink_height) {
    return OcrWord{.text = text,
                   .left = left,
                   .right = right,
                   .top = 0,
                   .bottom = 10,
                   .ink_right = ink_width,
                   .ink_bottom = ink_height};
  };
  // Added below each marked line. Its 12 pixel gap is one more ordinary word space for the page,
  // so the word space does not have to be learnt from the line with the mark alone.
  const OcrLine second{{word("HALF", 0, 40), word("FACE", 52, 92)}};
  // RESPIRATOR, a cell gap, 3M 6000 <mark> 2091, a cell gap, OSHA FAST; `before` and `after`
  // the blanks beside the mark.
  auto marked = [&](OcrWord m, int before, int after) {
    // 202 is the right edge of "6000". The width must be taken before m.left is overwritten. For a
    // 10 pixel "&" with 13 pixels on both sides, the mark covers 215 to 225 and 2091 starts at
    // 238; OSHA follows 30 pixels after that word, a cell gap, and FAST 12 pixels after OSHA, a
    // word space.
    const int left = 202 + before, width = m.right - m.left;
    m.left = left;
    m.right = left + width;
    const int next = m.right + after;
    return std::vector<OcrLine>{
        {{word("RESPIRATOR", 0, 100), word("3M", 130, 150), word("6000", 162, 202), m,
          word("2091", next, next + 40), word("OSHA", next + 70, next + 110),
          word("FAST", next + 122, next + 162)}},
        second};
  };
  struct Case {
    const char* what;
    std::vector<OcrLine> lines;
    const char* text;
  };
  // Read the cases in pairs that differ in one thing. With 13 pixels on both sides, ink of 10 by
  // 10 keeps a mark and ink of 2 by 2 drops it. With 60 before and 12 after, a "<" with ink 8 high
  // stays and opens the next cell, while a dash with ink 2 high goes. A "|" 10 high still goes
  // when both blanks are 40. Where a mark is dropped, its two neighbours end up in separate cells.
  const Case kCases[] = {
      {"a letter-sized mark between two word spaces stays",
       marked(mark("&", 0, 10, 10, 10), 13, 13),
       "RESPIRATOR  3M 6000 & 2091  OSHA FAST\nHALF FACE\n"},
      {"so does one of another height and length", marked(mark("+", 0, 8, 8, 7), 14, 14),
       "RESPIRATOR  3M 6000 + 2091  OSHA FAST\nHALF FACE\n"},
      {"a dash too", marked(mark("-", 0, 5, 5, 2), 14, 14),
       "RESPIRATOR  3M 6000 - 2091  OSHA FAST\nHALF FACE\n"},
      {"a speck's ink there is dust", marked(mark(".", 0, 3, 2, 2), 13, 13),
       "RESPIRATOR  3M 6000  2091  OSHA FAST\nHALF FACE\n"},
      {"a mark whose ink is not known is judged by widths alone", marked(word("&", 0, 10), 13, 13),
       "RESPIRATOR  3M 6000  2091  OSHA FAST\nHALF FACE\n"},
      {"a tall mark with a wide blank before it stays", marked(mark("<", 0, 8, 8, 8), 60, 12),
       "RESPIRATOR  3M 6000  < 2091  OSHA FAST\nHALF FACE\n"},
      {"a dash with a wide blank on one side goes", marked(mark("-", 0, 5, 5, 2), 60, 12),
       "RESPIRATOR  3M 6000  2091  OSHA FAST\nHALF FACE\n"},
      {"a tall mark with a cell gap on both sides goes", marked(mark("|", 0, 2, 2, 10), 40, 40),
       "RESPIRATOR  3M 6000  2091  OSHA FAST\nHALF FACE\n"},
      {"a run of marks with a speck's ink is no rule",
       marked(mark("\xE2\x80\x94_\xE2\x80\x94_", 0, 40, 3, 3), 13, 13),
       "RESPIRATOR  3M 6000  2091  OSHA FAST\nHALF FACE\n"},
      {"nor is one without ink",
       marked(OcrWord{.text = "-_-_", .left = 0, .right = 40, .has_ink = false}, 13, 13),
       "RESPIRATOR  3M 6000  2091  OSHA FAST\nHALF FACE\n"},
      {"a mark beside blanks wider than the word space is no mark of the text",
       marked(mark("=", 0, 8, 8, 3), 19, 13), "RESPIRATOR  3M 6000  2091  OSHA FAST\nHALF FACE\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(lay_out_ocr_lines(c.lines), c.text) << c.what;
}

// A word space of one character width and more does not make words of one cell two cells; a
// wider blank still parts cells.
TEST(OcrLayout, CellGapsWidenWithAWideWordSpace) {
  auto word = [](const char* text, int left, int right) { return OcrWord{text, left, right}; };
  // The word spaces are 22 pixels on all three lines, just over the 20 that two character widths
  // would allow, so a fixed limit would split NORMAL BREATHING into two cells. The blanks that
  // must still part cells are 78, 98 and 38 pixels; the last shows that the limit may not rise
  // much beyond the word space.
  const std::vector<OcrLine> lines = {
      {{word("NORMAL", 0, 60), word("BREATHING", 82, 172), word("60", 250, 270)}},
      {{word("DEEP", 0, 40), word("BREATHING", 62, 152), word("60", 250, 270)}},
      {{word("HALF", 0, 40), word("FACE", 62, 102), word("M/L", 140, 170)}}};
  EXPECT_EQ(lay_out_ocr_lines(lines), "NORMAL BREATHING  60\nDEEP BREATHING  60\nHALF FACE  M/L\n");
}

// In a monospaced face a hyphen has blank columns on both sides: words of one, not three.
TEST(OcrLayout, AHyphenNarrowlyApartJoinsItsWords) {
  auto word = [](const char* text, int left, int right) {
    return OcrWord{.text = text, .left = left, .right = right, .top = 0, .bottom = 10};
  };
  // The ink is as wide as the box but only 2 pixels high against letters of 10, which is the shape
  // of a dash. The argument places the left edge, so the blank before it is that minus the end of
  // the previous word.
  auto hyphen = [](int left) {
    return OcrWord{.text = "-",
                   .left = left,
                   .right = left + 6,
                   .top = 0,
                   .bottom = 10,
                   .ink_right = 6,
                   .ink_bottom = 2};
  };
  // Laid out below each case to give the page a word space of 12 pixels and cell gaps of 108.
  // Without it a line of two or three words would have little to tell a narrow gap from an
  // ordinary one.
  const OcrLine spaces{{word("TEST", 0, 40), word("TIME", 52, 92), word("HALF", 200, 240),
                        word("FACE", 252, 292), word("NO", 400, 420), word("GAP", 432, 462)}};
  struct Case {
    const char* what;
    OcrLine line;
    const char* text;
  };
  // Against a word space of 12: a hyphen at 33 has 3 pixels on both sides and joins, "-COMPANION"
  // at 38 is 8 pixels away and joins, and a hyphen at 42 has 12 on both sides and stays apart.
  // Nearness alone is not enough: SITE and 1 are 3 pixels apart but hold no hyphen, the smear is
  // 16 pixels wide, and the dash at 30 starts before OVER ends at 40.
  const Case kCases[] = {
      {"a hyphen word between",
       {{word("N95", 0, 30), hyphen(33), word("COMPANION", 42, 132)}},
       "N95-COMPANION\n"},
      {"a hyphen at a word's start",
       {{word("N95", 0, 30), word("-COMPANION", 33, 132)}},
       "N95-COMPANION\n"},
      {"a monospaced hyphen, two thirds of a word space from its word",
       {{word("N95", 0, 30), word("-COMPANION", 38, 132)}},
       "N95-COMPANION\n"},
      {"a hyphen a word space apart stays apart",
       {{word("N95", 0, 30), hyphen(42), word("COMPANION", 60, 150)}},
       "N95 - COMPANION\n"},
      {"letters narrowly apart stay words", {{word("SITE", 0, 40), word("1", 43, 53)}}, "SITE 1\n"},
      {"a lone dash close to words far apart (a smear in a cell gap) joins neither",
       {{word("120", 0, 30), OcrWord{.text = "-", .left = 33, .right = 49, .top = 0, .bottom = 10,
                                     .ink_right = 16, .ink_bottom = 2},
         word("426", 54, 84)}},
       "120 - 426\n"},
      {"a dash boxed inside the word before it (that word's box drawn over a smear) joins neither",
       {{word("OVER", 0, 40), hyphen(30), word("60", 44, 64)}},
       "OVER - 60\n"},
  };
  // The second line's text is part of each expectation, so a rule that joins or drops something in
  // the case's line must leave ordinary words and cells below it as they were.
  for (const auto& c : kCases)
    EXPECT_EQ(lay_out_ocr_lines({c.line, spaces}),
              std::string(c.text) + "TEST TIME  HALF FACE  NO GAP\n")
        << c.what;
}

// A word read again alone replaces the line's reading only where the line misread marks or
// letters, never where it read digits, and never by more marks or a letter turned digit.
TEST(OcrReread, AReadingAloneReplacesOnlyWhatTheLineMayHaveMisread) {
  struct Case {
    const char* first;
    const char* again;
    bool replaces;
  };
  // The order matters: `first` is the reading within the line, `again` the reading of the word
  // alone. The same kind of change can go either way by its direction and place. "MIL" may become
  // "M/L", yet "S/N" may not become "SIN" and "LI" may not become "L|". More characters are
  // accepted when they are digits, as "7s" to "175", but "S" to "SS" is refused. A false here
  // means that the line's reading is kept.
  const Case kCases[] = {
      {"Vf", "Y", true},       // a lone pass mark read as two letters in the line
      {"\\'/", "Y", true},     // a letter read as strokes
      {"7s", "175", true},     // a number that lost a digit
      {"V4", "Y", true},       // a letter read as a letter and a digit
      {"W", "Y", true},        // a lone letter for another: the line's context misled it
      {"aot", "44", true},     // a number cell read as letters
      {"MIL", "M/L", true},    // the slash the line read as a letter
      {"1", "{", false},       // a digit never becomes a mark
      {"41", "AL", false},     // nor letters
      {"S", "SS", false},      // no more letters than the first had characters
      {"S/N", "SIN", false},   // an inner mark stays
      {"LI", "L|", false},     // a letter never becomes a mark
      {"NAME", "NAME.", false},
      {"Z94.4", "294.4", false},  // nor a digit, inside a word
      {"__", "CT", false},     // a smear's strokes are no letters
      {"-\u2014", "Mr", false},
      {"WEI", "WEL", false},   // a word's letters are not swapped for others
      {"LI", "Lh", false},
      {"N95", "NOS", false},   // nor a digit for a letter
      {"CO.", "co.", false},   // nor their case
      {"wu", "WU", false},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(may_replace(c.first, c.again), c.replaces) << c.first << " -> " << c.again;
}

TEST(OcrLayout, MarksWithoutInkLeaveAWord) {
  // Letters ten pixels high; a dot at `left` with its ink three pixels square on the baseline,
  // `blank` blank columns after the ink before it.
  auto dot = [](int left, int blank) {
    // The box is one pixel wider than the ink. `blank` is passed by hand and has to agree with
    // `left`: the letters before the dot end at 21, so a dot at 24 has 3 blank columns, one at 21
    // has none and one at 32 has 11.
    return OcrSymbol{.text = ".",
                     .left = left,
                     .right = left + 4,
                     .top = 7,
                     .bottom = 10,
                     .ink_left = left,
                     .ink_top = 7,
                     .ink_right = left + 3,
                     .ink_bottom = 10,
                     .blank_before = blank};
  };
  // Touches the letter before it, like the full stop that stays, but its ink is 8 by 10, nearly a
  // whole letter. Only the size of the ink can therefore be what removes it.
  auto tall_dot = [](int left) {
    return OcrSymbol{.text = ".",
                     .left = left,
                     .right = left + 8,
                     .top = 0,
                     .bottom = 10,
                     .ink_left = left,
                     .ink_top = 0,
                     .ink_right = left + 8,
                     .ink_bottom = 10,
                     .blank_before = 0};
  };
  auto letter = [](const char* text, int left) {
    return OcrSymbol{.text = text, .left = left, .right = left + 10, .top = 0, .bottom = 10};
  };
  // This and word_and place their two characters at the same spots, so a different answer for the
  // same dot can come only from digits against letters: dot(24, 3) leaves "60" after a number but
  // "RP." after a word.
  auto number_and = [&](OcrSymbol mark) {
    return std::vector<OcrSymbol>{letter("6", 0), letter("0", 11), mark};
  };
  auto word_and = [&](OcrSymbol mark) {
    return std::vector<OcrSymbol>{letter("R", 0), letter("P", 11), mark};
  };
  struct Case {
    const char* what;
    std::vector<OcrSymbol> symbols;
    const char* text;
    int left, right;
  };
  // Left and right are the box of what is kept. When the dot at 24 to 28 is dropped from "60" the
  // word ends at 21, and when it stays after "RP" the word ends at 28. The first two cases remove
  // marks that lie inside a letter's box, while "A.)" keeps such a mark because another mark in
  // the same run has a place of its own.
  const Case kCases[] = {
      {"a full stop inside the last letter's box",
       {{"M", 0, 10}, {"A", 11, 20}, {"S", 21, 30}, {"K", 31, 40}, {".", 39, 40}},
       "MASK",
       0,
       40},
      {"marks inside the first letter's box",
       {{"~", 0, 1}, {"=", 0, 1}, {"P", 0, 10}, {"R", 11, 20}},
       "PR",
       0,
       20},
      {"a full stop with ink of its own stays", {{"C", 0, 10}, {".", 12, 15}}, "C.", 0, 15},
      {"a dot without ink beside a narrow digit",
       {{"1", 100, 108}, {".", 110, 117, false}},
       "1",
       100,
       108},
      {"marks without ink before a word",
       {{"~", 0, 8, false}, {"=", 8, 20, false}, {"P", 22, 32}},
       "P",
       22,
       32},
      {"so does a leading mark", {{".", 0, 3}, {"5", 5, 15}}, ".5", 0, 15},
      {"one inkless mark keeps the others",
       {{"A", 0, 10}, {".", 5, 6}, {")", 12, 15}},
       "A.)",
       0,
       15},
      {"marks within a word stay", {{"C", 0, 10}, {"-", 3, 6}, {"8", 11, 20}}, "C-8", 0, 20},
      {"marks alone stay for the line to judge", {{"=", 0, 10}}, "=", 0, 10},
      {"a dot blank columns after a number is dust", number_and(dot(24, 3)), "60", 0, 21},
      {"a full stop touching a number stays", number_and(dot(21, 0)), "60.", 0, 25},
      {"a full stop after a word stays", word_and(dot(24, 3)), "RP.", 0, 28},
      {"a dot more than a letter's width after a word is dust", word_and(dot(32, 11)), "RP", 0, 21},
      {"so is a dot whose ink is a letter's", word_and(tall_dot(21)), "RP", 0, 21},
      {"a mark with ink of its own inside a letter boxed over the word",
       {letter("9", 0), OcrSymbol{.text = "9", .left = 0, .right = 30, .top = 0, .bottom = 10},
        OcrSymbol{.text = "%", .left = 20, .right = 30, .top = 0, .bottom = 10, .ink_left = 21,
                  .ink_top = 0, .ink_right = 30, .ink_bottom = 10, .blank_before = 1}},
       "99%",
       0,
       30},
      {"no symbols", {}, "", 0, 0},
  };
  for (const auto& c : kCases) {
    // The box is checked beside the text because the line layout measures its gaps from these
    // edges: a dropped mark that still stretched the word would make the blank after it look too
    // narrow.
    OcrWord w = word_of_symbols(c.symbols);
    EXPECT_EQ(w.text, c.text) << c.what;
    EXPECT_EQ(w.left, c.left) << c.what;
    EXPECT_EQ(w.right, c.right) << c.what;
  }
}

TEST(OcrWordOfSymbols, LettersDrawnAsTheirCapitalsReadByHeight) {
  // All the symbols stand on the same bottom edge, 30, so `top` alone sets the height: 0 gives 30
  // pixels, 1 gives 29 and 9 gives 21.
  auto symbol = [](const char* text, int left, int top) {
    return OcrSymbol{.text = text, .left = left, .right = left + 10, .top = top, .bottom = 30};
  };
  struct Case {
    const char* what;
    std::vector<OcrSymbol> symbols;
    const char* text;
  };
  // Beside an N of 30 pixels, an o of 29 becomes O and one of 21 stays. Height is not enough by
  // itself. In "Not" the o is as tall as the N, but the t shows that the word is in lower case; an
  // e is left alone because its capital has another shape; and without a capital letter in the
  // word there is no height to compare with, even if a digit stands there.
  const Case kCases[] = {
      {"an o as tall as the capitals", {symbol("N", 0, 0), symbol("o", 11, 1)}, "NO"},
      {"an o of a lower-case height", {symbol("N", 0, 0), symbol("o", 11, 9)}, "No"},
      {"several", {symbol("S", 0, 0), symbol("o", 11, 0), symbol("x", 22, 1)}, "SOX"},
      {"a word in lower case", {symbol("N", 0, 0), symbol("o", 11, 0), symbol("t", 22, 0)}, "Not"},
      {"a letter whose capital differs", {symbol("N", 0, 0), symbol("e", 11, 0)}, "Ne"},
      {"no capital to compare with", {symbol("o", 0, 0), symbol("x", 11, 0)}, "ox"},
      {"digits are no capitals", {symbol("1", 0, 0), symbol("o", 11, 0)}, "1o"},
  };
  for (const auto& c : kCases) EXPECT_EQ(word_of_symbols(c.symbols).text, c.text) << c.what;
}

TEST(OcrWordOfSymbols, ABarWhoseInkLeansIsASlash) {
  // The box and the ink's edges are the same for every lean, so the lean alone decides between the
  // two readings. The bar is also the word's only symbol and has no neighbours to be judged by.
  auto bar = [](double lean) {
    OcrSymbol s{.text = "|", .left = 0, .right = 10, .top = 0, .bottom = 30};
    s.ink_left = 2, s.ink_right = 9, s.ink_top = 0, s.ink_bottom = 30, s.ink_lean = lean;
    return s;
  };
  // Using kSlashLean itself as a case pins the limit as inclusive: a lean equal to it already
  // reads as a slash. The sign counts too, since -0.12 stays a bar.
  struct Case {
    double lean;
    const char* text;
  };
  // A slash read as a bar leans about 0.12; an upright bar not at all; a backslash the other way.
  for (const Case& c :
       {Case{0.12, "/"}, Case{kSlashLean, "/"}, Case{0.0, "|"}, Case{0.03, "|"}, Case{-0.12, "|"}})
    EXPECT_EQ(word_of_symbols({bar(c.lean)}).text, c.text) << c.lean;
}

TEST(OcrWordOfSymbols, AWordPartsWhereInklessMarksStandOverALettersBlank) {
  auto sym = [](const char* text, int left, int right, bool ink = true) {
    return OcrSymbol{.text = text, .left = left, .right = right, .has_ink = ink};
  };
  // Letters 20 pixels wide with 4 between them. The blank that parts a word is measured against
  // this letter width, from the 0's right edge at 44.
  const std::vector<OcrSymbol> digits_60 = {sym("6", 0, 20), sym("0", 24, 44)};
  // Puts the marks after "60" and then the digits 1, 8 and 5, the first of them starting at
  // `after`. Each digit is 20 wide and the next starts 24 further on, so `after` = 110 gives 110
  // to 130, 134 to 154 and 158 to 178.
  auto with = [&](std::vector<OcrSymbol> middle, int after) {
    std::vector<OcrSymbol> s = digits_60;
    s.insert(s.end(), middle.begin(), middle.end());
    const char* const kDigits[] = {"1", "8", "5"};
    for (int d = 0; d < 3; ++d) s.push_back(sym(kDigits[d], after + 24 * d, after + 24 * d + 20));
    return s;
  };
  struct Case {
    const char* what;
    std::vector<OcrSymbol> symbols;
    std::vector<std::string> words;
  };
  // From 44 to 110 there are 66 pixels, more than a letter, so inkless marks there are thrown away
  // and the word parts. With the slash the blank is only 16 pixels, less than a letter, and both
  // the word and the mark stay. One inked mark in the run keeps the whole run, which is why
  // "60--185" still has both dashes. A mark at the end leaves no empty second word.
  const Case kCases[] = {
      {"a blank of a cell gap read as a dash",
       with({sym("-", 50, 100, false)}, 110),
       {"60", "185"}},
      {"two inkless marks",
       with({sym("-", 50, 70, false), sym("-", 72, 100, false)}, 110),
       {"60", "185"}},
      {"a dash with ink", with({sym("-", 50, 100)}, 110), {"60-185"}},
      {"one of the marks has ink",
       with({sym("-", 50, 70, false), sym("-", 72, 100)}, 110),
       {"60--185"}},
      {"an inkless mark over less than a letter's blank",
       with({sym("/", 46, 56, false)}, 60),
       {"60/185"}},
      {"inkless marks at the word's end", {sym("6", 0, 20), sym(".", 60, 64, false)}, {"6"}},
      {"no symbols", {}, {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> got;
    for (const auto& w : words_of_symbols(c.symbols)) got.push_back(w.text);
    EXPECT_EQ(got, c.words) << c.what;
  }
}

// Boxes of ink on a page whose letters are 30 pixels high.
TEST(OcrDust, OnlyASmallRoundBlobFarFromOtherInkIsDust) {
  // Takes a width and a height but builds an InkBox from edges: box(66, 25, 5, 5) covers 66 to 71
  // across and 25 to 30 down, standing on the letters' bottom line.
  auto box = [](int left, int top, int width, int height) {
    return InkBox{left, top, left + width, top + height};
  };
  // Two words of letters 30 high, 60 pixels apart: "60" and "200".
  const std::vector<InkBox> words = {box(0, 0, 18, 30), box(20, 0, 18, 30), box(100, 0, 18, 30),
                                     box(120, 0, 18, 30), box(140, 0, 18, 30)};
  struct Case {
    const char* what;
    InkBox blob;
    bool dust;
  };
  // Half a letter's height is 15 pixels. The first word ends at 38 and the second starts at 100,
  // so a dot at 66 has 28 and 29 pixels on its sides and is dust, while one at 52 is 14 from the
  // word and is kept. The dash at 62 is far enough from both words, but at 14 by 4 it is not
  // round, and the blot's 15 by 15 is too big.
  const Case kCases[] = {
      {"a dot in the gap between two cells", box(66, 25, 5, 5), true},
      {"a full stop after a word", box(41, 25, 5, 5), false},
      {"a dot just within half a letter's height of a word", box(52, 25, 5, 5), false},
      {"a dash in the gap", box(62, 14, 14, 4), false},
      {"a blot as big as half a letter", box(62, 10, 15, 15), false},
      {"a dot above the words, far from them", box(66, -40, 4, 4), true},
  };
  for (const auto& c : kCases) {
    std::vector<InkBox> blobs = words;
    blobs.push_back(c.blob);
    const std::vector<InkBox> dust = lone_dust(blobs);
    // Has to stop the test on a mismatch, because dust[0] is read next. A count of one together
    // with the matching left edge shows that the blob was taken and none of the letters.
    ASSERT_EQ(dust.size(), c.dust ? 1u : 0u) << c.what;
    if (c.dust) {
      EXPECT_EQ(dust[0].left, c.blob.left) << c.what;
    }
  }
  // A colon's dots stand near each other and its digits; a page of dots alone has no letters.
  std::vector<InkBox> colon = words;
  // The dots cover 45 to 50, only 7 pixels from the digit that ends at 38, and 9 pixels of blank
  // lie between them.
  colon.push_back(box(45, 8, 5, 5));
  colon.push_back(box(45, 22, 5, 5));
  EXPECT_TRUE(lone_dust(colon).empty());
  // Monospaced initials (J.B.) set a stop mid-cell, over half a letter's height from the letters
  // on either side; the same dot after a value with no letter after it is dust.
  const InkBox stop = box(35, 25, 5, 5);
  // The stop covers 35 to 40, which is 17 pixels after the first letter here and in the next
  // check. What changes is the letter after it: at 55 it is 15 pixels away and the stop is kept,
  // at 110 it is 70 pixels away and the stop is dust. The dot at 85 is kept too, 12 pixels after
  // the letter that ends at 73.
  EXPECT_TRUE(lone_dust({box(0, 0, 18, 30), stop, box(55, 0, 18, 30), box(85, 25, 5, 5)}).empty());
  ASSERT_EQ(lone_dust({box(0, 0, 18, 30), stop, box(110, 0, 18, 30)}).size(), 1u);
  EXPECT_EQ(lone_dust({box(0, 0, 18, 30), stop, box(110, 0, 18, 30)})[0].left, stop.left);
  EXPECT_TRUE(lone_dust({box(0, 0, 4, 4), box(100, 100, 4, 4)}).empty());
  EXPECT_TRUE(lone_dust({}).empty());
}

// Gives each test a folder, a PDFium handle and an engine that is already built. A failed ASSERT
// in SetUp keeps the test body from running, so the tests use the handle and the engine without
// checking them again.
class PageOcr : public testing::Test {
 protected:
  void SetUp() override {
    auto loaded = load_pdfium();
    ASSERT_TRUE(std::holds_alternative<PdfiumHandle>(loaded));
    lib_ = std::move(std::get<PdfiumHandle>(loaded));
    // Builds the shared engine before any test captures stderr. Its set-up lines are printed on
    // first use, and without this they would land in the output that a test compares word for
    // word.
    ASSERT_TRUE(std::holds_alternative<OcrEngine*>(ocr_engine_cell().get()));
  }
  // A function that returns a value cannot use ASSERT, so a failed open is first recorded by
  // EXPECT, and then std::get throws and ends the test. The document borrows *lib_ and must be
  // gone before the fixture is.
  std::unique_ptr<PdfiumDocument> open(const std::string& p) {
    auto opened = PdfiumDocument::open(*lib_, p);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<PdfiumDocument>>(opened));
    return std::move(std::get<std::unique_ptr<PdfiumDocument>>(opened));
  }
  test::TempDir dir_;
  // Declared last: documents opened in a test are gone before the library.
  PdfiumHandle lib_;
};

TEST_F(PageOcr, OnlyPagesWithTextAreJoined) {
  // The blank page comes first on purpose: a join that put a separator after every page would then
  // leave a newline at the start of the text.
  FixturePage blank;
  blank.kind = FixturePage::Kind::Blank;
  FixturePage report;
  report.record = fixtures::sample_record();
  report.render = fixtures::ReportRender::Outlines;
  std::string p = dir_.file("blank-then-report.pdf");
  ASSERT_TRUE(fixtures::write_pdf(p, {blank, report}));
  auto doc = open(p);
  // Starts as a failure, so a result that was never assigned shows up as "not run" instead of
  // passing for an empty text.
  Outcome<std::string> got = Outcome<std::string>::failure("not run");
  std::string err = captured([&] { got = ocr_pdf_pages(p, *doc); });
  // Both pages are counted and announced although only one gives text: a blank page is still
  // processed, it just adds nothing to the result.
  EXPECT_EQ(err, "OCR: Processing 2 page(s) from " + p +
                     "\nOCR: Processing page 1/2\nOCR: Processing page 2/2\n");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_NE(got.value().front(), '\n');
  EXPECT_EQ(test::field(got.value(), test::kIdNumber), "12345");
}

TEST_F(PageOcr, HugePageIsScaledDownNotRefused) {
  FixturePage caption;
  caption.kind = FixturePage::Kind::Caption;
  caption.caption = fixtures::kCaptionText;
  FixturePage huge;
  huge.kind = FixturePage::Kind::Blank;
  huge.width_pt = huge.height_pt = 5000;  // 20833 pixels a side at 300 dpi
  std::string p = dir_.file("huge.pdf");
  ASSERT_TRUE(fixtures::write_pdf(p, {caption, huge}));
  auto doc = open(p);
  Outcome<std::string> got = Outcome<std::string>::failure("not run");
  // The progress lines are captured only to keep them out of the test's output; what they say is
  // checked elsewhere.
  captured([&] { got = ocr_pdf_pages(p, *doc); });
  ASSERT_TRUE(got.ok()) << got.error();
  // The caption on the first page must survive. A huge page that failed would fail the whole
  // result, so the text shows that the second page was scaled and went through with no text of its
  // own.
  EXPECT_NE(got.value().find("ATTACHMENT PAGE THREE"), std::string::npos) << got.value();
}

TEST(PagePixels, OrdinaryPagesKeepTheirResolutionHugeOnesShrinkInProportion) {
  // Pixels for each point, as a PDF point is 1/72 inch. As a float it falls slightly short of
  // 300/72, which is why 792 points are expected to give 3299 pixels and not 3300: fractions are
  // cut off, not rounded. A4's height shows the same, 841.89 points being about 3507.9 pixels and
  // expected as 3507.
  constexpr float k300 = 300.0f / 72.0f;
  struct Case {
    const char* what;
    float width, height, factor;
    int32_t want_width, want_height;  // 0: only the cap and the proportions are checked
  } cases[] = {
      {"US Letter at 300 dpi", 612, 792, k300, 2550, 3299},
      {"A4 at 300 dpi", 595.276f, 841.89f, k300, 2480, 3507},
      {"A3 at 300 dpi", 841.89f, 1190.55f, k300, 3507, 4960},
      {"a page view at twice", 612, 792, 2.0f, 1224, 1584},
      {"a 2083 pt square at 300 dpi", 2083, 2083, k300, 0, 0},
      {"a page of /UserUnit 3 at 300 dpi", 1836, 2376, k300, 0, 0},
  };
  for (const auto& c : cases) {
    auto [w, h] = capped_page_pixels(c.width, c.height, c.factor);
    // A wanted width of 0 marks a page over the cap. Its exact size hangs on kMaxPagePixels, so
    // the checks after this branch test the rule instead of fixed numbers. The 2083 point square
    // would be about 8679 pixels a side without the cap.
    if (c.want_width != 0) {
      EXPECT_EQ(w, c.want_width) << c.what;
      EXPECT_EQ(h, c.want_height) << c.what;
      continue;
    }
    // Multiplied in 64 bits, so that a result far above the cap cannot wrap round and look small.
    EXPECT_LE(int64_t{w} * h, kMaxPagePixels) << c.what;
    // The lower bound keeps the shrinking from going too far: at least 98 hundredths of the cap
    // must be used, or the page would lose resolution for nothing.
    EXPECT_GT(int64_t{w} * h, kMaxPagePixels / 100 * 98) << c.what;
    EXPECT_NEAR(double(w) / h, double(c.width) / c.height, 0.01) << c.what;
  }
  // A page without width stays at 0 pixels and is not raised to 1, while its height is worked out
  // as usual. Callers can therefore get a zero side back.
  EXPECT_EQ(capped_page_pixels(0, 792, k300), std::make_pair(0, 3299));
}

// How many threads the process has now.
int thread_count() {
  // Linux lists the count in this file as "Threads:", a tab and the number. The prefix is 8
  // characters long, and std::stoi skips the tab. The answer is -1 when the file cannot be read or
  // has no such line.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// OpenMP would leave a team of recognition threads behind each thread that recognises.
TEST_F(PageOcr, RecognisesOnTheCallingThreadAloneWhicheverThreadCalls) {
  FixturePage caption;
  caption.kind = FixturePage::Kind::Caption;
  caption.caption = fixtures::kCaptionText;
  std::string p = dir_.file("caption.pdf");
  ASSERT_TRUE(fixtures::write_pdf(p, {caption}));
  auto doc = open(p);
  // A team belongs to the thread that started it, so one call on one thread would not show whether
  // threads pile up. Each round uses a new thread, and the next starts only after the join, so one
  // thread at a time uses the document.
  for (int worker = 0; worker < 3; ++worker) {
    int before = 0, after = 0;
    Outcome<std::string> got = Outcome<std::string>::failure("not run");
    std::thread other([&] {
      // Both counts are taken inside the worker, so the worker itself is in both and cancels out.
      // Counting after the join would be too late, since a team could have ended with its thread.
      before = thread_count();
      captured([&] { got = ocr_pdf_pages(p, *doc); });
      after = thread_count();  // while this thread lives, a team of its own would too
    });
    // The join must come before got, before and after are read here: it ends the worker's writes
    // and makes them visible to this thread.
    other.join();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_NE(got.value().find(fixtures::kCaptionText), std::string::npos) << got.value();
    EXPECT_EQ(after, before) << "worker " << worker;
  }
}

TEST_F(PageOcr, EmptyImageIsRefused) {
  auto* engine = std::get<OcrEngine*>(ocr_engine_cell().get());
  // No pixels and a size of 0 by 0. The refusal must come back as an error that names the image
  // source, the step before any recognition, and not as an empty text, which would look like a
  // blank page.
  auto got = recognise_rgb(*engine, nullptr, 0, 0);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("Failed to create OCR image source: ", 0), 0u);
}

}  // namespace
}  // namespace sealbook::pdf_reader
