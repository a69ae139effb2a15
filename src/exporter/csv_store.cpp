#include "exporter/csv_store.h"

#include <sqlite3.h>

#include "database/store.h"

namespace sealbook {

namespace {

class StoreSink : public CsvRowSink {
 public:
  explicit StoreSink(sqlite3* db) : db_(db) {}
  Result<bool> check_duplicate(const FitTestRecord& record) override {
    return sealbook::check_duplicate(db_, record);
  }
  Result<int64_t> insert_record(const FitTestRecord& record) override {
    return sealbook::insert_record(db_, record);
  }

 private:
  sqlite3* db_;
};

// BEGIN on construction; COMMIT in commit(); ROLLBACK if neither happened (an exception).
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db), open_(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {}
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Result<void> commit() {
    if (!open_) return ok_result();  // rows were committed one by one
    open_ = false;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      auto error = AppError::database(DbError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return error;
    }
    return ok_result();
  }

 private:
  sqlite3* db_;
  bool open_;
};

}  // namespace

std::variant<CsvPreview, std::string> preview_csv_file(const std::string& path) {
  auto opened = open_portacount_csv(path);
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  return preview_csv_rows(std::get<OpenedCsv>(opened));
}

std::variant<CsvImportResult, std::string> import_csv_file(const std::string& path) {
  auto opened = open_portacount_csv(path);
  if (auto* failure = std::get_if<std::string>(&opened)) return *failure;
  auto& csv = std::get<OpenedCsv>(opened);
  auto result = with_store_lock([&](sqlite3* db) -> Result<CsvImportResult> {
    Transaction transaction(db);
    StoreSink sink(db);
    CsvImportResult imported = import_csv_rows(csv, sink);
    auto committed = transaction.commit();
    if (!committed.ok()) return committed.error();
    return imported;
  });
  if (!result.ok()) return result.error().message();
  return std::move(result).value();
}

}  // namespace sealbook
