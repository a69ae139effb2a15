// Row helpers shared by the store's query files (not part of the public store header).
// REQUIRES for all: the caller holds the store lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/record.h"
#include "database/sqlite_statement.h"
#include "database/store.h"

namespace sealbook {

// "INSERT INTO fit_tests (<48 data columns>) VALUES (?, ... ?)".
const std::string& insert_data_fields_sql();

// The same with more columns after the data ones: `extra_columns` and `extra_values` each
// start with ", " (e.g. ", sync_id", ", ?").
std::string insert_data_fields_sql(std::string_view extra_columns, std::string_view extra_values);

// "UPDATE fit_tests SET <each data column> = ?, ..." followed by `rest` (", ..." or " WHERE ...").
std::string update_data_fields_sql(std::string_view rest);

// Binds the 48 data fields as text at positions first .. first+47.
Result<void> bind_data_fields(sqlite::Statement& stmt, const FitTestRecord& record, int first);

// One INSERT of the record's 48 data fields; no duplicate test.
Result<void> insert_data_fields(sqlite3* db, const FitTestRecord& record);
// The same, and the row keeps the record's sync id when it carries one that no stored row holds.
Result<void> insert_data_fields_keeping_sync_id(sqlite3* db, const FitTestRecord& record);

// What a list read does when stepping fails part-way.
enum class ListReadRule {
  kEndOnStepError,   // the rows read so far are the list (pages, push queue)
  kFailOnStepError,  // the read fails: lists that feed a backup, an export or a full sync
};

// Reads every row of a prepared and bound whole-row query into records; rows that
// row_to_record rejects are left out. `expected` rows are made room for at once, so a page of
// 10,000 records is not moved again and again as the list grows.
Result<std::vector<FitTestRecord>> read_record_rows(sqlite::Statement& stmt, ListReadRule rule,
                                                    size_t expected = 0);

}  // namespace sealbook
