// The store's sync bookkeeping: the per-row sync columns and the server_records book that the
// server client's pull, push and status use (sync_store.cpp, server_records.cpp). Part of the
// record store's public surface: database/store.h includes it, and callers include that.
// Threads and locking as for every store operation (store.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/app_error.h"
#include "database/record.h"

struct sqlite3;

namespace sealbook {

// ---- Sync bookkeeping on records ----

// Whether a row (any state) equals the record in the 13 columns of idx_exact_duplicate.
// REQUIRES: the caller holds the store lock.
Result<bool> check_exact_duplicate(sqlite3* db, const FitTestRecord& record);

// Any row with the sync id, soft-deleted included; nullopt when none.
Result<std::optional<FitTestRecord>> db_find_record_by_sync_id(const std::string& sync_id);
// Inserts a record pulled from the server as Synced; 0 and nothing written when a row (any
// state) equals it in the 13 columns of idx_exact_duplicate.
Result<int64_t> db_insert_pulled_record(const FitTestRecord& record, const std::string& sync_id,
                                        const std::string& server_updated_at);
// The server's data for the row with the sync id: is_synced 1, deleted_at NULL (a row deleted
// here comes back). No such row: success, nothing changed.
Result<void> db_update_record_from_server(const std::string& sync_id, const FitTestRecord& record,
                                          const std::string& server_updated_at);
// Removes the row with the sync id, live or soft-deleted; none: success.
Result<void> db_delete_by_sync_id(const std::string& sync_id);
// The push queue: rows with is_synced 0 (soft-deleted included), never-synced rows first, then
// by updated_at ascending. A stepping failure ends the list.
Result<std::vector<FitTestRecord>> db_get_unsynced_records();
Result<std::vector<FitTestRecord>> db_get_deleted_unsynced_records();
Result<void> db_mark_record_synced(int64_t id, const std::string& sync_id);
// One answered entry of a push: the row, the sync id the server gave it, and the sync id of
// the deletion this push sent for it, if any.
struct PushedMark {
  int64_t id = 0;
  std::string sync_id;
  std::optional<std::string> sent_deletion;
};
// Each mark: its row takes the server's sync id; it becomes synced (updated_at now) only
// while it is live, so a row deleted while its push was in flight keeps its pending deletion
// instead of being purged unheard; except that a soft-deleted row whose sync id is still
// `sent_deletion` (this push told the server of its deletion) is marked synced too, so the
// purge removes it; no row with the id: nothing changed. The marks are made in order, in
// transactions of at most 1,000 rows.
// The first mark that fails ends the run with its error: the marks before it stay made (those
// of its batch are committed without it), and it and every mark after it stay pending but take
// the server's sync id where they can, so the next push sends them under the id the server
// already holds instead of a new one. A batch that cannot be committed is rolled back whole,
// and its marks are handled the same way.
Result<void> db_mark_pushed_records_synced(const std::vector<PushedMark>& marks);
// A sync id made here for a row that has none, stored before the push or full sync that sends
// it.
struct NewSyncId {
  int64_t id = 0;
  std::string sync_id;
};
// Gives each listed row its new sync id, in transactions of at most 1,000 rows, so that every
// later push or full sync of the row, after a lost answer or a killed process, sends the same id. A row that
// is gone or holds a sync id by now keeps what it has: its entry of the answer is false. A
// failure ends the run with its error; the batches before it stay stored, its own is undone.
Result<std::vector<bool>> db_store_new_sync_ids(const std::vector<NewSyncId>& ids);

// One record of a pull page or a full sync answer, to be written by its sync id. The three
// pointers stay the caller's.
struct ServerWrite {
  const std::string* sync_id = nullptr;
  const FitTestRecord* record = nullptr;
  const std::string* updated_at = nullptr;
};
enum class ServerWriteOutcome {
  inserted,      // no row held the sync id
  named,         // no row held it; a row that is the same record (is_same_record) and whose
                 // sync id the server never confirmed took it: a live one with its fields filled
                 // in, else a deletion made here, now pushed under it
  twin,          // no row held it; a row held the same record under another sync id the server
                 // confirmed: the smaller id stays, the other is deleted as this device's deletion
  duplicate,     // no row held it, and an exact duplicate is stored: nothing written
  removed_here,  // no row held it, and its record went here in a Clear or a replacing restore
  updated,       // written over the row holding it
  kept,          // a row holds it, and keeps_local left the row as it was
  noted,         // no row held it, and it was only noted (UnheldRecords::note_only)
};
// What becomes of a server record that no row holds and no copy made here takes.
enum class UnheldRecords {
  insert,     // a pull or a full sync: stored as a new row (unless the rules say otherwise)
  note_only,  // a reading that only checks what the server holds: noted in server_records
};
// Whether the row holding a server record's sync id stays as it is (local, server).
using KeepsLocalRow = std::function<bool(const FitTestRecord&, const FitTestRecord&)>;
// What ends a pull page or a full sync answer once its records are written.
struct PageEnd {
  std::vector<std::string> deleted;  // sync ids to remove (db_delete_by_sync_id)
  std::string cursor;                // stored as sync_cursor
  std::string last_sync_time;        // stored as last_sync_time
};
// For each write in order, what db_find_record_by_sync_id and then db_update_record_from_server
// or db_insert_pulled_record would do, except that no value of a row whose sync id the server
// never confirmed (made here, pushed unanswered, or carried in from a CSV file or a backup) is
// lost:
// - such a row holding the sync id takes the server's record only when it is the same record
//   (is_same_record; its empty fields are filled); otherwise it keeps its values under a new
//   sync id, or, a deletion waiting to be pushed, goes (its id named another record);
// - a sync id that no row holds is first given to the oldest such row (live before deleted)
//   with the record's duplicate key that is the same record: the same test made here, not a
//   second record; a deletion of it is then pushed under that sync id;
// - failing that, a row that is the same record under another sync id the server confirmed
//   makes the two one (ServerWriteOutcome::twin): the smaller sync id stays everywhere, the
//   row keeps the values of both, and the other is stored as a deletion to push; a deletion
//   made here of such a record, or of its twin, is pushed for both and never undone by a pull
//   while the twin stays;
// - failing that, a record that is the same record as a row deleted here before it was ever
//   synced (local_deletions) is stored as a deletion to push under its sync id, and the entry
//   goes (ServerWriteOutcome::named);
// - a record whose row went in a Clear or a replacing restore is not inserted again;
// - a row that keeps_local leaves as it is counts its sync id as confirmed.
// A row that took a server record the book did not know before and holds a value the server's
// lacks stays to be pushed; a copy of a record the book knew takes the server's fields whole.
// Every record written is noted in server_records. In transactions of at most 1,000 rows (a
// commit per row waits for the disk each time); then, in the last of them, `page_end` when
// given: its deletions, cursor and sync time, all or none. `outcomes` gets one entry per write
// that stands. The first failure ends the run with its error: the writes before it stay
// written (its batch is committed without it, and without the page end), unless SQLite rolled
// the batch back, which loses that batch's writes.
Result<void> db_apply_server_records(const std::vector<ServerWrite>& writes,
                                     const KeepsLocalRow& keeps_local,
                                     std::vector<ServerWriteOutcome>& outcomes,
                                     const PageEnd* page_end = nullptr,
                                     UnheldRecords unheld = UnheldRecords::insert);
Result<uint64_t> db_purge_synced_deletions();
// Whether a pending deletion (deleted here, not yet pushed) carries a sync id that the server
// never confirmed (updated_at NULL, see remove_record): only the server's records read from
// the start tell whether it holds that id.
Result<bool> db_has_unconfirmed_deletions();
// Given the sync ids of every live record the server gave in a reading from the start, ends
// each pending deletion whose sync id is not among them: the server does not hold it, so
// nothing is left to tell it and the row goes. Returns how many rows went.
Result<uint64_t> db_finish_deletions_not_on_server(
    const std::unordered_set<std::string>& live_on_server);
// Given a complete reading of the server from the start (the sync ids of the records it holds
// live, and of those it deleted), settles what this device believes of it: the book forgets
// every record the server does not hold live, so no row takes one of those sync ids on its
// word; a live row counted synced (or confirmed) whose record the server neither holds nor
// deleted goes back to be pushed, under its own sync id, so the server holds it again; one
// whose record the server deleted goes, as the pull of that deletion would have removed it.
// Returns how many rows go back to be pushed. In one transaction.
Result<uint64_t> db_settle_with_server(const std::unordered_set<std::string>& live_on_server,
                                       const std::unordered_set<std::string>& deleted_on_server);
// Rows deleted here before they were ever synced wait in local_deletions until a sync cycle's
// pull has been compared with them (db_apply_server_records sends the deletion of one the pull
// brings). The newest entry's number, 0 for none, taken before that pull; then the entries up
// to it are forgotten.
Result<int64_t> db_local_deletions_mark();
Result<void> db_forget_local_deletions(int64_t up_to);
// Whether this device believes the server holds anything: a row with a sync id, or a record
// in the book. Without either, no reading of the server can find something it lost.
Result<bool> db_believes_server_holds_records();
// Whether a live row still to be pushed whose sync id the server never confirmed (or that has
// none) has the duplicate key or the sync id of a record in the book: a push would take that
// record's sync id on the book's word (db_take_known_sync_ids).
Result<bool> db_book_names_pending_rows();
Result<int64_t> db_count_unsynced_records();
Result<int64_t> db_count_synced_records();

// ---- The server's records as this device knows them (server_records) ----

// SHA-256 (hex) of the 48 data fields: records with one digest hold the same data.
std::string record_fields_digest(const FitTestRecord& record);
// Makes server_records when the file lacks it, filled from the rows whose sync id the server
// confirmed (synced, pulled, or deleted after either), in one transaction.
// REQUIRES: the store's start, before the connection is shared.
Result<void> make_server_records(sqlite3* db);
// Marks the server's records that rows hold as removed here, before those rows go at once.
// REQUIRES: the caller holds the store lock.
Result<void> mark_held_server_records_removed(sqlite3* db);
// Notes what a reading of the server showed, without touching any row: `live` records are
// known by their sync ids, `deleted` ones forgotten.
Result<void> db_note_server_records(const std::vector<ServerWrite>& live,
                                    const std::vector<std::string>& deleted);
// Before a push or a full sync. Each live row of `records` still to be pushed whose sync id the
// server never confirmed (or that has none) takes the sync id of a known server record that
// is the same record (is_same_record against the fields the book keeps) and that no row holds,
// or keeps its own when the book knows that as the same record. It is then the server's copy
// (no command edits a record, so a copy stored again is never the newer): it takes the book's
// fields whole and is marked synced (updated_at now); it is not sent, so no older value goes
// over the server's, and a pull brings it what changed there. REQUIRES: the book agrees with
// what the server holds now (db_settle_with_server). Failing all that, a row whose own sync id names
// another server record is given a new one, so it cannot overwrite that record. `records`
// gets the fields, sync ids and is_synced taken. In transactions of at most 1,000 rows.
Result<void> db_take_known_sync_ids(std::vector<FitTestRecord>& records);

}  // namespace sealbook
