/*
 * Pins the wording of AppError and the behaviour of Result. message() is the text for display,
 * debug() the quoted form that names the error's kind, and a Result holds either a value or an
 * AppError, with ok() telling which.
 */
#include "app/app_error.h"

#include <gtest/gtest.h>

using namespace sealbook;

TEST(AppError, DisplayTextIsPrefixThenPayload) {
  struct Case { AppError error; std::string_view message; };
  const Case cases[] = {
      {AppError::pdf_extraction("no text"), "PDF extraction failed: no text"},
      {AppError::pdf_validation("Invalid PDF format. a; b"), "PDF validation failed: Invalid PDF format. a; b"},
      {AppError::pdf_parsing("x"), "PDF parsing failed: x"},
      {AppError::store_unavailable(), "Database error: Query is not read-only"},
      {AppError::database(DbError::sqlite(1, "near \"x\": syntax error")), "Database error: near \"x\": syntax error"},
      {AppError::io(IoError::from_errno(2)), "IO error: No such file or directory"},
      {AppError::duplicate(""), "Duplicate record: "},
      {AppError::not_found("Record 7 not found"), "Record not found: Record 7 not found"},
      {AppError::auth("Not logged in"), "Authentication error: Not logged in"},
      {AppError::http("timeout"), "HTTP request failed: timeout"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(AppError, DebugFormQuotesThePayload) {
  // The payload's quotes and newline must come out as backslash escapes, so the debug text stays
  // on one line.
  EXPECT_EQ(AppError::duplicate("a \"b\"\n").debug(), "Duplicate(\"a \\\"b\\\"\\n\")");
  EXPECT_EQ(AppError::store_unavailable().debug(), "Database(InvalidQuery)");
  // The single number passed in, 14, is expected in both the code and the extended_code field.
  EXPECT_EQ(AppError::database(DbError::sqlite(14, "unable to open database file")).debug(),
            "Database(SqliteFailure(Error { code: 14, extended_code: 14 }, Some(\"unable to open database file\")))");
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 3;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  Result<int> bad = AppError::not_found("x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::NotFound);
  // The fallback 9 is returned because bad holds an error; on good it would be 3.
  EXPECT_EQ(bad.value_or(9), 9);
  Result<void> done = ok_result();
  EXPECT_TRUE(done.ok());
  // A string literal must convert to the value side, not to an error.
  Result<std::string> text = "abc";
  EXPECT_EQ(*text, "abc");
}
