// Tesseract behind the page OCR. One model file serves both jobs that the OCR engine has:
// Tesseract finds the text lines (layout analysis) and recognises them (the LSTM network)
// from the same eng.traineddata, so "detection" and "recognition" model are one byte range.
// (1) No tessdata folder is read: the model is handed over from memory.
// (2) Tesseract's own debug printing goes to /dev/null; only our lines reach standard error.
// (3) The page text is laid out from the word boxes, so that table cells stay apart as they
//     do in a text layer; Tesseract's own text keeps single blanks only.
// (4) OpenMP is kept to one thread: its team of spinning threads burns several cores per page
//     for no gain, and collapses when several pages are recognised at once.
#include "engine/page_ocr.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "util/diagnostics.h"
#include "util/text.h"

#ifndef SEALBOOK_OCR_MODEL_PATH
#error "SEALBOOK_OCR_MODEL_PATH must name eng.traineddata"
#endif

// The model, linked in as read-only data.
__asm__(
    ".section .rodata.sealbook_ocr_model,\"a\",@progbits\n"
    ".balign 64\n"
    ".global sealbook_ocr_model_begin\n"
    ".hidden sealbook_ocr_model_begin\n"
    "sealbook_ocr_model_begin:\n"
    ".incbin \"" SEALBOOK_OCR_MODEL_PATH
    "\"\n"
    ".global sealbook_ocr_model_end\n"
    ".hidden sealbook_ocr_model_end\n"
    "sealbook_ocr_model_end:\n"
    ".previous\n");
extern "C" const unsigned char sealbook_ocr_model_begin[];
extern "C" const unsigned char sealbook_ocr_model_end[];

namespace sealbook::pdf_reader {

namespace {

using diagnostics::write_line;

// libgomp reads OMP_THREAD_LIMIT only when it starts, before main. The number of active
// parallel levels is a setting of the calling thread: allowing zero of them runs each
// parallel region on that thread alone. So it is set on every thread that recognises, before
// each recognition (a pool worker may be new, or may never have recognised before).
void limit_openmp() {
  using SetLevels = void (*)(int);
  static const auto set =
      reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set != nullptr) set(0);
}

constexpr float kOcrScale = 300.0f / 72.0f;  // 4.1666665 in single precision
// A dot's box this narrow missed its ink (the stops of "ST." and "J.B." drawn at 230-360 dpi
// got one column).
constexpr int kThinDotColumns = 2;

using PixRef = std::unique_ptr<Pix, PixDeleter>;

bool ink_at(Pix* page, int x, int y) {
  l_uint32 pixel = 0;
  return pixGetPixel(page, x, y, &pixel) == 0 && pixel != 0;
}

// How far the middle of the ink of `mark`'s top third stands right of that of its bottom
// third, over its height; columns of letters left out. 0 for ink in pieces apart (a bar and the
// edge of the next letter): a stroke has ink in every column it crosses.
template <typename IsLetterColumn>
double ink_lean(const OcrSymbol& mark, Pix* page, const IsLetterColumn& is_letter_column) {
  const int height = mark.ink_height();
  for (int x = mark.ink_left; x < mark.ink_right; ++x) {
    bool blank = true;
    for (int y = mark.ink_top; y < mark.ink_bottom && blank; ++y)
      blank = is_letter_column(x) || !ink_at(page, x, y);
    if (blank) return 0;
  }
  double top_sum = 0, bottom_sum = 0;
  int top_count = 0, bottom_count = 0;
  for (int y = mark.ink_top; y < mark.ink_bottom; ++y) {
    const bool upper = (y - mark.ink_top) * 3 < height;
    const bool lower = (mark.ink_bottom - 1 - y) * 3 < height;
    if (upper == lower) continue;  // the middle third, or a mark too short to have thirds
    for (int x = mark.ink_left; x < mark.ink_right; ++x) {
      if (is_letter_column(x) || !ink_at(page, x, y)) continue;
      (upper ? top_sum : bottom_sum) += x;
      ++(upper ? top_count : bottom_count);
    }
  }
  if (top_count == 0 || bottom_count == 0) return 0;
  return (top_sum / top_count - bottom_sum / bottom_count) / height;
}

// The ink box of the leftmost piece of connected ink in `mark`'s box, within rows [top, bottom),
// at most `max_width` x `max_height`, that reaches no column of the word's letters; nullopt when
// there is none. The recogniser's box for a full stop often takes in the edge of the letter
// before it (the leg of an R, the bowl of an O), whose ink is a letter's height: measured whole,
// the stop would look like dust.
template <typename IsLetterColumn>
std::optional<InkBox> own_piece_ink(const OcrSymbol& mark, int top, int bottom, int max_width,
                                    int max_height, Pix* page,
                                    const IsLetterColumn& is_letter_column) {
  const int pad = bottom - top;  // room for a piece to show that it reaches on
  const int x0 = std::max(0, mark.left - pad), x1 = std::min(pixGetWidth(page), mark.right + pad);
  if (x1 <= x0 || bottom <= top) return std::nullopt;
  const int w = x1 - x0;
  std::vector<char> seen(static_cast<size_t>(w) * static_cast<size_t>(bottom - top), 0);
  auto at = [&](int x, int y) -> char& {
    return seen[static_cast<size_t>(y - top) * static_cast<size_t>(w) +
                static_cast<size_t>(x - x0)];
  };
  std::optional<InkBox> own;
  std::vector<std::pair<int, int>> stack;
  for (int x = std::max(x0, mark.left); x < std::min(x1, mark.right); ++x) {
    if (is_letter_column(x)) continue;
    for (int y = top; y < bottom; ++y) {
      if (at(x, y) || !ink_at(page, x, y)) continue;
      InkBox piece{x, y, x + 1, y + 1};
      bool lone = true;
      stack.assign(1, {x, y});
      at(x, y) = 1;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        piece = {std::min(piece.left, px), std::min(piece.top, py), std::max(piece.right, px + 1),
                 std::max(piece.bottom, py + 1)};
        if (is_letter_column(px) || px == x0 || px == x1 - 1) lone = false;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < x0 || nx >= x1 || ny < top || ny >= bottom || at(nx, ny)) continue;
            if (!ink_at(page, nx, ny)) continue;
            at(nx, ny) = 1;
            stack.emplace_back(nx, ny);
          }
        }
      }
      // A dot or comma is a small piece, the one nearest the word: a letter's edge that the
      // box took in is a letter's height, a piece further on is dust or a smear.
      const bool small = piece.height() <= max_height && piece.width() <= max_width;
      if (lone && small && (!own || piece.left < own->left)) own = piece;
    }
  }
  return own;
}

// Fills the ink fields of the word's marks from the binarised page: ink in the mark's box,
// within the rows [band_top, band_bottom) of its line, in the columns that none of the word's
// letters covers.
void measure_mark_ink(std::vector<OcrSymbol>& symbols, int band_top, int band_bottom, Pix* page) {
  if (page == nullptr) return;
  const int width = pixGetWidth(page), height = pixGetHeight(page);
  band_top = std::max(0, band_top);
  band_bottom = std::min(height, band_bottom);
  std::vector<const OcrSymbol*> letters;
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (!is_speck(symbols[i].text) && !boxed_over_letters(symbols, i))
      letters.push_back(&symbols[i]);
  }
  auto is_letter_column = [&](int x) {
    return std::any_of(letters.begin(), letters.end(),
                       [&](const OcrSymbol* s) { return x >= s->left && x < s->right; });
  };
  auto blank_column = [&](int x) {
    for (int y = band_top; y < band_bottom; ++y) {
      if (ink_at(page, x, y)) return false;
    }
    return true;
  };
  const int letter_height = (band_bottom - band_top) * 3 / 5;  // the band: a third more each side
  for (auto& mark : symbols) {
    if (!is_mark_symbol(mark)) continue;
    mark.has_ink = false;
    const bool dot = mark.text == "." || mark.text == ",";
    // The recogniser may give a word's last dot a box a column or two wide inside the letter
    // before it ("ST." and "J.B." had their stops dropped as inkless): its ink is looked for
    // just after that letter.
    OcrSymbol box = mark;
    if (dot && &mark == &symbols.back() && mark.right - mark.left <= kThinDotColumns)
      box.right = mark.right + letter_height / 3;
    const int top = std::max(band_top, mark.top), bottom = std::min(band_bottom, mark.bottom);
    for (int x = std::max(0, box.left); x < std::min(width, box.right); ++x) {
      if (is_letter_column(x)) continue;
      for (int y = top; y < bottom; ++y) {
        if (!ink_at(page, x, y)) continue;
        if (!mark.has_ink) {
          mark.ink_left = mark.ink_right = x;
          mark.ink_top = mark.ink_bottom = y;
        }
        mark.has_ink = true;
        mark.ink_left = std::min(mark.ink_left, x);
        mark.ink_right = std::max(mark.ink_right, x + 1);
        mark.ink_top = std::min(mark.ink_top, y);
        mark.ink_bottom = std::max(mark.ink_bottom, y + 1);
      }
    }
    if (!mark.has_ink) continue;
    if (dot) {
      // A dot's ink is its own piece: its box may have taken in a letter's edge.
      const int comma = static_cast<int>(kCommaSize * letter_height);
      if (auto own = own_piece_ink(box, top, bottom, letter_height / 2, comma, page,
                                   is_letter_column)) {
        mark.ink_left = own->left;
        mark.ink_top = own->top;
        mark.ink_right = own->right;
        mark.ink_bottom = own->bottom;
      }
    }
    mark.ink_lean = ink_lean(mark, page, is_letter_column);
    constexpr int kFarthest = 64;  // columns looked at before the mark: enough for any glue
    mark.blank_before = 0;
    for (int x = mark.ink_left - 1; x >= 0 && blank_column(x) && mark.blank_before < kFarthest; --x)
      ++mark.blank_before;
  }
}

// The band of rows a line's marks may hold ink in: the median top and bottom of its letters,
// with a third of their height more on either side (a comma, a slash); every row when the line
// has no letters.
std::pair<int, int> line_band(const std::vector<std::vector<OcrSymbol>>& words) {
  std::vector<double> tops, bottoms;
  for (const auto& symbols : words) {
    for (const auto& s : symbols) {
      if (s.text.empty() || is_speck(s.text) || s.bottom <= s.top) continue;
      tops.push_back(s.top);
      bottoms.push_back(s.bottom);
    }
  }
  if (tops.empty()) return {0, std::numeric_limits<int>::max()};
  const double top = median(std::move(tops)), bottom = median(std::move(bottoms));
  const double slack = (bottom - top) / 3;
  return {static_cast<int>(std::floor(top - slack)), static_cast<int>(std::ceil(bottom + slack))};
}

// The symbols of the word at `word`.
std::vector<OcrSymbol> word_symbols(const tesseract::ResultIterator& word) {
  std::vector<OcrSymbol> symbols;
  tesseract::ResultIterator symbol(word);
  do {
    std::unique_ptr<char[]> text(symbol.GetUTF8Text(tesseract::RIL_SYMBOL));
    OcrSymbol& s = symbols.emplace_back();
    if (text) s.text = text.get();
    symbol.BoundingBox(tesseract::RIL_SYMBOL, &s.left, &s.top, &s.right, &s.bottom);
  } while (!symbol.IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) &&
           symbol.Next(tesseract::RIL_SYMBOL));
  return symbols;
}

// The marks between the first and the last letter or digit of `text`.
std::string inner_marks(std::string_view text) {
  std::string marks, pending;
  bool seen = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (u_isalnum(static_cast<UChar32>(text::decode_utf8(text, pos)))) {
      if (seen) marks += pending;
      pending.clear();
      seen = true;
    } else {
      pending.append(text.substr(start, pos - start));
    }
  }
  return marks;
}

size_t letters_and_digits(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size();)
    n += u_isalnum(static_cast<UChar32>(text::decode_utf8(text, pos))) ? 1 : 0;
  return n;
}

size_t marks_but_slashes(std::string_view text) {
  const auto slashes = static_cast<size_t>(std::count(text.begin(), text.end(), '/'));
  return code_points(text) - letters_and_digits(text) - slashes;
}

size_t digits(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                           [](char c) { return c >= '0' && c <= '9'; }));
}

bool is_letters(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (!u_isalpha(static_cast<UChar32>(text::decode_utf8(text, pos)))) return false;
  return !text.empty();
}

// Whether `word` is flat strokes alone: dashes, underscores, tildes, equals signs.
bool is_strokes(std::string_view word) {
  static constexpr std::string_view kStrokes[] = {"-", "_", "~", "=", "\u2013", "\u2014"};
  for (size_t pos = 0; pos < word.size();) {
    const size_t start = pos;
    text::decode_utf8(word, pos);
    const std::string_view c = word.substr(start, pos - start);
    if (std::find(std::begin(kStrokes), std::end(kStrokes), c) == std::end(kStrokes)) return false;
  }
  return !word.empty();
}

std::string text_of(const std::vector<OcrSymbol>& symbols) {
  std::string text;
  for (const auto& s : symbols) text += s.text;
  return text;
}

// Whether `word` is one symbol drawn like a letter, which the network reads for one (¥ for Y,
// © for C): a currency sign or another symbol, not punctuation or a mathematical sign.
bool is_letter_like(std::string_view word) {
  if (code_points(word) != 1) return false;
  size_t pos = 0;
  const auto type = u_charType(static_cast<UChar32>(text::decode_utf8(word, pos)));
  return type == U_CURRENCY_SYMBOL || type == U_OTHER_SYMBOL;
}

// Whether every character of `part` stands in `whole`, in the same order.
bool is_subsequence(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

// The word in the box read again on its own, as one word and, when it is short, as one
// character; the surest reading that may replace `first` and is surer than it, if any.
std::optional<RecognisedWord> reread_word(tesseract::TessBaseAPI& api, int left, int top, int right,
                                          int bottom, const RecognisedWord& first) {
  const std::string first_text = text_of(first.symbols);
  std::optional<RecognisedWord> best;
  for (auto mode : {tesseract::PSM_SINGLE_WORD, tesseract::PSM_SINGLE_CHAR}) {
    if (mode == tesseract::PSM_SINGLE_CHAR && code_points(first_text) > 2) break;
    api.SetPageSegMode(mode);
    api.SetRectangle(left, top, right - left, bottom - top);
    if (api.Recognize(nullptr) != 0) continue;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it || it->Empty(tesseract::RIL_WORD)) continue;
    RecognisedWord word;
    word.confidence = it->Confidence(tesseract::RIL_WORD);
    word.symbols = word_symbols(*it);
    const std::string text = text_of(word.symbols);
    if (it->Next(tesseract::RIL_WORD) || word.confidence < kRereadSure ||
        word.confidence <= first.confidence || !may_replace(first_text, text))
      continue;
    if (!best || word.confidence > best->confidence) best = std::move(word);
  }
  return best;
}

// Words the engine is unsure of, in a line of others, are read again alone: without the
// line's context the network reads a lone letter of a table cell ("Y" read "Vf") far better.
// The least sure first, and only while the re-reads have taken less than `budget`: a page of
// noise or of dense text has hundreds of unsure words.
void reread_unsure_words(tesseract::TessBaseAPI& api, std::vector<RecognisedLine>& lines,
                         int page_width, int page_height, std::chrono::nanoseconds budget) {
  struct Unsure {
    float confidence;
    size_t line, word;
  };
  std::vector<Unsure> unsure;
  for (size_t i = 0; i < lines.size(); ++i) {
    for (size_t j = 0; j < lines[i].words.size(); ++j) {
      if (lines[i].words[j].confidence < kRereadBelow)
        unsure.push_back({lines[i].words[j].confidence, i, j});
    }
  }
  std::stable_sort(unsure.begin(), unsure.end(),
                   [](const Unsure& a, const Unsure& b) { return a.confidence < b.confidence; });
  const auto start = std::chrono::steady_clock::now();
  const tesseract::PageSegMode mode = api.GetPageSegMode();
  for (const Unsure& u : unsure) {
    if (std::chrono::steady_clock::now() - start >= budget) break;
    std::vector<RecognisedWord>& line = lines[u.line].words;
    const size_t j = u.word;
    RecognisedWord& w = line[j];
    // Room around the word for its ink, never as far as the next word.
    const int height = w.bottom - w.top;
    int pad_left = height / 2, pad_right = height / 2;
    if (j > 0) pad_left = std::min(pad_left, std::max(0, (w.left - line[j - 1].right) / 2));
    if (j + 1 < line.size())
      pad_right = std::min(pad_right, std::max(0, (line[j + 1].left - w.right) / 2));
    const int left = std::max(0, w.left - pad_left);
    const int right = std::min(page_width, w.right + pad_right);
    const int top = std::max(0, w.top - height / 3);
    const int bottom = std::min(page_height, w.bottom + height / 3);
    if (right <= left || bottom <= top) continue;
    auto again = reread_word(api, left, top, right, bottom, w);
    // The same text read again keeps the first boxes: the re-read's may take in ink beside
    // the word (a smear before a pass mark drew them together).
    if (again && text_of(again->symbols) == text_of(w.symbols)) continue;
    if (again) {
      w.symbols = std::move(again->symbols);
      w.confidence = again->confidence;
    }
  }
  api.SetPageSegMode(mode);
}

// The recognised words of the engine's last recognition, line by line, in Tesseract's reading
// order; words of picture and rule blocks are left out, as Tesseract's own text does.
std::vector<RecognisedLine> recognised_lines(tesseract::TessBaseAPI& api) {
  std::vector<RecognisedLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  bool paragraph_pending = true;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_PARA)) paragraph_pending = true;
    bool line_start = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
    if (it->Empty(tesseract::RIL_WORD) || !PTIsTextType(it->BlockType())) continue;
    if (lines.empty() || line_start || paragraph_pending) {
      lines.emplace_back().opens_paragraph = paragraph_pending;
      paragraph_pending = false;
    }
    RecognisedWord& word = lines.back().words.emplace_back();
    word.symbols = word_symbols(*it);
    word.confidence = it->Confidence(tesseract::RIL_WORD);
    it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom);
  } while (it->Next(tesseract::RIL_WORD));
  return lines;
}

// The line's words left to right, and the band of its words of letters or digits down the page
// (of all its words when it has none): a mark's box can reach far above and below its line
// ("=" three rows high, a dot of dust on the baseline).
InkBox line_box(const RecognisedLine& line) {
  if (line.words.empty()) return {};
  InkBox box{std::numeric_limits<int>::max(), 0, 0, 0};
  std::vector<int> tops, bottoms, word_tops, word_bottoms;
  for (const RecognisedWord& w : line.words) {
    box.left = std::min(box.left, w.left);
    box.right = std::max(box.right, w.right);
    tops.push_back(w.top);
    bottoms.push_back(w.bottom);
    if (letters_and_digits(text_of(w.symbols)) == 0) continue;
    word_tops.push_back(w.top);
    word_bottoms.push_back(w.bottom);
  }
  if (!word_tops.empty()) {
    tops = std::move(word_tops);
    bottoms = std::move(word_bottoms);
  }
  box.top = *std::min_element(tops.begin(), tops.end());
  box.bottom = *std::max_element(bottoms.begin(), bottoms.end());
  return box;
}

// How far from a word, in its heights, dust sways its reading: a dot 1.4 heights before M/L
// had it read "W/L".
constexpr double kDustReach = 2;
// How far above and below a line, in its heights, dust counts as the line's and its ink is read
// again: short of the rows above and below in a table set at 1.5 lines.
constexpr double kLinePadDown = 0.25;

bool overlaps(const InkBox& a, const InkBox& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Whether dust stands within kDustReach of the word's height from its ends, or in its line's
// band above or below it.
bool near_dust(const RecognisedWord& w, const std::vector<InkBox>& dust) {
  const int height = w.bottom - w.top;
  const int pad = static_cast<int>(height * kLinePadDown);
  const int reach = static_cast<int>(height * kDustReach);
  const InkBox near{w.left - reach, w.top - pad, w.right + reach, w.bottom + pad};
  return std::any_of(dust.begin(), dust.end(), [&](const InkBox& d) { return overlaps(d, near); });
}

// The box a line is read again in when dust stands near it: the line's words with room for the
// ink at its ends, short of the lines above and below.
std::optional<InkBox> dusty_line_box(const RecognisedLine& line, const std::vector<InkBox>& dust,
                                     int page_width, int page_height) {
  const InkBox box = line_box(line);
  const int height = box.height();
  if (height <= 0) return std::nullopt;
  const int pad = static_cast<int>(height * kLinePadDown);
  const InkBox near{std::max(0, box.left - height), std::max(0, box.top - pad),
                    std::min(page_width, box.right + height),
                    std::min(page_height, box.bottom + pad)};
  if (std::none_of(dust.begin(), dust.end(), [&](const InkBox& d) { return overlaps(d, near); }))
    return std::nullopt;
  return near;
}

// The lines of the page read with dust near them, read again on their own from the page
// without its dust. Whitening dust changes how the recogniser lays out the whole page, and
// with it the reading of lines far from any dust (a pass mark Y read "1" four rows below the
// nearest speck), so only the lines the dust stood in are taken from the cleaned page.
void reread_dusty_lines(tesseract::TessBaseAPI& api, std::vector<RecognisedLine>& lines,
                        const std::vector<std::optional<InkBox>>& rects,
                        const std::vector<InkBox>& dust, std::chrono::nanoseconds budget) {
  const tesseract::PageSegMode mode = api.GetPageSegMode();
  const auto start = std::chrono::steady_clock::now();
  std::vector<RecognisedLine> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    RecognisedLine& line = lines[i];
    if (!rects[i] || std::chrono::steady_clock::now() - start >= budget) {
      out.push_back(std::move(line));
      continue;
    }
    const InkBox& near = *rects[i];
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    api.SetRectangle(near.left, near.top, near.width(), near.height());
    if (api.Recognize(nullptr) != 0) {
      out.push_back(std::move(line));
      continue;
    }
    std::vector<RecognisedLine> again = recognised_lines(api);
    // Lines the box cut from the rows above and below are not this line's.
    const InkBox first_box = line_box(line);
    std::erase_if(again, [&](const RecognisedLine& l) {
      const InkBox b = line_box(l);
      const int middle = (b.top + b.bottom) / 2;
      return middle < first_box.top || middle > first_box.bottom;
    });
    for (RecognisedLine& l : again) {
      // An unsure word where the page read none is the paper's grain in a wide cell gap, or a
      // sliver of a smear the page's reading left out ("30 77" read "30 6 77").
      std::erase_if(l.words, [&](const RecognisedWord& w) {
        return w.confidence < kRereadBelow &&
               std::none_of(line.words.begin(), line.words.end(), [&](const RecognisedWord& f) {
                 return f.left < w.right && w.left < f.right;
               });
      });
      // Words of the page read again as one, letter for letter, keep their blanks ("SER. B" read
      // "SER.B"); the dust's own marks among them go.
      std::vector<RecognisedWord> parted;
      for (RecognisedWord& w : l.words) {
        const int slack = (w.bottom - w.top) / 4;
        std::vector<const RecognisedWord*> inside;
        std::string joined;
        for (const RecognisedWord& f : line.words) {
          if (f.left < w.left - slack || f.right > w.right + slack) continue;
          const std::string text = text_of(f.symbols);
          if (letters_and_digits(text) == 0 &&
              std::any_of(dust.begin(), dust.end(), [&](const InkBox& d) {
                return overlaps(d, {f.left, f.top, f.right, f.bottom});
              }))
            continue;
          inside.push_back(&f);
          joined += text;
        }
        if (inside.size() >= 2 && joined == text_of(w.symbols)) {
          for (const RecognisedWord* f : inside) parted.push_back(*f);
        } else {
          parted.push_back(std::move(w));
        }
      }
      l.words = std::move(parted);
      // A word away from the dust keeps its first reading where the line reads it in the same
      // place less surely: read without its neighbour's dust, a line can still read a Y far
      // from it as W (and a number beside it "4146" as 416, more surely).
      for (RecognisedWord& w : l.words) {
        if (near_dust(w, dust)) continue;
        const int slack = (w.bottom - w.top) / 4;
        for (const RecognisedWord& first : line.words) {
          if (std::abs(first.left - w.left) <= slack && std::abs(first.right - w.right) <= slack) {
            if (first.confidence >= w.confidence) w = first;
            break;
          }
        }
      }
    }
    std::erase_if(again, [](const RecognisedLine& l) { return l.words.empty(); });
    if (again.empty()) {
      // Nothing read without the dust: the dust's own marks go, the words of the page stay.
      std::erase_if(line.words, [](const RecognisedWord& w) {
        return letters_and_digits(text_of(w.symbols)) == 0;
      });
      if (!line.words.empty()) out.push_back(std::move(line));
      continue;
    }
    again.front().opens_paragraph = line.opens_paragraph;
    for (auto& l : again) out.push_back(std::move(l));
  }
  lines = std::move(out);
  api.SetPageSegMode(mode);
}

// The grey of an RGB pixel, by the luma weights of ITU-R BT.601.
int grey_of(const unsigned char* p) {
  return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
}

// The RGB page as one bit a pixel, ink where its grey is below the page's Otsu threshold: a
// global threshold as the recogniser's own, in a fraction of the time its own takes.
Pix* binarised(const unsigned char* rgb, int width, int height, int* threshold_out = nullptr) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<unsigned char> grey(pixels);
  std::array<double, 256> histogram{};
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = rgb + i * 3;
    grey[i] = static_cast<unsigned char>(grey_of(p));
    ++histogram[grey[i]];
  }
  // Otsu: the threshold that parts the histogram with the widest between-class variance.
  double total = 0;
  for (int g = 0; g < 256; ++g) total += g * histogram[static_cast<size_t>(g)];
  double below = 0, below_sum = 0, best = -1;
  int threshold = 128;
  for (int g = 0; g < 256; ++g) {
    below += histogram[static_cast<size_t>(g)];
    below_sum += g * histogram[static_cast<size_t>(g)];
    const double above = static_cast<double>(pixels) - below;
    if (below == 0 || above == 0) continue;
    const double diff = below_sum / below - (total - below_sum) / above;
    const double between = below * above * diff * diff;
    if (between > best) {
      best = between;
      threshold = g + 1;
    }
  }
  if (threshold_out != nullptr) *threshold_out = threshold;
  Pix* binary = pixCreate(width, height, 1);
  if (binary == nullptr) return nullptr;
  l_uint32* data = pixGetData(binary);
  const int wpl = pixGetWpl(binary);
  for (int y = 0; y < height; ++y) {
    l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
    const unsigned char* row = grey.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      if (row[x] < threshold) SET_DATA_BIT(line, x);
    }
  }
  return binary;
}

// The page's connected ink as boxes.
std::vector<InkBox> ink_blobs(Pix* binary) {
  std::vector<InkBox> blobs;
  if (binary == nullptr) return blobs;
  Boxa* boxes = pixConnCompBB(binary, 8);
  if (boxes == nullptr) return blobs;
  const int n = boxaGetCount(boxes);
  blobs.reserve(static_cast<size_t>(std::max(0, n)));
  for (int i = 0; i < n; ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) == 0) blobs.push_back({x, y, x + w, y + h});
  }
  boxaDestroy(&boxes);
  return blobs;
}

// A pixel of margin round a whitened box, for the grey fringe the binarisation left out.
constexpr int kFringe = 1;

// Clears `boxes`, with their fringe, in the binarised page.
void clear_boxes(Pix* binary, const std::vector<InkBox>& boxes) {
  for (const InkBox& b : boxes) {
    Box* box = boxCreate(b.left - kFringe, b.top - kFringe, b.width() + 2 * kFringe,
                         b.height() + 2 * kFringe);
    if (box == nullptr) continue;
    pixClearInRect(binary, box);
    boxDestroy(&box);
  }
}

// The pixels of `box` in the RGB image at least as light as `threshold` made white. A line read
// on its own is binarised by the recogniser with a threshold of its own, which takes the grain
// of the paper in a short line's cell gaps for ink ("60 200" read "60 a 200"); the page's
// threshold leaves it paper. Only the lines read again are levelled: a word read again alone
// reads its letters' grey edges better than levelled ones.
void level_paper(std::vector<unsigned char>& rgb, int width, const InkBox& box, int threshold) {
  for (int y = box.top; y < box.bottom; ++y) {
    unsigned char* p =
        rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) +
                      static_cast<size_t>(box.left)) * 3;
    for (int x = box.left; x < box.right; ++x, p += 3)
      if (grey_of(p) >= threshold) p[0] = p[1] = p[2] = 255;
  }
}

// Whitens `boxes`, with their fringe, in the RGB image.
void whiten(std::vector<unsigned char>& rgb, int width, int height,
            const std::vector<InkBox>& boxes) {
  for (const InkBox& b : boxes) {
    const int left = std::max(0, b.left - kFringe), right = std::min(width, b.right + kFringe);
    for (int y = std::max(0, b.top - kFringe); y < std::min(height, b.bottom + kFringe); ++y) {
      unsigned char* row =
          rgb.data() +
          (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(left)) * 3;
      std::fill(row, row + static_cast<size_t>(right - left) * 3, static_cast<unsigned char>(255));
    }
  }
}

}  // namespace

// Whether a reading of a word alone may stand for the line's reading `first`. Alone, the
// network takes a slash inside a word for a letter (S/N read SIN, M/L read MIL), noise beside
// a letter for more letters (Y read AYA), and a lone dash for a digit; a letter it had read as
// strokes (Y read \'/) it reads as the letter.
bool may_replace(std::string_view first, std::string_view again) {
  if (is_marks(first)) {
    // Flat strokes are a smear or a rule, never a letter: a smear "__" re-read "CT" was stored
    // as a name.
    if (is_strokes(first)) return false;
    return (code_points(first) >= 2 || is_letter_like(first)) && letters_and_digits(again) > 0;
  }
  // Alone, the network reads a letter's edge or the noise beside it as a mark: "LI" re-read
  // "L|" lost a name and with it the report. A re-read may turn marks into letters, not more;
  // only a slash may come back where the line read a letter ("MIL" for M/L).
  if (marks_but_slashes(again) > marks_but_slashes(first)) return false;
  // Nor a letter into a digit inside a word ("CSA Z94.4" re-read "294.4"); a cell the line
  // read as letters may be a number alone ("aot" for 44).
  if (!is_ascii_number(again) && digits(again) > digits(first)) return false;
  // A number read again is a number ("41" re-read "AL", "1" re-read "{" lost a fit factor and a
  // location), and keeps its digits; a letter misread as a digit (Y read "V4") may go.
  if (is_ascii_number(first) && (!is_ascii_number(again) || !is_subsequence(first, again)))
    return false;
  const std::string marks = inner_marks(first);
  if (!marks.empty() && marks != inner_marks(again)) return false;
  // Alone, the network has no line to tell capitals by ("CO." re-read "co."): case is the line's.
  if (first != again && text::to_upper(first) == text::to_upper(again)) return false;
  // A word the line read as letters keeps them: alone, the network reads a letter by its edge
  // or the noise beside it ("WEI" re-read "WEL", "LI" "Lh"); a lone letter may go (a pass mark
  // read W beside its neighbours). Nor does a digit become a letter in its place ("N95" re-read
  // "NOS").
  const bool same_length = code_points(again) == code_points(first);
  if (same_length && code_points(first) >= 2 && is_letters(first) && is_letters(again))
    return false;
  if (same_length && digits(again) < digits(first)) return false;
  // Nor does it read more letters than the first had characters ("S" re-read "SS", "WEI"
  // "WEIL"): a letter may only stand where the first read a mark ("V/" for Y). A number may
  // gain a digit the first reading lost ("7s" for 175).
  const bool to_number = is_ascii_number(again) && digits(first) > 0;
  return letters_and_digits(again) <= code_points(first) + (to_number ? 1 : 0);
}

namespace {

// Whether the dot by_left[i] stands on the line between two letters, within kStopReach letter
// heights of each: a full stop inside a word of initials (a monospaced J.B. sets it mid-cell,
// further from its letters than kDustClearance). Dust after a value has a cell gap after it.
bool stop_between_letters(const std::vector<InkBox>& by_left, size_t i, int widest,
                          double letter) {
  const InkBox& d = by_left[i];
  const double reach = kStopReach * letter;
  const double slack = kBaselineSlack * letter;
  auto on_line = [&](const InkBox& o) {
    return o.height() >= kStopLetter * letter && std::abs(o.bottom - d.bottom) <= slack;
  };
  bool before = false, after = false;
  for (size_t j = i; j-- > 0 && !before;) {
    if (by_left[j].left + widest + reach < d.left) break;
    before =
        on_line(by_left[j]) && by_left[j].right <= d.left && d.left - by_left[j].right <= reach;
  }
  for (size_t j = i + 1; j < by_left.size() && !after; ++j) {
    if (by_left[j].left > d.right + reach) break;
    after = on_line(by_left[j]) && by_left[j].left >= d.right && by_left[j].left - d.right <= reach;
  }
  return before && after;
}

}  // namespace

std::vector<InkBox> lone_dust(const std::vector<InkBox>& blobs) {
  std::vector<double> heights;
  for (const InkBox& b : blobs) {
    if (b.height() >= kLetterMinPixels) heights.push_back(b.height());
  }
  const double letter = median(std::move(heights));
  std::vector<InkBox> dust;
  if (letter <= 0) return dust;
  const double size = kDustSize * letter;
  const int clearance = static_cast<int>(std::ceil(kDustClearance * letter));
  // By left edge, so that the ink near a blob is looked for among few others.
  std::vector<InkBox> by_left = blobs;
  std::sort(by_left.begin(), by_left.end(),
            [](const InkBox& a, const InkBox& b) { return a.left < b.left; });
  int widest = 0;
  for (const InkBox& b : by_left) widest = std::max(widest, b.width());
  for (size_t i = 0; i < by_left.size(); ++i) {
    const InkBox& d = by_left[i];
    const bool flat = 3 * d.width() >= 5 * d.height() || 3 * d.height() >= 5 * d.width();
    if (flat || std::max(d.width(), d.height()) >= size) continue;
    const InkBox near{d.left - clearance, d.top - clearance, d.right + clearance,
                      d.bottom + clearance};
    auto touches = [&](const InkBox& o) { return overlaps(o, near); };
    bool lone = true;
    for (size_t j = i; j-- > 0 && lone;) {
      if (by_left[j].left + widest <= near.left) break;
      lone = !touches(by_left[j]);
    }
    for (size_t j = i + 1; j < by_left.size() && lone; ++j) {
      if (by_left[j].left >= near.right) break;
      lone = !touches(by_left[j]);
    }
    if (lone && !stop_between_letters(by_left, i, widest, letter)) dust.push_back(d);
  }
  return dust;
}

class OcrEngine {
 public:
  explicit OcrEngine(const OcrSteps& s) : steps(s) {}
  tesseract::TessBaseAPI api;
  const OcrSteps steps;
  std::mutex mutex;  // one TessBaseAPI serves one recognition at a time
};

const unsigned char* embedded_ocr_model() {
  return sealbook_ocr_model_begin;
}
size_t embedded_ocr_model_size() {
  return static_cast<size_t>(sealbook_ocr_model_end - sealbook_ocr_model_begin);
}

OcrEngineCell::OcrEngineCell(const unsigned char* model, size_t model_size, bool end_at_exit,
                             const OcrSteps& steps)
    : model_(model), model_size_(model_size), end_at_exit_(end_at_exit), steps_(steps) {}
OcrEngineCell::~OcrEngineCell() = default;

std::variant<OcrEngine*, std::string> OcrEngineCell::get() {
  std::call_once(once_, [this] {
    write_line("Initializing OCR engine (first use)...");
    // The file's header must be there before Tesseract is asked to read the network from it.
    if (model_ == nullptr || model_size_ < 8 ||
        model_size_ > static_cast<size_t>(std::numeric_limits<int>::max())) {
      failure_ = "Failed to load OCR detection model: the embedded model is missing or truncated";
      return;
    }
    limit_openmp();  // Init may run parallel regions too
    auto engine = std::make_unique<OcrEngine>(steps_);
    std::vector<std::string> names = {"debug_file"};
    std::vector<std::string> values = {"/dev/null"};
    int rc = engine->api.Init(reinterpret_cast<const char*>(model_), static_cast<int>(model_size_),
                              "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false,
                              nullptr);
    if (rc != 0) {
      failure_ =
          "Failed to load OCR recognition model: Tesseract could not read the embedded English "
          "model";
      return;
    }
    engine_ = std::move(engine);
    // Tesseract's dictionary cache is a static made during Init; an exit handler registered
    // now runs before that cache goes, so the engine can hand its dictionaries back to it.
    if (end_at_exit_) std::atexit(end_process_engine);
    write_line("OCR engine initialized successfully");
  });
  if (engine_) return engine_.get();
  return failure_;
}

OcrEngineCell& ocr_engine_cell() {
  // Never destroyed: threads still recognising when the process ends keep a valid engine.
  static OcrEngineCell* cell =
      new OcrEngineCell(embedded_ocr_model(), embedded_ocr_model_size(), true);
  return *cell;
}

void OcrEngineCell::end_process_engine() {
  OcrEngineCell& cell = ocr_engine_cell();
  if (!cell.engine_) return;
  std::lock_guard<std::mutex> lock(cell.engine_->mutex);
  cell.engine_->api.End();
}

void PixDeleter::operator()(Pix* pix) const {
  pixDestroy(&pix);
}

Outcome<RecognisedPage> recognise_page(OcrEngine& engine, const unsigned char* rgb, int width,
                                       int height, const OcrSteps& steps) {
  if (rgb == nullptr || width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() / 3)
    return Outcome<RecognisedPage>::failure(
        "Failed to create OCR image source: empty or oversized image");
  std::lock_guard<std::mutex> lock(engine.mutex);
  limit_openmp();
  engine.api.SetImage(rgb, width, height, 3, width * 3);
  engine.api.SetSourceResolution(300);
  // The page is binarised once to find its dust; only a dusty page is copied, for its dusty
  // lines to be read again without it.
  std::vector<InkBox> dust;
  int threshold = 0;
  if (steps.dust_whitening) {
    const PixRef binary(binarised(rgb, width, height, &threshold));
    const std::vector<InkBox> blobs = ink_blobs(binary.get());
    // A sheet of noise is all specks: there is no print whose reading its dust could sway.
    if (blobs.size() <= kDustMaxBlobs) dust = lone_dust(blobs);
  }
  const auto started = std::chrono::steady_clock::now();
  if (engine.api.Recognize(nullptr) != 0) {
    engine.api.Clear();
    return Outcome<RecognisedPage>::failure(
        "OCR recognition failed: Tesseract could not recognise the page");
  }
  const auto recognition = std::chrono::steady_clock::now() - started;
  const auto budget =
      std::chrono::duration_cast<std::chrono::nanoseconds>(recognition * kRereadShare);
  RecognisedPage page;
  page.lines = recognised_lines(engine.api);
  {
    // A copy: reading words again binarises parts of the page anew.
    const PixRef thresholded(engine.api.GetThresholdedImage());
    page.binary.reset(thresholded ? pixCopy(nullptr, thresholded.get()) : nullptr);
  }
  std::vector<unsigned char> cleaned;
  if (!dust.empty()) {
    cleaned.assign(rgb, rgb + static_cast<size_t>(width) * 3 * static_cast<size_t>(height));
    whiten(cleaned, width, height, dust);
    // The marks' ink is measured on the page without its dust too.
    if (page.binary) clear_boxes(page.binary.get(), dust);
    std::vector<std::optional<InkBox>> rects;
    for (const RecognisedLine& line : page.lines) {
      rects.push_back(dusty_line_box(line, dust, width, height));
      if (rects.back()) level_paper(cleaned, width, *rects.back(), threshold);
    }
    engine.api.SetImage(cleaned.data(), width, height, 3, width * 3);
    engine.api.SetSourceResolution(300);
    reread_dusty_lines(
        engine.api, page.lines, rects, dust,
        std::chrono::duration_cast<std::chrono::nanoseconds>(recognition * kDustyLineShare));
  }
  if (steps.rereads && page.binary)
    reread_unsure_words(engine.api, page.lines, pixGetWidth(page.binary.get()),
                        pixGetHeight(page.binary.get()), budget);
  engine.api.Clear();
  return Outcome<RecognisedPage>::success(std::move(page));
}

std::string lay_out_page(const RecognisedPage& page, const OcrSteps& steps) {
  std::vector<OcrLine> lines;
  for (const RecognisedLine& recognised : page.lines) {
    OcrLine& line = lines.emplace_back();
    line.opens_paragraph = recognised.opens_paragraph;
    std::vector<std::vector<OcrSymbol>> symbols;
    for (const auto& w : recognised.words) symbols.push_back(w.symbols);
    const auto [band_top, band_bottom] = line_band(symbols);
    for (auto& word_symbols : symbols) {
      measure_mark_ink(word_symbols, band_top, band_bottom, page.binary.get());
      for (OcrWord& word : words_of_symbols(word_symbols, steps))
        line.words.push_back(std::move(word));
    }
  }
  return lay_out_ocr_lines(lines, steps);
}

Outcome<std::string> recognise_rgb(OcrEngine& engine, const unsigned char* rgb, int width,
                                   int height) {
  Outcome<RecognisedPage> page = recognise_page(engine, rgb, width, height, engine.steps);
  if (!page.ok()) return Outcome<std::string>::failure(page.error());
  return Outcome<std::string>::success(lay_out_page(page.value(), engine.steps));
}

std::variant<OcrImage, StepAnswer> render_for_ocr(const PdfiumDocument& doc, int index) {
  const PdfiumApi& api = doc.api();
  OcrImage image;
  {
    // Rendering and copying the page is one unit under the PDFium lock; recognition, which
    // takes far longer, runs outside it so that other PDFium users get in between pages.
    PdfiumLock lock;
    PageRef page = load_page(doc, index);
    if (!page) return StepAnswer{StepAnswer::Kind::NoPage, {}};
    // Told before the page's work, from wherever the page is read: the line shows what runs.
    write_line("OCR: Processing page " + std::to_string(index + 1) + "/" +
               std::to_string(doc.page_count()));
    auto [width, height] = capped_page_pixels(api.FPDF_GetPageWidthF(page.get()),
                                              api.FPDF_GetPageHeightF(page.get()), kOcrScale);
    auto rendered = render_page(doc, page.get(), width, height);
    if (auto* why = std::get_if<std::string>(&rendered))
      return StepAnswer::failure("Failed to render page for OCR: " + *why);
    BitmapRef bitmap = std::move(std::get<BitmapRef>(rendered));

    const int w = api.FPDFBitmap_GetWidth(bitmap.get());
    const int h = api.FPDFBitmap_GetHeight(bitmap.get());
    image.width = w;
    image.height = h;
    int stride = api.FPDFBitmap_GetStride(bitmap.get());
    const auto* pixels = static_cast<const unsigned char*>(api.FPDFBitmap_GetBuffer(bitmap.get()));
    if (w <= 0 || h <= 0 || pixels == nullptr || int64_t{stride} < int64_t{w} * 4)
      return StepAnswer::failure("Failed to create image buffer for OCR");
    // The bitmap is R, G, B, A already (reverse byte order): dropping A gives RGB.
    std::vector<unsigned char>& rgb = image.rgb;
    rgb.resize(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const unsigned char* src = pixels + static_cast<ptrdiff_t>(y) * stride;
      unsigned char* dst = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
      for (int x = 0; x < w; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
      }
    }
  }
  return image;
}

StepAnswer ocr_page(const PdfiumDocument& doc, OcrEngine& engine, int index) {
  auto rendered = render_for_ocr(doc, index);
  if (auto* answer = std::get_if<StepAnswer>(&rendered)) return std::move(*answer);
  const OcrImage& image = std::get<OcrImage>(rendered);
  Outcome<std::string> text = recognise_rgb(engine, image.rgb.data(), image.width, image.height);
  if (!text.ok()) return StepAnswer::failure(text.error());
  return StepAnswer::value(std::move(text).value());
}

}  // namespace sealbook::pdf_reader
