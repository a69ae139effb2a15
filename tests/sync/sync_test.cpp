// The pull, push, full sync, cycle and status against the stand-in server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "sync/sync_fixture.h"
#include "util/crypto.h"

namespace sealbook::testing {
namespace {

using nlohmann::json;
using namespace sealbook::server;

// A key with no row gives nullopt. A read that fails also gives nullopt but fails the test first,
// so a check that a key is absent cannot pass on an unreadable store.
std::optional<std::string> sync_state(const char* key) {
  auto r = with_store_lock([&](sqlite3* db) { return read_sync_state(db, key); });
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::nullopt;
}

using SyncPull = SyncFixture;

TEST_F(SyncPull, FirstPullAsksFromTheStartAndStoresTheCursor) {
  auto result = pull_changes(session);
  ASSERT_TRUE(result.ok()) << result.error();
  auto pulls = standin.requests_to("/api/sync/pull");
  ASSERT_EQ(pulls.size(), 1u);
  // With no cursor stored the request starts from the epoch, its colons percent-encoded in the
  // query.
  EXPECT_EQ(pulls[0].target, "/api/sync/pull?cursor=1970-01-01T00%3A00%3A00.000Z&limit=100");
  EXPECT_EQ(pulls[0].header("authorization"), "Bearer " + *session.get("auth_access_token"));
  // The answer is compared as text, so the names and the order of its keys are fixed along with
  // the values.
  EXPECT_EQ(sync_pull_result_json(*result).dump(),
            R"({"pulled_count":0,"updated_count":0,"deleted_count":0,"cursor":"log~0","has_more":false})");
  EXPECT_EQ(sync_state("sync_cursor"), "log~0");
  EXPECT_TRUE(sync_state("last_sync_time").has_value());
}

TEST_F(SyncPull, InsertsUpdatesDeletesAndSkipsServerDeletedElements) {
  seed_server(0, 3);
  ASSERT_TRUE(pull_changes(session).ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE is_synced = 1"), 3);

  FitTestRecord changed = sample_record(1);
  changed.note = "changed on the server";
  // Putting a record under an id the server already holds counts as a change of it, so the next
  // pull must update the row of s-1 instead of adding a second one.
  standin.sync().put(kAnn, "s-1", fit_test_record_to_json(changed));
  standin.sync().remove(kAnn, "s-2");
  auto second = pull_changes(session);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->updated_count, 1u);
  EXPECT_EQ(second->deleted_count, 1u);
  EXPECT_EQ(store.query_text("SELECT note FROM fit_tests WHERE sync_id = 's-1'"),
            "changed on the server");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id = 's-2'"), 0);

  // An element carrying deleted_at (the empty text too) is skipped; null is applied.
  std::string data = fit_test_record_to_json(sample_record(9));
  SyncPullResponse page{.records = {{"x-1", data, "t", std::string("")},
                                    {"x-2", data, "t", std::nullopt}},
                        .cursor = "c",
                        .deleted = {"nobody-has-this"},
                        .has_more = true};
  auto applied = apply_pulled_records(page);
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(applied->pulled_count, 1u);
  // No row here holds that id, yet it counts: deleted_count follows the ids the page lists, not
  // the rows that were removed.
  EXPECT_EQ(applied->deleted_count, 1u);
  EXPECT_TRUE(applied->has_more);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id = 'x-1'"), 0);
  // The server's time is stored as the text it sent. Even "t", which is no date, arrives
  // unchanged.
  EXPECT_EQ(store.query_text("SELECT updated_at FROM fit_tests WHERE sync_id = 'x-2'"), "t");
}

TEST_F(SyncPull, AnUnparseableThirdRecordKeepsTheFirstTwoAndTheOldCursor) {
  seed_server(0, 2);
  // A number where the record needs a string. The parser stops on the digit, which is the 14th
  // character: one brace, eleven for the quoted key, one colon, then the 1.
  standin.sync().put(kAnn, "bad", R"({"id_number":1})");
  seed_server(3, 5);
  auto result = pull_changes(session);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Failed to parse record: invalid type: integer `1`, expected a string at line 1 "
            "column 14");
  // The page is applied in order and stops at the bad record, so the two before it stay and the
  // two seeded after it are not written. With no cursor stored, the next pull asks from the start
  // again.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 2);
  EXPECT_FALSE(sync_state("sync_cursor").has_value());
  EXPECT_FALSE(sync_state("last_sync_time").has_value());
}

// A page of 2,500 new records: written in three transactions, the cursor with the last; a row
// the store refuses ends the apply with the rows before it kept and the cursor as it was.
struct PageFault {
  const char* name;
  std::optional<int> refused;  // the record whose insert fails
  // Records are numbered from 0, so refusing record 1500 leaves the 1,500 rows 0 to 1499.
  int64_t rows_kept;
  // 2,500 rows make batches of 1,000, 1,000 and 500, hence three commits. With record 1500
  // refused, the first batch commits whole and the second commits its rows 1000 to 1499, hence
  // two.
  int commits;
};

// Returning 0 lets the commit go through; any other value would make SQLite roll it back, and the
// count would then disturb what it measures.
int count_commit(void* count) {
  ++*static_cast<int*>(count);
  return 0;
}

TEST_F(SyncPull, APageIsWrittenInBatchesAndARefusedRowKeepsTheRowsBeforeIt) {
  const PageFault kFaults[] = {
      {"no fault", std::nullopt, 2500, 3},
      {"refused in the second batch", 1500, 1500, 2},
  };
  for (const auto& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    // sync_state is emptied too: the first case leaves the cursor "after", which the second case
    // would otherwise find and take for one written by the refused page.
    store.exec("DELETE FROM fit_tests; DELETE FROM sync_state; DROP TRIGGER IF EXISTS temp.refuse");
    if (fault.refused) {
      // ABORT undoes the refused insert alone and leaves the transaction open, so the rows written
      // before it in the same batch can still be committed. The trigger is a temporary one, so it
      // belongs to the connection and is not written to the store file.
      store.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON fit_tests WHEN NEW.id_number = 'ID-" +
                 std::to_string(*fault.refused) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    SyncPullResponse page{.cursor = "after", .has_more = false};
    for (int i = 0; i < 2500; ++i) {
      page.records.push_back(
          {"p-" + std::to_string(i), fit_test_record_to_json(sample_record(i)), "t", std::nullopt});
    }
    int commits = 0;
    ASSERT_TRUE(with_store_lock([&](sqlite3* db) -> Result<void> {
                  // Installed after the reset and the trigger above, so their commits are not
                  // counted.
                  sqlite3_commit_hook(db, count_commit, &commits);
                  return ok_result();
                }).ok());
    auto applied = apply_pulled_records(page);
    ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                  // The hook holds the address of this round's counter, so it has to be gone
                  // before the counter goes out of scope.
                  sqlite3_commit_hook(db, nullptr, nullptr);
                  return ok_result();
                }).ok());
    EXPECT_EQ(applied.ok(), !fault.refused.has_value());
    if (fault.refused) {
      EXPECT_EQ(applied.error(), "Database error: refused");
    }
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE is_synced = 1"), fault.rows_kept);
    // The cursor goes in with the last batch. Had it been stored with an earlier one, a refused
    // row would leave it pointing past records that were not written.
    EXPECT_EQ(sync_state("sync_cursor"),
              fault.refused ? std::nullopt : std::optional<std::string>("after"));
    EXPECT_EQ(commits, fault.commits);
  }
  store.exec("DROP TRIGGER IF EXISTS temp.refuse");
}

TEST_F(SyncPull, UnreadableAnswersWriteNothing) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const std::string record = fit_test_record_to_json(sample_record(1));
  // The first two bodies are valid JSON of the wrong shape: one lacks has_more, the other has an
  // object where record_data must be a string. The last two are error statuses: without a readable
  // error field the fixed text is used, with one the server's own text.
  const Case cases[] = {
      {200, R"({"records":[],"cursor":"c","deleted":[]})",
       "Failed to parse response: error decoding response body"},
      {200,
       R"({"records":[{"sync_id":"a","record_data":{},"updated_at":"t"}],"cursor":"c","deleted":[],"has_more":false})",
       "Failed to parse response: error decoding response body"},
      {500, "<html>", "Pull failed"},
      {503, R"({"error":"Down for maintenance"})", "Down for maintenance"},
  };
  for (const auto& c : cases) {
    // A scripted answer serves one request, so each round scripts its own.
    standin.script("GET", "/api/sync/pull", {.status = c.status, .body = c.body});
    auto result = pull_changes(session);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
  }
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);
  EXPECT_FALSE(sync_state("sync_cursor").has_value());
}

TEST_F(SyncPull, NoSessionSendsNothing) {
  session.set("auth_access_token", "");
  EXPECT_EQ(pull_changes(session).error(), "Not logged in");
  EXPECT_EQ(push_changes(session).error(), "Not logged in");
  EXPECT_EQ(sync_full(session).error(), "Not logged in");
  EXPECT_EQ(standin.requests().size(), 0u);
}

// Each sync request meets an expired token, refreshes once and repeats with the same content.
TEST_F(SyncPull, AnExpiredTokenIsRefreshedOnceAndTheRequestRepeated) {
  // One pending row, so that the push and the full sync have content whose repetition can be
  // compared.
  store_local(sample_record(1));
  struct Case {
    std::string method, path;
    std::function<bool()> run;
  };
  const Case cases[] = {
      {"GET", "/api/sync/pull", [&] { return pull_changes(session).ok(); }},
      {"POST", "/api/sync/push", [&] { return push_changes(session).ok(); }},
      {"POST", "/api/sync/full", [&] { return sync_full(session).ok(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    standin.clear_log();
    // Done for each case anew, since the refresh in the case before left the session with a valid
    // token.
    standin.expire_all_access_tokens();
    ASSERT_TRUE(c.run());
    auto sent = standin.requests_to(c.path);
    // The first request is answered 401, the second is its repetition after the refresh. The log
    // was cleared above, so both belong to this case.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 1u);
    EXPECT_EQ(sent[0].target, sent[1].target);
    EXPECT_EQ(sent[0].body, sent[1].body);  // a push resends the same UUIDs
    EXPECT_NE(sent[0].header("authorization"), sent[1].header("authorization"));
    EXPECT_EQ(sent[1].header("authorization"), "Bearer " + *session.get("auth_access_token"));
  }
}

TEST_F(SyncPull, ASecondUnauthorisedAnswerEndsWithItsText) {
  // The two answers are used in the order they were scripted: the first 401 leads to a refresh and
  // a repetition, and the second ends the exchange with its own text. There is no second refresh.
  standin.script("GET", "/api/sync/pull", {.status = 401, .body = R"({"error":"Nope"})"});
  standin.script("GET", "/api/sync/pull", {.status = 401, .body = R"({"error":"Still no"})"});
  EXPECT_EQ(pull_changes(session).error(), "Still no");
  standin.script("POST", "/api/sync/push", {.status = 401});
  // With no refresh token the request cannot be repeated, so one scripted 401 is enough and the
  // error names the missing token instead of the server's answer.
  session.set("auth_refresh_token", "");
  EXPECT_EQ(push_changes(session).error(), "No refresh token available");
}

using SyncPush = SyncFixture;

// A push the server takes longer to store than the low-speed window is answered, once: the
// records end synced, not reported timed out and sent again.
TEST_F(SyncPush, APushStoredLongerThanTheStallWindowIsAnsweredOnce) {
  using std::chrono::seconds;
  // The answer below is held for 6 s, longer than the 5 s and 1 s set here and well within the 60
  // s, so the push succeeds only if the last limit governs the wait for it.
  server::set_http_timeouts_for_testing({seconds(5), seconds(1), 1024, seconds(60)});
  json synced = json::array();
  for (int n = 1; n <= 2; ++n) {
    int64_t id = store_local(sample_record(n));
    // The scripted answer stands in for the server's own, so it has to name each row by local_id;
    // that is how the client finds the rows to mark.
    synced.push_back({{"sync_id", "s-" + std::to_string(id)}, {"local_id", id}, {"status", "created"}});
  }
  standin.script("POST", "/api/sync/push",
                 {.body = json{{"synced", synced}, {"deleted_count", 0}}.dump(), .delay = seconds(6)});
  auto result = push_changes(session);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->created_count, 2);
  // A push given up at the stall window and sent again would show here as a second request.
  EXPECT_EQ(standin.count("POST", "/api/sync/push"), 1u);
  EXPECT_EQ(*db_count_unsynced_records(), 0);
}

TEST_F(SyncPush, NothingPendingStillPostsEmptyArrays) {
  auto result = push_changes(session);
  ASSERT_TRUE(result.ok()) << result.error();
  auto pushes = standin.requests_to("/api/sync/push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].body, R"({"records":[],"deleted":[]})");
  EXPECT_EQ(pushes[0].header("content-type"), "application/json");
  EXPECT_EQ(sync_push_result_json(*result).dump(),
            R"({"pushed_count":0,"created_count":0,"updated_count":0,"conflict_count":0,"deleted_count":0})");
  // A push with nothing to send still counts as a sync and stamps its time.
  EXPECT_TRUE(sync_state("last_sync_time").has_value());
}

TEST_F(SyncPush, ANewRecordGoesOutUnderAV4UuidAndTakesTheServersId) {
  // The server now answers with an id of its own instead of the one sent, which shows whether the
  // stored id comes from the answer or from the request.
  standin.sync().set_rename_new_ids(true);
  int64_t id = store_local(sample_record(1));
  auto result = push_changes(session);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->created_count, 1);

  json body = json::parse(standin.requests_to("/api/sync/push").at(0).body);
  ASSERT_EQ(body["records"].size(), 1u);
  const json& item = body["records"][0];
  std::vector<std::string> keys;
  for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
  // The five are the ones read below: sync_id, local_id, record_data, record_hash and updated_at.
  // A sixth key would fail here.
  EXPECT_EQ(keys.size(), 5u);
  // The 4 that opens the third group is the UUID version, and the 8, 9, a or b that opens the
  // fourth is its variant.
  EXPECT_TRUE(std::regex_match(item["sync_id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_EQ(item["local_id"], id);
  // The hash covers the exact text of record_data as sent. Writing the same record out again with
  // other spacing or key order would give a different hash.
  EXPECT_EQ(item["record_hash"], crypto::sha256_hex(item["record_data"].get<std::string>()));
  // The time is in UTC with the offset written as +00:00, not Z, and with either no fraction or 3
  // to 9 digits of it.
  EXPECT_TRUE(std::regex_match(item["updated_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3,9})?\+00:00)")));
  auto stored = db_get_record(id);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->sync_id.has_value());
  EXPECT_EQ(stored->sync_id->rfind("srv-", 0), 0u);
  EXPECT_NE(*stored->sync_id, item["sync_id"]);
  EXPECT_EQ(stored->is_synced, 1);
}

TEST_F(SyncPush, AppliesTheAnswerByLocalIdWhateverItsStatus) {
  int64_t a = store_local(sample_record(1));
  int64_t b = store_local(sample_record(2));
  int64_t gone = store_local(sample_record(3));
  // This leaves a deletion already marked synced, which is what the purge after the answer
  // removes.
  store.exec("UPDATE fit_tests SET sync_id = 'old', is_synced = 1 WHERE id = " +
             std::to_string(gone) + "; UPDATE fit_tests SET deleted_at = 'x', is_synced = 1 "
             "WHERE id = " + std::to_string(gone));
  // Rows a and b are marked although one status is a conflict and the other, with its capital C,
  // is not one the counts know. The entry without a local id and the one whose row does not exist
  // mark nothing but are still counted.
  SyncPushResponse answer{.synced = {{"srv-a", a, "conflict"},
                                     {"srv-b", b, "Created"},
                                     {"srv-none", std::nullopt, "created"},
                                     {"srv-missing", 99999, "updated"}},
                          .deleted_count = 3};
  auto result = apply_push_results(answer);
  ASSERT_TRUE(result.ok()) << result.error();
  // All four entries count as pushed. "created" comes from srv-none, "updated" from srv-missing
  // and "conflict" from srv-a, while "Created" adds to none of them. Deleted is the answer's 3
  // plus the one row purged here.
  EXPECT_EQ(sync_push_result_json(*result).dump(),
            R"({"pushed_count":4,"created_count":1,"updated_count":1,"conflict_count":1,"deleted_count":4})");
  EXPECT_EQ(store.query_text("SELECT sync_id FROM fit_tests WHERE id = " + std::to_string(b)),
            "srv-b");
  // Rows a and b. The third row was synced as well, but the purge has taken it.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE is_synced = 1"), 2);

  // A sync id another row holds: the store refuses, marks before it stay, no purge, no stamp.
  store.exec("DELETE FROM sync_state");
  // Row a already holds srv-a, so giving it to b breaks the uniqueness of sync ids. The stamp was
  // removed just before, so its absence below shows that the failed apply did not write one.
  SyncPushResponse clash{.synced = {{"srv-a", b, "updated"}}, .deleted_count = 0};
  EXPECT_FALSE(apply_push_results(clash).ok());
  EXPECT_FALSE(sync_state("last_sync_time").has_value());
}

TEST_F(SyncPush, ARecordDeletedWhileItsPushIsInFlightKeepsItsDeletion) {
  int64_t id = store_local(sample_record(1));
  // A record the server knows that is pending again (as after a backup of an older install).
  store.exec("UPDATE fit_tests SET sync_id = 's-1' WHERE id = " + std::to_string(id));
  // The hook runs while the server has the push, so the deletion falls between the building of the
  // request and the marking of its answer.
  standin.sync().set_push_hook([&] { ASSERT_TRUE(db_delete_record(id).ok()); });
  auto first = push_changes(session);
  ASSERT_TRUE(first.ok()) << first.error();
  standin.sync().set_push_hook({});
  // The answer reports the row as stored, but that is the live copy. Marking the deleted row
  // synced would drop the deletion before the server had heard of it.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id = " + std::to_string(id) +
                            " AND deleted_at IS NOT NULL AND is_synced = 0"),
            1);

  ASSERT_TRUE(push_changes(session).ok());
  // The second push, index 1, is the first that can carry the deletion.
  json body = json::parse(standin.requests_to("/api/sync/push").at(1).body);
  EXPECT_EQ(body["deleted"], json::array({"s-1"}));
  ASSERT_EQ(standin.sync().records(kAnn).size(), 1u);
  // The server keeps the record as a deleted one, which is how a later pull can report it.
  EXPECT_TRUE(standin.sync().records(kAnn)[0].deleted_at.has_value());
  // The pull that reports the deletion removes the row.
  ASSERT_TRUE(pull_changes(session).ok());
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 0);
}

TEST_F(SyncPush, DeletionsThisPushSentAreConfirmedByItsAnswer) {
  int64_t a = store_local(sample_record(1));
  int64_t b = store_local(sample_record(2));
  int64_t late = store_local(sample_record(3));
  // The ids follow the pattern that entry() builds below, so the scripted answer names the ids
  // these rows really hold.
  store.exec("UPDATE fit_tests SET sync_id = 's-' || id, is_synced = 1");
  ASSERT_TRUE(db_delete_record(a).ok());
  ASSERT_TRUE(db_delete_record(b).ok());
  // Pending again as a live record; deleted by the user while the push is on the wire.
  store.exec("UPDATE fit_tests SET is_synced = 0 WHERE id = " + std::to_string(late));
  auto entry = [](int64_t id) {
    return json{{"sync_id", "s-" + std::to_string(id)}, {"local_id", id}, {"status", "updated"}};
  };
  json answer = {{"synced", json::array({entry(a), entry(b), entry(late)})}, {"deleted_count", 2}};
  // The answer lists all three rows alike. What tells them apart is what the request carried: a
  // and b went out as deletions, while late went out as a live record and is deleted on arrival,
  // before the answer is applied.
  standin.script("POST", "/api/sync/push",
                 {.status = 200,
                  .body = answer.dump(),
                  .on_arrival = [&] { ASSERT_TRUE(db_delete_record(late).ok()); }});

  auto result = push_changes(session);
  ASSERT_TRUE(result.ok()) << result.error();
  json sent = json::parse(standin.requests_to("/api/sync/push").at(0).body);
  EXPECT_EQ(sent["deleted"], json::array({"s-" + std::to_string(a), "s-" + std::to_string(b)}));
  EXPECT_EQ(result->deleted_count, 4);  // the answer's 2, plus the 2 purged here
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id IN (" + std::to_string(a) +
                            ", " + std::to_string(b) + ")"),
            0);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id = " + std::to_string(late) +
                            " AND deleted_at IS NOT NULL AND is_synced = 0"),
            1);
  EXPECT_EQ(*db_count_unsynced_records(), 1);  // only the late deletion is left to send
}

// The server's copy of a row that was deleted here and not yet pushed, through the pull and the
// full sync: this device's own unchanged copy leaves the row deleted (so its push still sends
// the deletion); another device's edit wins and brings the record back.
TEST_F(SyncPull, AnEchoOfOwnDataKeepsAPendingDeletionAnEditOverridesIt) {
  struct Case {
    const char* name;
    bool full_sync;
    bool edited_elsewhere;
  };
  const Case cases[] = {{"pull, own echo", false, false},
                        {"pull, other device's edit", false, true},
                        {"full sync, own echo", true, false},
                        {"full sync, other device's edit", true, true}};
  for (const auto& c : cases) {
    store.exec("DELETE FROM fit_tests");
    int64_t id = store_local(sample_record(5));
    // The old updated_at lets the edited case show that the server's time replaced it.
    store.exec("UPDATE fit_tests SET sync_id = 'k-5', is_synced = 1, updated_at = 'then'");
    ASSERT_TRUE(db_delete_record(id).ok());

    FitTestRecord copy = sample_record(5);
    copy.id = 77;  // the sender's bookkeeping is not part of the comparison
    copy.created_at = "2020-01-01 00:00:00";
    if (c.edited_elsewhere) copy.note = "refitted";
    ServerSyncedRecord element{"k-5", fit_test_record_to_json(copy), "2025-06-01T00:00:00Z", {}};
    // Both roads take the same element and give the same type of result, so one set of checks
    // serves them. Only the pull's page has a list of deletions and has_more.
    ServerResult<SyncPullResult> applied =
        c.full_sync ? apply_full_sync_records({{element}, "log~9"})
                    : apply_pulled_records({{element}, "log~9", {}, false});
    ASSERT_TRUE(applied.ok()) << c.name << ": " << applied.error();
    // The count is 1 in all four cases, also where the row stays deleted: it tells that the
    // element met a row with its sync id, not that the record came back.
    EXPECT_EQ(applied->updated_count, 1u) << c.name;

    auto row = db_find_record_by_sync_id("k-5");
    ASSERT_TRUE(row.ok() && row->has_value()) << c.name;
    const FitTestRecord& stored = **row;
    if (c.edited_elsewhere) {
      EXPECT_FALSE(stored.deleted_at.has_value()) << c.name;
      EXPECT_EQ(stored.is_synced, 1) << c.name;
      EXPECT_EQ(stored.note, "refitted") << c.name;
      EXPECT_EQ(stored.updated_at, "2025-06-01T00:00:00Z") << c.name;
    } else {
      // The row must stay pending as well as deleted. Marked synced, it would be taken for a
      // deletion already confirmed and would not be sent.
      EXPECT_TRUE(stored.deleted_at.has_value()) << c.name;
      EXPECT_EQ(stored.is_synced, 0) << c.name;
    }
    // The cursor moves on whichever copy won, so a kept deletion does not hold up the pull.
    EXPECT_EQ(sync_state("sync_cursor"), "log~9") << c.name;
  }
}

TEST(SyncStore, TheLiveMarkLeavesDeletedRowsPendingUnderTheServersId) {
  fixtures::TempStore store;
  int64_t live = store_local(sample_record(1));
  int64_t deleted = store_local(sample_record(2));
  store.exec("UPDATE fit_tests SET sync_id = 'd', deleted_at = 'then', updated_at = 'then' "
             "WHERE id = " + std::to_string(deleted));
  ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{live, "L", std::nullopt}}).ok());
  ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{deleted, "D", std::nullopt}}).ok());
  // A mark for a row that does not exist is no error, as when the row was removed while its push
  // was under way.
  ASSERT_TRUE(db_mark_pushed_records_synced({PushedMark{12345, "none", std::nullopt}}).ok());
  // Sync id and flag are read as one text: "L1" is the id L with is_synced 1.
  EXPECT_EQ(store.query_text("SELECT sync_id || is_synced FROM fit_tests WHERE id = " +
                             std::to_string(live)),
            "L1");
  // "D0then" reads as the new id D, is_synced still 0 and updated_at untouched. The deletion can
  // then go out under the id the server knows.
  EXPECT_EQ(store.query_text("SELECT sync_id || is_synced || updated_at FROM fit_tests WHERE id = " +
                             std::to_string(deleted)),
            "D0then");
  auto purged = db_purge_synced_deletions();
  ASSERT_TRUE(purged.ok());
  // The purge takes deletions already marked synced. The one here is still pending, so it finds
  // none.
  EXPECT_EQ(*purged, 0u);
}

using SyncFull = SyncFixture;

TEST_F(SyncFull, SendsEveryLiveRecordAndNeverBringsDeletionsBack) {
  seed_server(0, 2);
  // A record the server holds as deleted, which the full sync must not turn into a row here.
  standin.sync().put(kAnn, "tomb", fit_test_record_to_json(sample_record(7)));
  standin.sync().remove(kAnn, "tomb");
  int64_t local = store_local(sample_record(5));
  auto result = sync_full(session);
  ASSERT_TRUE(result.ok()) << result.error();

  json body = json::parse(standin.requests_to("/api/sync/full").at(0).body);
  ASSERT_EQ(body["records"].size(), 1u);
  EXPECT_EQ(body["records"][0]["local_id"], local);
  // The request's sync id is stored before it goes out, so the answer's copy updates the row.
  const std::string sent_id = body["records"][0]["sync_id"];
  // The two seeded records are new here and count as pulled. The local one comes back under the id
  // it was sent with and counts as updated, which makes three rows in all.
  EXPECT_EQ(result->pulled_count, 2u);
  EXPECT_EQ(result->updated_count, 1u);
  EXPECT_EQ(result->deleted_count, 0u);
  EXPECT_FALSE(result->has_more);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 3);
  EXPECT_EQ(store.query_text("SELECT sync_id FROM fit_tests WHERE id = " + std::to_string(local)),
            sent_id);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE id_number = 'ID-7'"), 0);
  EXPECT_EQ(sync_state("sync_cursor"), result->cursor);
}

// Records that never had a sync id go through a full sync and then a cycle: each stays one
// local row, and the server holds each once, under the id the full sync sent.
TEST_F(SyncFull, RecordsWithoutSyncIdsStayOneCopyHereAndOnTheServer) {
  struct Case {
    const char* name;
    int records;
  };
  // Batches hold 1,000 rows, so 1,001 is the smallest number that needs a second one.
  const Case kCases[] = {
      {"one record", 1},
      {"several records", 5},
      {"more than one store batch", 1001},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    standin.sync().clear(kAnn);
    store.exec("DELETE FROM fit_tests");
    for (int i = 0; i < c.records; ++i) store_local(sample_record(i));
    ASSERT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id IS NULL"), c.records);

    auto full = sync_full(session);
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), c.records);
    // Together with the row count above, this rules out one record stored twice while another is
    // missing.
    EXPECT_EQ(store.query_int("SELECT COUNT(DISTINCT id_number) FROM fit_tests"), c.records);
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id IS NULL"), 0);
    EXPECT_EQ(standin.sync().records(kAnn).size(), static_cast<size_t>(c.records));
    EXPECT_EQ(full->updated_count, static_cast<uint64_t>(c.records));
    EXPECT_EQ(full->pulled_count, 0u);

    auto cycle = sync_now(session);
    ASSERT_TRUE(cycle.ok()) << cycle.error();
    EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), c.records);
    EXPECT_EQ(standin.sync().records(kAnn).size(), static_cast<size_t>(c.records));
    // Counted by id_number because two copies of one record under different sync ids would each be
    // a valid record to the server.
    std::set<std::string> on_server;
    for (const auto& r : standin.sync().records(kAnn)) {
      EXPECT_FALSE(r.deleted_at);
      on_server.insert(json::parse(r.record_data)["id_number"].get<std::string>());
    }
    EXPECT_EQ(on_server.size(), static_cast<size_t>(c.records));
  }
}

TEST_F(SyncFull, AnEmptyStoreSendsAnEmptyArray) {
  ASSERT_TRUE(sync_full(session).ok());
  EXPECT_EQ(standin.requests_to("/api/sync/full").at(0).body, R"({"records":[]})");
  // The body is not JSON, so there is no error text to read and the fixed one is used.
  standin.script("POST", "/api/sync/full", {.status = 502, .body = "bad gateway"});
  EXPECT_EQ(sync_full(session).error(), "Full sync failed");
}

using SyncCycle = SyncFixture;

TEST_F(SyncCycle, WalksThreePagesThenPushesThenAnswersTheStatus) {
  seed_server(0, 250);
  store_local(sample_record(1000));
  auto status = sync_now(session);
  ASSERT_TRUE(status.ok()) << status.error();
  auto log = standin.requests();
  ASSERT_EQ(log.size(), 4u);
  // 250 records at 100 a page come as 100, 100 and 50, so there are three pulls, each from the
  // cursor the one before it stored. The tilde of the cursor goes out as %7E.
  const char* cursors[] = {"1970-01-01T00%3A00%3A00.000Z", "log%7E100", "log%7E200"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].path, "/api/sync/pull");
    EXPECT_EQ(query_value(log[i].target, "cursor"), cursors[i]);
    EXPECT_EQ(query_value(log[i].target, "limit"), "100");
  }
  EXPECT_EQ(log[3].path, "/api/sync/push");
  EXPECT_EQ(json::parse(log[3].body)["records"].size(), 1u);
  // The 250 pulled records and the one pushed from here.
  EXPECT_EQ(status->total_count, 251);
  EXPECT_EQ(status->synced_count, 251);
  EXPECT_EQ(status->pending_changes, 0);
  EXPECT_EQ(status->last_sync_time, sync_state("last_sync_time"));
}

TEST_F(SyncCycle, AFailingPageStopsTheCycleBeforeThePush) {
  seed_server(0, 150);
  ASSERT_TRUE(pull_changes(session).ok());
  // The first pull took 100 of the 150 records, so this failure meets the second page.
  standin.script("GET", "/api/sync/pull", {.status = 500, .body = "{}"});
  store.exec("DELETE FROM sync_state WHERE key = 'last_sync_time'");
  EXPECT_EQ(sync_now(session).error(), "Pull failed");
  EXPECT_EQ(standin.count("POST", "/api/sync/push"), 0u);
  // The cursor of the last page that was applied stays, so the next cycle goes on from record 100
  // and does not fetch the first page again.
  EXPECT_EQ(sync_state("sync_cursor"), "log~100");

  standin.script("POST", "/api/sync/push", {.status = 500, .body = R"({"error":"No room"})"});
  // This cycle gets the remaining 50 records before its push fails, and a failed push does not
  // undo what was pulled: 100 + 50 = 150 rows.
  EXPECT_EQ(sync_now(session).error(), "No room");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests"), 150);
}

TEST(SyncStatusTest, CountsAndTheSwitch) {
  fixtures::TempStore store;
  auto empty = compute_sync_status();
  ASSERT_TRUE(empty.ok());
  // With nothing stored sync is on, and a time that is not there is given as null instead of being
  // left out.
  EXPECT_EQ(sync_status_json(*empty).dump(),
            R"({"enabled":true,"last_sync_time":null,"pending_changes":0,"synced_count":0,"total_count":0})");

  int64_t synced = store_local(sample_record(1));
  store_local(sample_record(2));
  int64_t deleted = store_local(sample_record(3));
  store.exec("UPDATE fit_tests SET is_synced = 1, sync_id = 'a' WHERE id = " +
             std::to_string(synced) + "; UPDATE fit_tests SET deleted_at = 'x' WHERE id = " +
             std::to_string(deleted));
  store.exec("INSERT INTO sync_state (key, value, updated_at) VALUES ('last_sync_time', "
             "'2024-01-01T00:00:00+00:00', 'x')");
  struct Case {
    std::optional<std::string> stored;
    bool enabled;
  };
  // Once a value is stored, only the exact text "true" switches sync on; other casing and the
  // empty text switch it off.
  const Case cases[] = {{"false", false}, {"TRUE", false}, {"", false}, {"true", true}};
  for (const auto& c : cases) {
    store.exec("INSERT OR REPLACE INTO sync_state (key, value, updated_at) VALUES "
               "('sync_enabled', '" + *c.stored + "', 'x')");
    auto status = compute_sync_status();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->enabled, c.enabled) << *c.stored;
    // The second record and the third one's deletion are both waiting to be sent. The total counts
    // live rows only, so the deleted one is pending but not part of it.
    EXPECT_EQ(status->pending_changes, 2);
    EXPECT_EQ(status->synced_count, 1);
    EXPECT_EQ(status->total_count, 2);
    EXPECT_EQ(status->last_sync_time, "2024-01-01T00:00:00+00:00");
  }
  ASSERT_TRUE(db_save_sync_enabled(false).ok());
  EXPECT_FALSE(compute_sync_status()->enabled);
}

TEST(SyncStatusTest, AClosedStoreGivesItsText) {
  fixtures::TempStore store(/*open_now=*/false);
  EXPECT_EQ(compute_sync_status().error(), "Database error: Query is not read-only");
  // Even an empty page touches the store, so it fails with the same text instead of passing as
  // nothing to do.
  EXPECT_EQ(apply_pulled_records({}).error(), "Database error: Query is not read-only");
}

// A fault inside the marking of a large push. The store marks answered rows in batches of
// 1,000; whatever the fault, the rows it leaves pending carry the sync id the server gave them,
// so the next push sends them under it instead of as new records.
struct MarkFault {
  const char* name;
  bool whole_batch;  // the commit of the victim's batch fails; else only the victim's own mark
};
// GoogleTest finds this by the type's namespace and prints the case by its name; without it the
// parameter would be shown as raw bytes.
void PrintTo(const MarkFault& fault, std::ostream* out) { *out << fault.name; }

// Fails, once, the commit of the first transaction that writes the victim row.
struct CommitFault {
  // The rowid of the row to watch. touched says that the open transaction has written it, and
  // fired limits the fault to one commit.
  int64_t victim = 0;
  bool touched = false;
  bool fired = false;
};

// The commit hook is not told what a transaction wrote, so the update hook notes the victim's row
// first and the commit hook reads that note. SQLite keeps the pointer, so the fault must outlive
// the hooks.
void install_commit_fault(CommitFault* fault) {
  ASSERT_TRUE(with_store_lock([&](sqlite3* db) -> Result<void> {
                sqlite3_update_hook(
                    db,
                    [](void* arg, int, const char*, const char* table, sqlite3_int64 rowid) {
                      auto* f = static_cast<CommitFault*>(arg);
                      if (rowid == f->victim && std::string_view(table) == "fit_tests") f->touched = true;
                    },
                    fault);
                // A transaction that wrote the victim and was rolled back must not make the next,
                // unrelated commit fail.
                sqlite3_rollback_hook(db, [](void* arg) { static_cast<CommitFault*>(arg)->touched = false; }, fault);
                sqlite3_commit_hook(
                    db,
                    [](void* arg) {
                      auto* f = static_cast<CommitFault*>(arg);
                      if (!f->touched || f->fired) return 0;
                      f->fired = true;
                      return 1;  // the COMMIT becomes a ROLLBACK
                    },
                    fault);
                return ok_result();
              }).ok());
}

// Called before the fault goes out of scope and before the second push, which has to commit
// normally. It does no harm where no hook was installed.
void remove_commit_fault() {
  ASSERT_TRUE(with_store_lock([](sqlite3* db) -> Result<void> {
                sqlite3_update_hook(db, nullptr, nullptr);
                sqlite3_rollback_hook(db, nullptr, nullptr);
                sqlite3_commit_hook(db, nullptr, nullptr);
                return ok_result();
              }).ok());
}

class SyncMarkFault : public SyncFixture, public ::testing::WithParamInterface<MarkFault> {};

TEST_P(SyncMarkFault, LeavesRowsPendingUnderTheServersIdsAndTheNextPushSendsNoCopy) {
  constexpr int kRecords = 2100;
  // The batches are rows 0 to 999, 1000 to 1999 and 2000 to 2099, so there are marks before the
  // victim both in an earlier batch and in its own.
  constexpr int kVictim = 1500;  // in the second of three batches of marks
  const MarkFault& fault = GetParam();
  standin.sync().set_rename_new_ids(true);  // stored ids must be the server's, not the ones sent
  store.exec("BEGIN");
  std::vector<int64_t> ids;
  for (int i = 0; i < kRecords; ++i) ids.push_back(store_local(sample_record(i)));
  store.exec("COMMIT");
  // New rows go out in id order (none has updated_at), and so are marked in that order.
  const int64_t victim = ids[kVictim];

  CommitFault commit_fault{victim};
  if (fault.whole_batch) {
    // From the stored push on: the push itself first stores the new rows' sync ids.
    standin.sync().set_push_stored_hook([&] { install_commit_fault(&commit_fault); });
  } else {
    // The trigger fires only on an update that sets is_synced to 1 on the victim, so giving that
    // row its sync id still works. ABORT undoes this one statement and leaves the marks before it
    // in the batch standing.
    store.exec("CREATE TEMP TRIGGER fault BEFORE UPDATE OF is_synced ON fit_tests WHEN OLD.id = " +
               std::to_string(victim) +
               " AND NEW.is_synced = 1 BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
  }
  auto failed = sync_now(session);
  standin.sync().set_push_stored_hook({});
  remove_commit_fault();
  store.exec("DROP TRIGGER IF EXISTS temp.fault");
  ASSERT_FALSE(failed.ok());
  // A commit refused by a hook is a constraint error to SQLite, hence the general text; the
  // trigger supplies its own.
  EXPECT_EQ(failed.error(), fault.whole_batch ? "Database error: constraint failed"
                                              : "Database error: injected fault");

  // Marked: every row before the first pending one (its batch's first row, or the victim).
  const int64_t first_pending = fault.whole_batch ? ids[1000] : victim;
  // A refused commit loses the whole second batch and leaves the 1,000 marks of the first. A
  // refused mark keeps rows 1000 to 1499 too, which makes 1,500.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE is_synced = 1"),
            fault.whole_batch ? 1000 : kVictim);
  EXPECT_EQ(store.query_int("SELECT MIN(id) FROM fit_tests WHERE is_synced = 0"), first_pending);
  // Every row has the server's id, the pending ones included. Without that, the next push would
  // send them under ids the server had replaced, and it would store them again.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE sync_id LIKE 'srv-%'"), kRecords);
  ASSERT_EQ(standin.sync().records(kAnn).size(), static_cast<size_t>(kRecords));

  // The next push sends the pending rows under the ids the server gave them: no second copy.
  auto pushed = push_changes(session);
  ASSERT_TRUE(pushed.ok()) << pushed.error();
  json body = json::parse(standin.requests_to("/api/sync/push").back().body);
  // The ids run without gaps, so the difference is the number of rows already marked: 2,100 -
  // 1,000 = 1,100 records go out after the lost batch, and 2,100 - 1,500 = 600 after the lost
  // mark.
  ASSERT_EQ(body["records"].size(), static_cast<size_t>(kRecords - (first_pending - ids[0])));
  for (const auto& item : body["records"]) EXPECT_EQ(item["sync_id"].get<std::string>().rfind("srv-", 0), 0u);
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM fit_tests WHERE is_synced = 0"), 0);
  // The server still holds 2,100 records, so the repeated rows updated the ones it had.
  EXPECT_EQ(standin.sync().records(kAnn).size(), static_cast<size_t>(kRecords));
}

// GoogleTest allows only letters, digits and underscores in these names, so a fault's name must
// keep to them.
INSTANTIATE_TEST_SUITE_P(Faults, SyncMarkFault,
                         ::testing::Values(MarkFault{"WholeBatch", true}, MarkFault{"OneMark", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sealbook::testing
