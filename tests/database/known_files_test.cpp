// The files already read: a remembered content answers only while its record is live and is
// still the row it was read as, whatever road removed, replaced or changed rows since.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "database/known_files.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"

using namespace sealbook;
using fixtures::TempStore;

namespace {

const std::string kContent(64, 'a');

int64_t store_with_content(const FitTestRecord& record) {
  auto stored = db_store_watched_record(record, kContent);
  EXPECT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_TRUE(stored->record_id.has_value());
  return stored.ok() && stored->record_id ? *stored->record_id : 0;
}

}  // namespace

TEST(KnownFiles, AnswerOnlyWhileTheirRecordStands) {
  struct Case {
    const char* what;
    std::function<void(TempStore&, const FitTestRecord&, int64_t id)> change;
    bool still_known;
  };
  const std::string id_of = "WHERE id = ";
  const Case cases[] = {
      {"nothing changed", [](TempStore&, const FitTestRecord&, int64_t) {}, true},
      {"another field edited",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET company = 'Other', first_name = 'X' " + id_of + std::to_string(id));
       },
       true},
      {"a merge restore of the same record",
       [](TempStore&, const FitTestRecord& r, int64_t) {
         uint64_t skipped = 0, restored = 0;
         ASSERT_TRUE(db_restore_records(true, {r}, skipped, restored).ok());
         EXPECT_EQ(skipped, 1u);
       },
       true},
      {"deleted", [](TempStore&, const FitTestRecord&, int64_t id) { ASSERT_TRUE(db_delete_record(id).ok()); },
       false},
      {"soft-deleted (the server knows it)",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET sync_id = 'srv-1' " + id_of + std::to_string(id));
         ASSERT_TRUE(db_delete_record(id).ok());
         EXPECT_EQ(s.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
       },
       false},
      {"cleared", [](TempStore&, const FitTestRecord&, int64_t) { ASSERT_TRUE(db_clear_records().ok()); }, false},
      {"replaced by a restore of the same record",
       [](TempStore&, const FitTestRecord& r, int64_t) {
         uint64_t skipped = 0, restored = 0;
         ASSERT_TRUE(db_restore_records(false, {r}, skipped, restored).ok());
         EXPECT_EQ(restored, 1u);
       },
       false},
      {"removed by a pull",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET sync_id = 'srv-2' " + id_of + std::to_string(id));
         ASSERT_TRUE(db_delete_by_sync_id("srv-2").ok());
       },
       false},
      {"its key edited",
       [&](TempStore& s, const FitTestRecord&, int64_t id) {
         s.exec("UPDATE fit_tests SET test_time = '23:59' " + id_of + std::to_string(id));
       },
       false},
      {"its id held by another row of the same key",
       [&](TempStore& s, const FitTestRecord& r, int64_t id) {
         s.exec("DELETE FROM fit_tests; INSERT INTO fit_tests (id, id_number, last_name, test_date, test_time, "
                "created_at) VALUES (" + std::to_string(id) + ", '" + r.id_number + "', '" + r.last_name +
                "', '" + r.test_date + "', '" + r.test_time + "', '1999-01-01 00:00:00')");
       },
       false},
  };
  for (const auto& c : cases) {
    TempStore store;
    const FitTestRecord record = fixtures::sample_record(3);
    const int64_t id = store_with_content(record);
    c.change(store, record, id);
    auto known = db_find_known_file(kContent);
    ASSERT_TRUE(known.ok()) << c.what << ": " << known.error().message();
    EXPECT_EQ(known->has_value(), c.still_known) << c.what;
    if (*known) {
      // The texts are the file's own reading, whatever the row was edited to.
      EXPECT_EQ((*known)->record_id, id) << c.what;
      EXPECT_EQ((*known)->first_name, record.first_name) << c.what;
      EXPECT_EQ((*known)->last_name, record.last_name) << c.what;
      EXPECT_EQ((*known)->id_number, record.id_number) << c.what;
      EXPECT_EQ((*known)->test_date, record.test_date) << c.what;
      EXPECT_EQ((*known)->test_time, record.test_time) << c.what;
    } else {
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_files"), 0) << c.what << ": a stale entry stays";
    }
  }
}

// A file found to duplicate a stored record is remembered with that record; one that only
// duplicates a soft-deleted row is not, and a new content never answers.
TEST(KnownFiles, ADuplicateIsRememberedWithTheLiveRecordItDuplicates) {
  TempStore store;
  const FitTestRecord live = fixtures::sample_record(1);
  const FitTestRecord gone = fixtures::sample_record(2);
  auto first = db_store_watched_record(live);
  ASSERT_TRUE(first.ok() && first->record_id);
  auto second = db_store_watched_record(gone);
  ASSERT_TRUE(second.ok() && second->record_id);
  store.exec("UPDATE fit_tests SET sync_id = 'srv', deleted_at = '2024-01-01' WHERE id = " +
             std::to_string(*second->record_id));

  const std::string copy_of_live(64, 'b'), copy_of_gone(64, 'c');
  auto dup = db_store_watched_record(live, copy_of_live);
  ASSERT_TRUE(dup.ok());
  EXPECT_TRUE(dup->is_duplicate);
  EXPECT_FALSE(dup->record_id);
  auto known = db_find_known_file(copy_of_live);
  ASSERT_TRUE(known.ok() && *known);
  EXPECT_EQ((*known)->record_id, *first->record_id);

  auto dup_gone = db_store_watched_record(gone, copy_of_gone);
  ASSERT_TRUE(dup_gone.ok());
  EXPECT_TRUE(dup_gone->is_duplicate);
  auto not_known = db_find_known_file(copy_of_gone);
  ASSERT_TRUE(not_known.ok());
  EXPECT_FALSE(*not_known);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_files"), 1);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 2);

  auto unknown = db_find_known_file(std::string(64, 'd'));
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(*unknown);
}

// A store file made by an earlier build gains the table when it is opened, and keeps its rows.
TEST(KnownFiles, AnEarlierStoreGainsTheTable) {
  FitTestRecord record = fixtures::sample_record(5);
  {
    TempStore store;
    ASSERT_TRUE(db_store_watched_record(record).ok());
    store.exec("DROP TABLE known_files");
    reset_store_for_testing();
    ASSERT_TRUE(init_database().ok());
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
    auto dup = db_store_watched_record(record, kContent);
    ASSERT_TRUE(dup.ok());
    EXPECT_TRUE(dup->is_duplicate);
    auto known = db_find_known_file(kContent);
    ASSERT_TRUE(known.ok());
    EXPECT_TRUE(known->has_value());
  }
}

// ---- Refusals ----

namespace {

// A file of `bytes` in the store's folder, opened and looked up as an import opens it.
struct OpenedFile {
  std::filesystem::path path;
  file::InputFile input;
  FileContent content;
};

// The version the engine program would say it is.
const std::string kEngine = "0.6.6-engine";

OpenedFile open_file(const TempStore& store, const std::string& name, const std::string& bytes,
                     const std::string& engine = kEngine) {
  const auto path = store.root() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  file::InputFile input = file::InputFile::open(path.string());
  FileContent content = db_look_up_file_content(input, engine);
  return {path, std::move(input), std::move(content)};
}

// The same bytes looked up afresh.
FileContent look_up_again(const std::filesystem::path& path, const std::string& engine = kEngine) {
  return db_look_up_file_content(file::InputFile::open(path.string()), engine);
}

const AppError kParserRefusal =
    AppError::pdf_validation("Invalid PDF format. Missing required fields: ID NUMBER");
const AppError kNoText =
    AppError::pdf_extraction("No text could be extracted from PDF (all extraction methods failed)");

}  // namespace

// Only what the same bytes always meet is remembered, and only after a whole reading.
TEST(KnownRefusals, OnlyALastingRefusalOfAWholeReadingIsRemembered) {
  struct Case {
    const char* what;
    AppError refusal;
    bool read_whole;
    bool remembered;
  };
  const Case cases[] = {
      {"the parser's refusal", kParserRefusal, true, true},
      {"no text from any engine", kNoText, true, true},
      {"the parser's refusal of a reading that stopped early", kParserRefusal, false, false},
      {"no text from a reading that stopped early", kNoText, false, false},
      {"PDFium not loading", AppError::pdf_extraction("Failed to load pdfium: not found"), true,
       false},
      {"a document PDFium cannot load",
       AppError::pdf_extraction("Pdfium failed to load PDF: format"), true, false},
      {"no regular file", AppError::pdf_extraction("Not a regular file: /tmp/x.pdf"), true, false},
      {"another parse failure", AppError::pdf_parsing("no record"), true, false},
      {"the store failing", AppError::database(DbError::other("database is locked")), true, false},
      {"an input error", AppError::io(IoError::from_errno(EIO)), true, false},
  };
  TempStore store;
  int n = 0;
  for (const auto& c : cases) {
    const OpenedFile f =
        open_file(store, "f" + std::to_string(n), "bytes of file " + std::to_string(n));
    ++n;
    ASSERT_TRUE(f.content.sha256) << c.what;
    EXPECT_FALSE(f.content.refusal) << c.what;
    db_remember_refusal(f.input, f.content, c.refusal, c.read_whole);
    const FileContent again = look_up_again(f.path);
    ASSERT_EQ(again.refusal.has_value(), c.remembered) << c.what;
    EXPECT_FALSE(again.known) << c.what;
    if (again.refusal) {
      EXPECT_EQ(again.refusal->kind(), c.refusal.kind()) << c.what;
      EXPECT_EQ(again.refusal->message(), c.refusal.message()) << c.what;
    }
  }
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), 2);
}

// What the engines read is known only while the file holds the bytes hashed: a file changed
// after its look-up has no content to remember a record or a refusal with.
TEST(KnownRefusals, AFileChangedAfterItsLookUpIsNotRemembered) {
  const std::string bytes = "the bytes that were hashed";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
    bool unchanged;
  };
  const Case cases[] = {
      {"nothing", [](const std::filesystem::path&) {}, true},
      {"rewritten in place, as long, other bytes",
       [&](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::binary) << std::string(bytes.size(), 'x');
       },
       false},
      {"a byte appended",
       [](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << "!";
       },
       false},
      {"emptied", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); },
       false},
      {"the same bytes with another modification time",
       [](const std::filesystem::path& p) {
         std::filesystem::last_write_time(
             p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    TempStore store;
    const OpenedFile f = open_file(store, "f" + std::to_string(n++), bytes);
    ASSERT_TRUE(f.content.sha256) << c.what;
    c.change(f.path);
    const auto sha = sha256_if_unchanged(f.input, f.content);
    EXPECT_EQ(sha.has_value(), c.unchanged) << c.what;
    if (sha) {
      EXPECT_EQ(*sha, *f.content.sha256) << c.what;
    }
    db_remember_refusal(f.input, f.content, kParserRefusal, true);
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), c.unchanged ? 1 : 0)
        << c.what;
  }
}

// A remembered refusal answers only for the program and engine versions that gave it and while
// it can be read. An engine that cannot tell its version finds none and leaves the rows.
TEST(KnownRefusals, AnswerOnlyForTheVersionThatGaveThem) {
  struct Case {
    const char* what;
    const char* change;
    bool answered;
    int rows_left;  // -1: no table to count in
    std::string engine = kEngine;  // of the second look-up
  };
  const Case cases[] = {
      {"nothing changed", "", true, 1},
      {"given by another version", "UPDATE known_refusals SET program_version = '0.0.1-other'",
       false, 0},
      {"of a kind this version does not remember", "UPDATE known_refusals SET failure_kind = 'Io'",
       false, 0},
      {"the table gone", "DROP TABLE known_refusals", false, -1},
      {"looked up with another engine", "", false, 0, "0.6.7-engine"},
      {"written by an earlier build, naming no engine",
       "UPDATE known_refusals SET engine_version = ''", false, 0},
      {"looked up with an engine that cannot tell its version", "", false, 1, ""},
  };
  for (const auto& c : cases) {
    TempStore store;
    const OpenedFile f = open_file(store, "f.pdf", "refused bytes");
    db_remember_refusal(f.input, f.content, kNoText, true);
    store.exec(c.change);
    const FileContent again = look_up_again(f.path, c.engine);
    EXPECT_EQ(again.refusal.has_value(), c.answered) << c.what;
    EXPECT_EQ(again.sha256, f.content.sha256) << c.what;
    if (c.rows_left >= 0) {
      EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), c.rows_left) << c.what;
    }
  }
}

// A store file made by an earlier build gains the refusals' table when it is opened.
TEST(KnownRefusals, AnEarlierStoreGainsTheTable) {
  TempStore store;
  ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(6)).ok());
  store.exec("DROP TABLE known_refusals");
  reset_store_for_testing();
  ASSERT_TRUE(init_database().ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 1);
  const OpenedFile f = open_file(store, "f.pdf", "refused bytes");
  db_remember_refusal(f.input, f.content, kParserRefusal, true);
  const FileContent again = look_up_again(f.path);
  ASSERT_TRUE(again.refusal);
  EXPECT_EQ(again.refusal->message(), kParserRefusal.message());
}

// A refusals' table of an earlier build, which named no engine, gains the engine's column when
// the store is opened: its rows stay until looked up, and then count for no engine, so the
// file is read again. Without an engine version nothing is remembered.
TEST(KnownRefusals, AnEarlierTableGainsTheEngineAndItsRowsAreReadAgain) {
  TempStore store;
  const OpenedFile f = open_file(store, "f.pdf", "refused bytes");
  ASSERT_TRUE(f.content.sha256);
  store.exec("DROP TABLE known_refusals");
  store.exec(
      "CREATE TABLE known_refusals (content_sha256 TEXT PRIMARY KEY, failure_kind TEXT NOT NULL, "
      "message TEXT NOT NULL, program_version TEXT NOT NULL)");
  store.exec("INSERT INTO known_refusals VALUES ('" + *f.content.sha256 +
             "', 'PdfExtraction', 'No text could be extracted from PDF (all extraction methods "
             "failed)', '" SEALBOOK_VERSION "')");
  reset_store_for_testing();
  ASSERT_TRUE(init_database().ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals WHERE engine_version = ''"), 1);

  const FileContent again = look_up_again(f.path);
  EXPECT_FALSE(again.refusal);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), 0);

  const OpenedFile unknown = open_file(store, "g.pdf", "other refused bytes", "");
  db_remember_refusal(unknown.input, unknown.content, kNoText, true);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals"), 0);

  const OpenedFile read = open_file(store, "f.pdf", "refused bytes");
  db_remember_refusal(read.input, read.content, kNoText, true);
  ASSERT_TRUE(look_up_again(f.path).refusal);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM known_refusals WHERE engine_version = '" +
                            kEngine + "'"),
            1);
}
