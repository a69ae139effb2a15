// ocr_layout.cpp lays a page's recognised words out as text, on their boxes and measured ink.
#include "engine/ocr_layout.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "util/text.h"

namespace sealbook::pdf_reader {

namespace {

// A speck is short and holds no letter or digit; a longer run of marks is a rule or a fill.
constexpr size_t kSpeckMaxCodePoints = 3;

}  // namespace

size_t code_points(std::string_view word) {
  size_t n = 0;
  for (size_t pos = 0; pos < word.size(); ++n) text::decode_utf8(word, pos);
  return n;
}

// Whether `word` holds no letter or digit (a speck, a rule or a fill).
bool is_marks(std::string_view word) {
  for (size_t pos = 0; pos < word.size();) {
    if (u_isalnum(static_cast<UChar32>(text::decode_utf8(word, pos)))) return false;
  }
  return !word.empty();
}

bool is_speck(std::string_view word) {
  return (word.empty() || is_marks(word)) && code_points(word) <= kSpeckMaxCodePoints;
}

bool is_ascii_number(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_mark_symbol(const OcrSymbol& s) {
  return !s.text.empty() && is_speck(s.text);
}

bool boxed_over_letters(const std::vector<OcrSymbol>& symbols, size_t i) {
  const OcrSymbol& s = symbols[i];
  if (is_speck(s.text)) return false;
  for (size_t j = 0; j < symbols.size(); ++j) {
    const OcrSymbol& o = symbols[j];
    if (j != i && !is_speck(o.text) && o.right > o.left && o.left >= s.left && o.right <= s.right)
      return true;
  }
  return false;
}

// The median of `values`; 0 for none.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

namespace {

// The first and the last character of `word` (empty for an empty word).
std::string_view first_char(std::string_view word) {
  size_t pos = 0;
  if (!word.empty()) text::decode_utf8(word, pos);
  return word.substr(0, pos);
}
std::string_view last_char(std::string_view word) {
  if (word.empty()) return word;
  return word.substr(text::code_point_start_before(word, word.size()));
}

// The line's average character width in pixels, from its words that are not specks (all of
// them when every word is one); at least one pixel.
double char_width(const std::vector<OcrWord>& words) {
  for (bool with_specks : {false, true}) {
    double width = 0, chars = 0;
    for (const auto& w : words) {
      if (!with_specks && is_speck(w.text)) continue;
      width += std::max(0, w.right - w.left);
      chars += static_cast<double>(code_points(w.text));
    }
    if (chars > 0 && width > 0) return std::max(1.0, width / chars);
  }
  return 1.0;
}

// Whether symbols[begin..end) are digits and nothing else.
bool is_number(const std::vector<OcrSymbol>& symbols, size_t begin, size_t end) {
  if (end == begin) return false;
  for (size_t i = begin; i < end; ++i) {
    if (!is_ascii_number(symbols[i].text)) return false;
  }
  return true;
}

// Whether the mark symbols[mark], after the word symbols[begin..trail), is a dot of dust there:
// a dot or comma whose ink lies below the line, or is as tall as a letter (a comma's tail
// aside), or that blank columns part from the word, more than a letter's width or, after a number,
// any (a full stop touches its word, or nearly).
bool dust_after_word(const std::vector<OcrSymbol>& symbols, size_t begin, size_t trail,
                     size_t mark) {
  const OcrSymbol& m = symbols[mark];
  if ((m.text != "." && m.text != ",") || !m.ink_measured() || trail == begin) return false;
  int height = 0;
  std::vector<double> bottoms, heights;
  for (size_t i = begin; i < trail; ++i) {
    height = std::max(height, symbols[i].bottom - symbols[i].top);
    bottoms.push_back(symbols[i].bottom);
    heights.push_back(symbols[i].bottom - symbols[i].top);
  }
  // The line of the word's letters, by the median: a letter's box can be far too tall.
  const double baseline = median(std::move(bottoms));
  const double letter_width = static_cast<double>(symbols[trail - 1].right - symbols[begin].left) /
                              static_cast<double>(trail - begin);
  // A full stop stands on the line, a comma (taller than wide) hangs from it: a dot below the
  // line is dust there.
  const bool comma = m.text == "," && m.ink_height() > m.ink_width();
  const double slack = kBaselineSlack * median(std::move(heights));
  if (height > 0 && (comma ? m.ink_top : m.ink_bottom) > baseline + slack) return true;
  // A comma reaches below the line: half a letter's height.
  if (height > 0 && m.ink_height() >= (comma ? kCommaSize : kSpeckSize) * height) return true;
  // Counted from the first mark: the next ones may stand close to it.
  const int blank = symbols[trail].blank_before;
  if (blank > letter_width) return true;
  return is_number(symbols, begin, trail) && blank > 0;
}

// The page's word space in character widths of each line: the median blank between two
// neighbouring words of letters below kWordSpaceMaxChars widths; 0 when too few are seen.
double word_space_chars(const std::vector<OcrLine>& lines) {
  std::vector<double> spaces;
  for (const auto& line : lines) {
    const double width = char_width(line.words);
    const OcrWord* last = nullptr;
    for (const auto& w : line.words) {
      if (w.text.empty()) continue;
      if (is_speck(w.text)) {
        last = nullptr;  // a blank across a mark is two blanks
        continue;
      }
      if (last != nullptr) {
        const double blank = (w.left - last->right) / width;
        if (blank > 0 && blank < kWordSpaceMaxChars) spaces.push_back(blank);
      }
      last = &w;
    }
  }
  return spaces.size() < kWordSpaceCount ? 0 : median(std::move(spaces));
}

// The median height of the line's words of letters; 0 when none has a known height.
double letter_height(const std::vector<OcrWord>& words) {
  std::vector<double> heights;
  for (const auto& w : words) {
    if (!w.text.empty() && !is_speck(w.text) && w.bottom > w.top)
      heights.push_back(w.bottom - w.top);
  }
  return median(std::move(heights));
}

// Whether `word` is one sign whose shape neither a smear nor a rule makes (< > & @ # + %).
bool is_drawn_sign(std::string_view word) {
  return word.size() == 1 && std::string_view("<>&@#+%").find(word[0]) != std::string_view::npos;
}

// The line as text, without its line feed: specks in cell gaps dropped, cells two blanks apart.
// `space_chars`: the page's word space in character widths (0: not known).
std::string lay_out_line(const std::vector<OcrWord>& words, double space_chars,
                         const OcrSteps& steps) {
  const double width = char_width(words);
  const double word_space = space_chars * width;
  const double cell_gap = std::max(kCellGapChars * width, kCellGapSpaces * word_space);
  const double mark_space =
      std::min(cell_gap, std::max(kMarkSpaceChars * width, kMarkSpaces * word_space));
  const double letters = letter_height(words);
  std::string out;
  std::optional<int> last_right;  // of the last word written
  std::optional<int> before_last_right;  // of the word written before it
  bool last_has_letters = false;         // the last word written holds a letter or digit
  bool last_overlaps = false;            // the last word's box began inside the one before it
  for (size_t i = 0; i < words.size(); ++i) {
    const OcrWord& w = words[i];
    if (w.text.empty()) continue;
    // A longer run of marks is a rule, unless its ink is a speck's.
    const bool speck_ink =
        !w.has_ink || (w.ink_measured() && letters > 0 &&
                       std::max(w.ink_width(), w.ink_height()) < kSpeckSize * letters);
    if (steps.speck_rules && (is_speck(w.text) || (is_marks(w.text) && speck_ink))) {
      // The span from word to word is no guide: a single-spaced mark makes it wider than a
      // cell gap. The blank beside the mark is, and the mark's own ink.
      size_t next = i + 1;
      while (next < words.size() && words[next].text.empty()) ++next;
      if (!w.has_ink || !last_right || next == words.size()) continue;
      const int before = w.left - *last_right, after = words[next].left - w.right;
      const bool ink_known = w.ink_measured() && letters > 0;
      const bool flat = 3 * w.ink_width() >= 5 * w.ink_height();  // a dot is round
      const bool speck =
          !ink_known || (!flat && std::max(w.ink_width(), w.ink_height()) < kSpeckSize * letters);
      const bool spaced_before = before <= mark_space, spaced_after = after <= mark_space;
      if (speck) {
        const bool in_cell_gap = before + after + kSpeckChars * width > cell_gap;
        if (in_cell_gap || !spaced_before || !spaced_after) continue;
      } else if (w.ink_height() >= kTallMark * letters) {
        // A drawn sign (the "<" of EFFICIENCY < 99% set far off) is no smear or rule, which is
        // a bar; a bar stays only beside a word.
        if (!spaced_before && !spaced_after && !is_drawn_sign(w.text)) continue;
      } else if (!spaced_before || !spaced_after) {
        continue;
      }
    }
    bool overlaps = false;
    if (last_right) {
      const int gap = w.left - *last_right;
      overlaps = gap < 0;
      // A hyphen with blank columns beside it (monospaced N95-COMPANION) may part the words
      // of one; a blank far narrower than a word space is no blank. A dash standing alone
      // joins only words that stand close: a smear in a cell gap, read as a dash, stands
      // close to the words either side of it, which stand far apart. Nor does a dash whose box
      // lies inside the word before it: the recogniser drew that word's box over the smear.
      bool close = !overlaps;
      if (close && is_marks(w.text)) {
        size_t next = i + 1;
        while (next < words.size() && words[next].text.empty()) ++next;
        close =
            next < words.size() && words[next].left - *last_right < kJoinSpanSpaces * word_space;
      } else if (close && !last_has_letters) {
        close = !last_overlaps && before_last_right &&
                w.left - *before_last_right < kJoinSpanSpaces * word_space;
      }
      const bool joined = steps.hyphen_joins && gap < kJoinSpaces * word_space && close &&
                          (last_char(out) == "-" || first_char(w.text) == "-");
      if (!joined) out += gap > cell_gap ? "  " : " ";
    }
    out += w.text;
    before_last_right = last_right;
    last_right = w.right;
    last_has_letters = !is_marks(w.text);
    last_overlaps = overlaps;
  }
  return out;
}

// Lower-case letters drawn as their capitals are, only smaller.
constexpr std::string_view kCaseByHeight = "cosuvwxz";

bool is_capital(std::string_view t) {
  return t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z';
}

// The word's letters that the recognizer read in lower case where the shape is the capital's
// and the box is as tall as the word's capitals ("No" for NO), in upper case. Only in a word
// whose other letters are all capitals.
std::vector<OcrSymbol> capitals_by_height(const std::vector<OcrSymbol>& symbols) {
  std::vector<double> heights;
  auto by_height = [](const OcrSymbol& s) {
    return s.text.size() == 1 && kCaseByHeight.find(s.text[0]) != std::string_view::npos;
  };
  for (const auto& s : symbols) {
    if (is_capital(s.text) && s.bottom > s.top) {
      heights.push_back(s.bottom - s.top);
    } else if (!by_height(s) && s.text.size() == 1 && s.text[0] >= 'a' && s.text[0] <= 'z') {
      return symbols;  // a word in lower case
    }
  }
  const double capital = median(std::move(heights));
  std::vector<OcrSymbol> out = symbols;
  if (capital <= 0) return out;
  for (auto& s : out) {
    if (by_height(s) && s.bottom - s.top >= kCapitalHeight * capital)
      s.text[0] = static_cast<char>(s.text[0] - 'a' + 'A');
  }
  return out;
}

}  // namespace

OcrWord word_of_symbols(const std::vector<OcrSymbol>& read, const OcrSteps& steps) {
  std::vector<OcrSymbol> symbols = steps.capitals_by_height ? capitals_by_height(read) : read;
  for (auto& s : symbols) {
    if (steps.leaning_bars && s.text == "|" && s.ink_lean >= kSlashLean) s.text = "/";
  }
  const size_t n = symbols.size();
  auto is_mark = [&](size_t i) { return is_mark_symbol(symbols[i]); };
  // Where the ink was measured, it says where the mark stands: its box may lie inside the letter.
  // A letter boxed over its neighbours says nothing of where a mark stands.
  auto no_own_ink = [&](size_t mark, size_t letter) {
    const OcrSymbol& m = symbols[mark];
    if (m.has_ink && m.ink_measured() && boxed_over_letters(symbols, letter)) return false;
    const int left = m.ink_measured() ? m.ink_left : m.left;
    const int right = m.ink_measured() ? m.ink_right : m.right;
    return !m.has_ink || (left >= symbols[letter].left && right <= symbols[letter].right);
  };
  size_t begin = 0, end = n;
  size_t lead = 0;
  while (lead < n && is_mark(lead)) ++lead;
  if (steps.edge_marks && lead < n) {  // marks alone are a speck, judged by their place in the line
    bool inkless = true;
    for (size_t i = 0; i < lead; ++i) inkless = inkless && no_own_ink(i, lead);
    if (inkless) begin = lead;
    size_t trail = n;
    while (trail > begin && is_mark(trail - 1)) --trail;
    bool droppable = true;
    for (size_t i = trail; i < n; ++i)
      droppable =
          droppable && (no_own_ink(i, trail - 1) || dust_after_word(symbols, begin, trail, i));
    if (droppable) end = trail;
  }
  OcrWord word;
  word.has_ink = false;
  bool letters = false, ink = false;
  for (size_t i = begin; i < end; ++i) {
    const OcrSymbol& s = symbols[i];
    word.left = i == begin ? s.left : std::min(word.left, s.left);
    word.right = i == begin ? s.right : std::max(word.right, s.right);
    word.text += s.text;
    word.has_ink = word.has_ink || s.has_ink;
    if (!is_mark(i) && s.bottom > s.top) {
      word.top = letters ? std::min(word.top, s.top) : s.top;
      word.bottom = letters ? std::max(word.bottom, s.bottom) : s.bottom;
      letters = true;
    }
  }
  // The ink of a word of marks: its marks' ink boxes together.
  for (size_t i = begin; i < end && !letters; ++i) {
    const OcrSymbol& s = symbols[i];
    if (!s.ink_measured()) continue;
    word.ink_left = ink ? std::min(word.ink_left, s.ink_left) : s.ink_left;
    word.ink_top = ink ? std::min(word.ink_top, s.ink_top) : s.ink_top;
    word.ink_right = ink ? std::max(word.ink_right, s.ink_right) : s.ink_right;
    word.ink_bottom = ink ? std::max(word.ink_bottom, s.ink_bottom) : s.ink_bottom;
    ink = true;
  }
  return word;
}

std::vector<OcrWord> words_of_symbols(const std::vector<OcrSymbol>& symbols,
                                      const OcrSteps& steps) {
  auto is_mark = [&](size_t i) { return is_mark_symbol(symbols[i]); };
  std::vector<double> widths;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (!is_mark(i) && symbols[i].right > symbols[i].left)
      widths.push_back(symbols[i].right - symbols[i].left);
  }
  const double letter = median(std::move(widths));
  std::vector<OcrWord> words;
  auto add = [&](size_t from, size_t to) {
    OcrWord word = word_of_symbols({symbols.begin() + static_cast<ptrdiff_t>(from),
                                    symbols.begin() + static_cast<ptrdiff_t>(to)},
                                   steps);
    if (!word.text.empty()) words.push_back(std::move(word));
  };
  size_t start = 0;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (!steps.inkless_parts || i == 0 || is_mark(i) || !is_mark(i - 1) || letter <= 0) continue;
    // `i` is a letter after a run of marks: part the word there if none of them has ink, a
    // letter stands before them, and the blank they stand over is a letter wide.
    size_t first = i;
    bool inkless = true;
    while (first > start && is_mark(first - 1)) {
      --first;
      if (symbols[first].has_ink) inkless = false;
    }
    if (!inkless || first == start) continue;
    if (symbols[i].left - symbols[first - 1].right < letter) continue;
    add(start, first);
    start = i;
  }
  add(start, symbols.size());
  return words;
}

std::string lay_out_ocr_lines(const std::vector<OcrLine>& lines, const OcrSteps& steps) {
  const double space_chars = word_space_chars(lines);
  std::string out;
  bool paragraph_pending = false;
  for (const auto& line : lines) {
    paragraph_pending = paragraph_pending || line.opens_paragraph;
    std::string text = lay_out_line(line.words, space_chars, steps);
    if (text.empty()) continue;
    if (paragraph_pending && !out.empty()) out += '\n';
    paragraph_pending = false;
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace sealbook::pdf_reader
