/*
 * Decodes, encodes, trims, splits, joins, case-maps and checks UTF-8 text held as plain bytes.
 * sequence_length judges only the shape of a sequence and decode_utf8 adds the range checks;
 * Unicode trimming, validation and replacement rest on that pair, so they agree on what is
 * malformed. Case mapping goes through ICU only when a byte outside ASCII is present. No state is
 * kept between calls. Trimmed and split results are views into the caller's buffer, which must
 * outlive them.
 */
#include "util/text.h"

#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace sealbook::text {

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Length of a well-formed UTF-8 sequence starting at s[pos], or 0.
size_t sequence_length(std::string_view s, size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  // The lead byte's high bits set the length: 0xE2 >> 4 is 0xE, so 3, while a continuation byte
  // such as 0x80 matches no pattern and gives 0. Overlong forms and surrogates still pass here;
  // decode_utf8 turns them away.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

size_t code_point_start_before(std::string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

char32_t decode_utf8(std::string_view s, size_t& pos) {
  // sequence_length reads s[pos] at once, so `pos` must be below s.size().
  size_t len = sequence_length(s, pos);
  auto b0 = static_cast<unsigned char>(s[pos]);
  if (len == 0) {
    ++pos;
    return 0xFFFD;
  }
  char32_t cp;
  if (len == 1) {
    cp = b0;
  } else if (len == 2) {
    cp = ((b0 & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    // Two bytes can spell a value that fits in one: C1 BF gives 0x7F. Setting len to 1 steps over
    // the lead byte alone, so the BF is decoded next and gives a second U+FFFD.
    if (cp < 0x80) cp = 0xFFFD, len = 1;
  } else if (len == 3) {
    cp = ((b0 & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    // ED A0 80 would give 0xD800, a surrogate, which UTF-8 may not carry.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD, len = 1;
  } else {
    cp = ((b0 & 0x07) << 18) | ((s[pos + 1] & 0x3F) << 12) | ((s[pos + 2] & 0x3F) << 6) |
         (s[pos + 3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD, len = 1;
  }
  pos += len;
  return cp;
}

// The value is not checked: `cp` must be a code point up to 0x10FFFF and no surrogate. 0x20AC
// takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    // A malformed byte ends the trimming and stays in the result.
    if (sequence_length(s, pos) == 0) break;
    char32_t cp = decode_utf8(s, next);
    if (!is_white_space(cp)) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last sequence.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    // The sequence must reach exactly to `end`. In "A" followed by a stray 0x80, the walk stops at
    // "A", whose length 1 is not 2, so the stray byte is kept.
    if (sequence_length(s, start) != end - start) break;
    size_t p = start;
    if (!is_white_space(decode_utf8(s, p))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_start_bytes(std::string_view s, std::string_view set) {
  const size_t first = s.find_first_not_of(set);
  // When every byte is in `set`, the result is an empty view at the end of `s`, still inside the
  // caller's buffer.
  return first == std::string_view::npos ? s.substr(s.size()) : s.substr(first);
}

std::string_view trim_end_bytes(std::string_view s, std::string_view set) {
  const size_t last = s.find_last_not_of(set);
  return last == std::string_view::npos ? s.substr(0, 0) : s.substr(0, last + 1);
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t lf = s.find('\n', start);
    size_t end = lf == std::string_view::npos ? s.size() : lf;
    std::string_view line = s.substr(start, end - start);
    // The carriage return goes only when a line feed follows it: "a\r\n\nb\r" gives "a", "" and
    // "b\r".
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// One body for owned strings and views. It does not undo split_lines exactly: a final line feed
// and the removed carriage returns are not restored.
template <typename Lines>
static std::string join_impl(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) { return join_impl(lines); }
std::string join_lines(const std::vector<std::string_view>& lines) { return join_impl(lines); }

namespace {

bool is_ascii(std::string_view s) {
  // The loop variable is unsigned because plain char may be signed, and then no byte would compare
  // as 0x80 or more.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// ICU's root-locale mapping `map` of the whole text (a member such as UnicodeString::toUpper).
std::string icu_case_mapped(std::string_view s,
                            icu::UnicodeString& (icu::UnicodeString::*map)(const icu::Locale&)) {
  // The whole text is mapped at once, since a mapping can change the length or depend on
  // neighbouring letters. The root locale keeps the result independent of the user's language
  // settings.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  (u.*map)(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) return ascii_upper(s);
  return icu_case_mapped(s, &icu::UnicodeString::toUpper);
}

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);
  return icu_case_mapped(s, &icu::UnicodeString::toLower);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t before = pos;
    size_t len = sequence_length(s, pos);
    if (len == 0) return false;
    char32_t cp = decode_utf8(s, pos);
    // decode_utf8 also returns U+FFFD for a real one in the text. That one advances by three
    // bytes, a rejected sequence by one: C0 80 has a valid shape but advances by 1, so it fails
    // here.
    if (cp == 0xFFFD && pos - before != 3) return false;
    if (cp == 0xFFFD && s.substr(before, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) { return to_utf8_replacing(s, nullptr); }

// The mask drops the plane and the lowest bit, so 0x1FFFE and 0x1FFFF both reduce to 0xFFFE.
bool is_noncharacter(char32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE; }

std::string to_utf8_replacing(std::string_view s, bool (*replace)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    size_t before = pos;
    char32_t cp = decode_utf8(s, pos);
    // `replace` may be null, which leaves only malformed bytes to replace. Each of those grows
    // from one byte to three, so the output can exceed the reserved size.
    if ((cp == 0xFFFD && s.substr(before, pos - before) != "\xEF\xBF\xBD") || (replace && replace(cp))) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(before, pos - before));
    }
  }
  return out;
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  // The size test comes first so that a short `s` is never taken as a match for a longer prefix.
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace sealbook::text
