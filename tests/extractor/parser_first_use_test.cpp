// Runs alone in its process: it observes which shared patterns the first parses build.
#include <gtest/gtest.h>

#include "extractor/parser/parser.h"
#include "extractor/report_texts.h"

using namespace sealbook;

namespace {

size_t built_count() {
  size_t n = 0;
  for (size_t i = 0; i < kReportPatternCount; ++i)
    n += is_report_pattern_built(static_cast<ReportPattern>(i));
  return n;
}

}  // namespace

TEST(ParserFirstUse, PatternsAreBuiltOnlyWhenAParseNeedsThem) {
  ASSERT_FALSE(parse_report_text("ID NUMBER 12").ok());
  EXPECT_EQ(built_count(), 0u);  // a refused text builds no field pattern

  ASSERT_TRUE(parse_report_text(test::kMinimalReport + "TEST TIME 10:00\n").ok());
  EXPECT_EQ(built_count(), 33u);  // the fallback is not consulted when TEST TIME has a value
  EXPECT_FALSE(is_report_pattern_built(ReportPattern::test_time_fallback));

  ASSERT_TRUE(parse_report_text(test::kMinimalReport).ok());
  EXPECT_EQ(built_count(), 34u);
}
