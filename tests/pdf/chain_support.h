// Runs a text-extraction call with standard error captured, and reads report fields out of
// text the way the report parser's patterns do.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/app_error.h"

namespace sealbook::test {

struct CapturedRun {
  std::optional<std::string> text;  // set on success
  std::string error;                // the error's message on failure
  std::vector<std::string> lines;   // standard error, one entry a line
};

template <typename Fn>
CapturedRun capture_run(Fn&& fn) {
  testing::internal::CaptureStderr();
  Result<std::string> got = fn();
  std::string err = testing::internal::GetCapturedStderr();
  CapturedRun run;
  if (got.ok())
    run.text = *got;
  else
    run.error = got.error().message();
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    run.lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  return run;
}

// Group 1 of the first match, or "" (case-insensitive, as the parser's patterns are).
inline std::string field(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern, std::regex::icase))) return {};
  return m[1].str();
}

inline const char* kIdNumber = R"(ID\s*NUMBER\s*([A-Z0-9][A-Z0-9\-]+))";
inline const char* kLastName = R"(LAST\s*NAME\s*([A-Z][A-Z\-]+))";
inline const char* kFirstName = R"(FIRST\s*NAME\s*([A-Z][A-Z]+))";
inline const char* kTestDate = R"(TEST\s*DATE\s*(\d{2}/\d{2}/\d{4}))";
inline const char* kOverall = R"(OVERALL (?:FIT FACTOR|FF)\s*(\d+))";

}  // namespace sealbook::test
