// Text helpers shared by every subsystem: Unicode White_Space trimming, the program's line
// rules, full Unicode upper-casing and UTF-8 checks. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sealbook::text {

// True for the code points of Unicode's White_Space property.
bool is_white_space(char32_t cp);

// Removes White_Space characters at both ends only. Invalid UTF-8 at an end is kept.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Removes the bytes of `set` at the start (or the end) only: for formats that name their own
// blanks, where Unicode's White_Space would take more (HTTP's are space and tab).
std::string_view trim_start_bytes(std::string_view s, std::string_view set);
std::string_view trim_end_bytes(std::string_view s, std::string_view set);

// A line feed ends a line; a carriage return directly before it belongs to neither line;
// a line feed at the very end starts no further line. "" gives no lines.
std::vector<std::string_view> split_lines(std::string_view s);

// Joins with single line feeds, none at the end.
std::string join_lines(const std::vector<std::string>& lines);
std::string join_lines(const std::vector<std::string_view>& lines);

// Full Unicode upper-case mapping (ß -> SS). Invalid UTF-8 sequences become U+FFFD.
std::string to_upper(std::string_view s);
// Full Unicode lower-case mapping (root locale). Invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view s);

// ASCII-only case folding, for keys and header names that are ASCII by contract.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Replaces each invalid UTF-8 sequence with U+FFFD (as a lossy decoder would).
std::string to_utf8_lossy(std::string_view s);
// The same, and each code point for which `replace` answers true becomes U+FFFD as well.
std::string to_utf8_replacing(std::string_view s, bool (*replace)(char32_t));
// A Unicode noncharacter: U+FDD0 to U+FDEF and the last two code points of every plane.
bool is_noncharacter(char32_t cp);

// Decodes one code point at s[pos]; advances pos. Invalid bytes give U+FFFD and advance by one.
char32_t decode_utf8(std::string_view s, size_t& pos);
// Where the code point that ends just before s[end] begins: the last byte before `end` that is no
// continuation byte (0 when there is none). REQUIRES: 0 < end <= s.size().
size_t code_point_start_before(std::string_view s, size_t end);
void append_utf8(std::string& out, char32_t cp);

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
// Equal when A-Z and a-z count as the same; every other byte must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace sealbook::text
