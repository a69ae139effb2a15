// The schema texts of the database file. They are part of the file's format: SQLite keeps them
// in sqlite_master, and older files are recognised by what they lack.
#pragma once

#include <string_view>

namespace sealbook::schema {

// fit_tests as created today: 50 columns; the four sync columns come from the sync migration.
inline constexpr std::string_view kCreateFitTests =
    "CREATE TABLE IF NOT EXISTS fit_tests (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            -- Personal Information\n"
    "            id_number TEXT,\n"
    "            last_name TEXT,\n"
    "            first_name TEXT,\n"
    "            company TEXT,\n"
    "            location TEXT,\n"
    "            -- Test Details\n"
    "            test_date TEXT,\n"
    "            test_time TEXT,\n"
    "            due_date TEXT,\n"
    "            note TEXT,\n"
    "            fit_test_operator TEXT,\n"
    "            -- Equipment Details\n"
    "            glasses TEXT,\n"
    "            head_wear TEXT,\n"
    "            filter TEXT,\n"
    "            mask TEXT,\n"
    "            portacount_sn TEXT,\n"
    "            n95_companion TEXT,\n"
    "            -- Respirator Information\n"
    "            respirator TEXT,\n"
    "            manufacturer TEXT,\n"
    "            model TEXT,\n"
    "            mask_style TEXT,\n"
    "            mask_size TEXT,\n"
    "            protocol TEXT,\n"
    "            pass_level TEXT,\n"
    "            approval TEXT,\n"
    "            efficiency_99_percent TEXT,\n"
    "            -- Exercise 1: Normal Breathing 1\n"
    "            normal_breathing_1_duration TEXT,\n"
    "            normal_breathing_1_fit_factor TEXT,\n"
    "            normal_breathing_1_pass TEXT,\n"
    "            -- Exercise 2: Deep Breathing\n"
    "            deep_breathing_duration TEXT,\n"
    "            deep_breathing_fit_factor TEXT,\n"
    "            deep_breathing_pass TEXT,\n"
    "            -- Exercise 3: Head Side to Side\n"
    "            head_side_to_side_duration TEXT,\n"
    "            head_side_to_side_fit_factor TEXT,\n"
    "            head_side_to_side_pass TEXT,\n"
    "            -- Exercise 4: Head Up and Down\n"
    "            head_up_and_down_duration TEXT,\n"
    "            head_up_and_down_fit_factor TEXT,\n"
    "            head_up_and_down_pass TEXT,\n"
    "            -- Exercise 5: Talk Out Loud\n"
    "            talk_out_loud_duration TEXT,\n"
    "            talk_out_loud_fit_factor TEXT,\n"
    "            talk_out_loud_pass TEXT,\n"
    "            -- Exercise 6: Bending Over\n"
    "            bending_over_duration TEXT,\n"
    "            bending_over_fit_factor TEXT,\n"
    "            bending_over_pass TEXT,\n"
    "            -- Exercise 7: Normal Breathing 2\n"
    "            normal_breathing_2_duration TEXT,\n"
    "            normal_breathing_2_fit_factor TEXT,\n"
    "            normal_breathing_2_pass TEXT,\n"
    "            -- Overall Results\n"
    "            overall_fit_factor TEXT,\n"
    "            overall_pass TEXT,\n"
    "            -- System Fields\n"
    "            created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
    "        )";

// The six indexes made at every start, in this order.
inline constexpr std::string_view kSetupIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_id_number ON fit_tests(id_number)",
    "CREATE INDEX IF NOT EXISTS idx_test_date ON fit_tests(test_date)",
    "CREATE INDEX IF NOT EXISTS idx_company ON fit_tests(company)",
    "CREATE INDEX IF NOT EXISTS idx_name ON fit_tests(last_name, first_name)",
    "CREATE INDEX IF NOT EXISTS idx_overall_pass ON fit_tests(overall_pass)",
    "CREATE INDEX IF NOT EXISTS idx_exact_duplicate ON fit_tests(\n"
    "            id_number, test_date, test_time, last_name, first_name,\n"
    "            company, location, due_date, respirator, manufacturer,\n"
    "            model, overall_fit_factor, overall_pass\n"
    "        )",
};

// Made at every start after the migrations (it names a sync column), so a file made by an
// earlier build gains it when this build opens it; the earlier build never names it and keeps
// reading and writing the file. Live rows newest first: it serves the newest-first reads
// ("deleted_at IS NULL ORDER BY created_at DESC, id DESC", the id order of ties sorted within
// each second) and holds every column that the windowed analytics and statistics statements
// read, so they scan it instead of the table. It holds no due-date column: the due-date lists
// keep their plan, and with it the order of rows that share a date.
inline constexpr std::string_view kCreateLiveIndex =
    "CREATE INDEX IF NOT EXISTS idx_live_newest ON fit_tests(\n"
    "            deleted_at, created_at, test_date, overall_pass,\n"
    "            normal_breathing_1_pass, deep_breathing_pass, head_side_to_side_pass,\n"
    "            head_up_and_down_pass, talk_out_loud_pass, bending_over_pass,\n"
    "            normal_breathing_2_pass, overall_fit_factor, company, respirator,\n"
    "            fit_test_operator\n"
    "        )";

// Operator migration: files made before fit_test_operator existed.
inline constexpr std::string_view kOperatorProbe =
    "SELECT fit_test_operator FROM fit_tests LIMIT 1";
inline constexpr std::string_view kAddOperatorColumn =
    "ALTER TABLE fit_tests ADD COLUMN fit_test_operator TEXT";

// Sync migration: the four sync columns and their indexes, made only when the columns are added.
inline constexpr std::string_view kSyncProbe = "SELECT sync_id FROM fit_tests LIMIT 1";
inline constexpr std::string_view kSyncMigration[] = {
    "ALTER TABLE fit_tests ADD COLUMN sync_id TEXT",
    "ALTER TABLE fit_tests ADD COLUMN updated_at TEXT",
    "ALTER TABLE fit_tests ADD COLUMN deleted_at TEXT",
    "ALTER TABLE fit_tests ADD COLUMN is_synced INTEGER DEFAULT 0",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_sync_id ON fit_tests(sync_id)",
    "CREATE INDEX IF NOT EXISTS idx_updated_at ON fit_tests(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_deleted_at ON fit_tests(deleted_at)",
    "CREATE INDEX IF NOT EXISTS idx_is_synced ON fit_tests(is_synced)",
};

inline constexpr std::string_view kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "            key TEXT PRIMARY KEY,\n"
    "            value TEXT NOT NULL,\n"
    "            updated_at TEXT DEFAULT CURRENT_TIMESTAMP\n"
    "        )";

inline constexpr std::string_view kCreateSyncState =
    "CREATE TABLE IF NOT EXISTS sync_state (\n"
    "            key TEXT PRIMARY KEY,\n"
    "            value TEXT NOT NULL,\n"
    "            updated_at TEXT DEFAULT CURRENT_TIMESTAMP\n"
    "        )";

// The files already read: the SHA-256 of a file's bytes and the record it was stored as or
// found to be a duplicate of, with the fields the import's texts print. An entry counts only
// while that row is live and still holds the same id, creation time and duplicate key, so rows
// removed or replaced by any road make it stale without this table being told. Made at every
// start: a file from an earlier build gains it, and that build never names it.
inline constexpr std::string_view kCreateKnownFiles =
    "CREATE TABLE IF NOT EXISTS known_files (\n"
    "            content_sha256 TEXT PRIMARY KEY,\n"
    "            record_id INTEGER NOT NULL,\n"
    "            record_created_at TEXT,\n"
    "            id_number TEXT NOT NULL,\n"
    "            last_name TEXT NOT NULL,\n"
    "            first_name TEXT NOT NULL,\n"
    "            test_date TEXT NOT NULL,\n"
    "            test_time TEXT NOT NULL\n"
    "        )";

// The files read whole and refused: the SHA-256 of a file's bytes, the kind of the refusal
// (PdfExtraction or PdfValidation, as error_kind_name spells it), its text after the kind's
// prefix, and the program and engine versions that gave it: another version's parser or
// engines may answer otherwise, so only rows of the running versions count. Made at every
// start, as known_files is. A table of an earlier build gains the engine's column; its rows,
// and those an earlier build writes, name no engine ('') and so count for none.
inline constexpr std::string_view kCreateKnownRefusals =
    "CREATE TABLE IF NOT EXISTS known_refusals (\n"
    "            content_sha256 TEXT PRIMARY KEY,\n"
    "            failure_kind TEXT NOT NULL,\n"
    "            message TEXT NOT NULL,\n"
    "            program_version TEXT NOT NULL,\n"
    "            engine_version TEXT NOT NULL DEFAULT ''\n"
    "        )";
inline constexpr std::string_view kEngineVersionProbe =
    "SELECT engine_version FROM known_refusals LIMIT 1";
inline constexpr std::string_view kAddEngineVersionColumn =
    "ALTER TABLE known_refusals ADD COLUMN engine_version TEXT NOT NULL DEFAULT ''";

// What this device knows of the server's records: for each record the server has sent or
// confirmed, its sync id, duplicate key, its 48 data fields (`fields`, record_fields_text) and
// their digest (`removed_here`: a row holding it went in a Clear or a replacing restore, so no
// pull brings it back). Clear and
// a replacing restore leave the table alone, so a record stored again afterwards is known as
// the server's without reading the server from the start. Made, and filled from the synced
// rows, the first time a build that knows it opens the file; an earlier build never names it.
inline constexpr std::string_view kServerRecordsProbe = "SELECT sync_id FROM server_records LIMIT 1";
inline constexpr std::string_view kCreateServerRecords[] = {
    "CREATE TABLE IF NOT EXISTS server_records (\n"
    "            sync_id TEXT PRIMARY KEY,\n"
    "            id_number TEXT NOT NULL,\n"
    "            test_date TEXT NOT NULL,\n"
    "            test_time TEXT NOT NULL,\n"
    "            last_name TEXT NOT NULL,\n"
    "            fields_digest TEXT NOT NULL,\n"
    "            removed_here INTEGER NOT NULL DEFAULT 0,\n"
    "            fields TEXT\n"
    "        )",
    "CREATE INDEX IF NOT EXISTS idx_server_records_key ON server_records(\n"
    "            id_number, test_date, test_time, last_name)",
};
// A book made before it kept the fields gets the column; its entries learn their fields from
// the rows that hold them, and the others (NULL) match by their digest alone.
inline constexpr std::string_view kServerRecordFieldsProbe =
    "SELECT fields FROM server_records LIMIT 1";
inline constexpr std::string_view kAddServerRecordFields =
    "ALTER TABLE server_records ADD COLUMN fields TEXT";

// Rows deleted here that had never been synced: their duplicate key and 48 data fields
// (`fields`, record_fields_text), kept until the next sync cycle's pull has been compared with
// them, so that a pull bringing the same record sends its deletion under the server's sync id.
inline constexpr std::string_view kCreateLocalDeletions[] = {
    "CREATE TABLE IF NOT EXISTS local_deletions (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            id_number TEXT NOT NULL,\n"
    "            test_date TEXT NOT NULL,\n"
    "            test_time TEXT NOT NULL,\n"
    "            last_name TEXT NOT NULL,\n"
    "            fields TEXT NOT NULL\n"
    "        )",
    "CREATE INDEX IF NOT EXISTS idx_local_deletions_key ON local_deletions(\n"
    "            id_number, test_date, test_time, last_name)",
};

inline constexpr std::string_view kDatabaseFileName = "sealbook_database.sqlite";
inline constexpr std::string_view kDataFolderName = "Sealbook";

}  // namespace sealbook::schema
