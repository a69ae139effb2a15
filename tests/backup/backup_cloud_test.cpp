#include "server/backup_cloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "database/store.h"
#include "fixtures/records.h"
#include "fixtures/temp_store.h"
#include "server/backup_file.h"
#include "server/server_fixture.h"
#include "util/time.h"

namespace sealbook::testing {
namespace {

// Key order and the lack of spaces matter: tests compare this text byte for byte with the dump of
// a parsed entry.
constexpr const char* kInfo =
    R"({"id":7,"filename":"b.json","file_size":120,"record_count":3,"checksum":"c",)"
    R"("backup_type":"manual","created_at":"2026-01-01T00:00:00Z"})";

class BackupCloudTest : public ServerFixture {};

TEST_F(BackupCloudTest, NoSessionAnswersNotLoggedInWithoutARequest) {
  EXPECT_EQ(server::list_backups(session).error(), "Not logged in");
  EXPECT_EQ(server::download_backup(session, 1).error(), "Not logged in");
  EXPECT_EQ(server::check_backup_status(session).error(), "Not logged in");
  EXPECT_EQ(server::get_backup_schedule(session).error(), "Not logged in");
  EXPECT_EQ(server::update_backup_schedule(session, true, "daily").error(), "Not logged in");
  EXPECT_EQ(server::delete_backup(session, 1).error(), "Not logged in");
  // The refusal has to come before any network traffic, so the request log stays empty after all
  // six calls.
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(BackupCloudTest, ListDropsExtraKeysAndRefusesFractions) {
  sign_in();
  std::string extra = kInfo;
  // Position 1 is just after the opening brace, so the unknown key, with a nested object as its
  // value, comes before id.
  extra.insert(1, R"("more":{"x":1},)");
  standin.script("GET", "/api/backup/list", {.body = R"({"total":1,"backups":[)" + extra + "]}"});
  auto list = server::list_backups(session);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(server::backup_info_json(list->front()).dump(), kInfo);
  auto request = standin.requests_to("/api/backup/list").at(0);
  // rfind with position 0 can match only at the start, so 0 means the header begins with the
  // prefix. A missing header becomes an empty text and fails the check.
  EXPECT_EQ(request.header("authorization").value_or("").rfind("Bearer ", 0), 0u);

  std::string fraction = kInfo;
  // The first "120" in the text is the file_size value, so the entry now claims 12.5 bytes.
  fraction.replace(fraction.find("120"), 3, "12.5");
  // Three different faults share one message: a fractional size, a missing total, and a body that
  // is not JSON.
  for (std::string body : {R"({"total":1,"backups":[)" + fraction + "]}",
                           std::string(R"({"backups":[]})"), std::string("<html>")}) {
    standin.script("GET", "/api/backup/list", {.body = body});
    EXPECT_EQ(server::list_backups(session).error(),
              "Failed to parse response: error decoding response body")
        << body;
  }
  // An empty list is a success, and total may come after backups.
  standin.script("GET", "/api/backup/list", {.body = R"({"backups":[],"total":0})"});
  EXPECT_TRUE(server::list_backups(session)->empty());
  // The status is judged before the body: the same "<html>" that was a parse error above now gives
  // the fallback text for a failed request.
  standin.script("GET", "/api/backup/list", {.status = 500, .body = "<html>"});
  EXPECT_EQ(server::list_backups(session).error(), "Request failed");
}

TEST_F(BackupCloudTest, DownloadDecodesLossilyAndRefusesErrorStatuses) {
  sign_in();
  // The literal is split because a hex escape takes as many hex digits as follow; without the
  // split, the c would become part of the escape. The negative id goes into the path unchanged.
  standin.script("GET", "/api/backup/download/-5",
                 {.body = "ab\xff"
                          "c"});
  auto text = server::download_backup(session, -5);
  ASSERT_TRUE(text.ok()) << text.error();
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, which is EF BF BD. The four
  // bytes received become six, and the text around the bad byte is kept.
  EXPECT_EQ(*text,
            "ab\xEF\xBF\xBD"
            "c");
  // The server's own error text "no" is not passed on here, unlike in the delete call.
  standin.script("GET", "/api/backup/download/5", {.status = 404, .body = R"({"error":"no"})"});
  EXPECT_EQ(server::download_backup(session, 5).error(), "Failed to download backup");
}

TEST_F(BackupCloudTest, StatusAndScheduleAreWrittenInTheirKeyOrder) {
  sign_in();
  // The answer has its keys in another order, one unknown key, and no last_backup_at. The written
  // form must reorder them, drop x, and show the absent time as null.
  standin.script(
      "GET", "/api/backup/status",
      {.body = R"({"total_backups":2,"x":1,"schedule_enabled":true,"backup_pending":false})"});
  auto status = server::check_backup_status(session);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(
      server::backup_status_json(*status).dump(),
      R"({"backup_pending":false,"schedule_enabled":true,"last_backup_at":null,"total_backups":2})");
  // Counts must be whole numbers: 3.5 fails the whole answer instead of being rounded.
  standin.script(
      "GET", "/api/backup/status",
      {.body = R"({"total_backups":3.5,"schedule_enabled":true,"backup_pending":false})"});
  EXPECT_EQ(server::check_backup_status(session).error(),
            "Failed to parse response: error decoding response body");

  standin.script(
      "GET", "/api/backup/schedule",
      {.body =
           R"({"backup_pending":true,"frequency":"daily","enabled":true,"next_backup_at":"n"})"});
  auto schedule = server::get_backup_schedule(session);
  ASSERT_TRUE(schedule.ok()) << schedule.error();
  EXPECT_EQ(
      server::schedule_json(*schedule).dump(),
      R"({"enabled":true,"frequency":"daily","last_backup_at":null,"next_backup_at":"n","backup_pending":true})");
}

TEST_F(BackupCloudTest, UpdateSendsTheOrderedBodyAndReturnsTheSchedule) {
  sign_in();
  // The false success flag does not make the call fail; with a good status, the schedule in the
  // answer is what gets returned.
  standin.script(
      "PUT", "/api/backup/schedule",
      {.body =
           R"({"success":false,"schedule":{"enabled":true,"frequency":"weekly","backup_pending":false}})"});
  auto schedule = server::update_backup_schedule(session, true, "weekly");
  ASSERT_TRUE(schedule.ok()) << schedule.error();
  EXPECT_EQ(schedule->frequency, "weekly");
  auto request = standin.requests_to("/api/backup/schedule").at(0);
  // The body is compared as text, so enabled must be written before frequency.
  EXPECT_EQ(request.body, R"({"enabled":true,"frequency":"weekly"})");
  EXPECT_EQ(request.header("content-type").value_or(""), "application/json");

  // The same schedule without the success key is refused: its value is not judged, but the key has
  // to be there.
  standin.script(
      "PUT", "/api/backup/schedule",
      {.body = R"({"schedule":{"enabled":true,"frequency":"weekly","backup_pending":false}})"});
  EXPECT_EQ(server::update_backup_schedule(session, true, "weekly").error(),
            "Failed to parse response: error decoding response body");
  // An empty error body has no message to pass on, so the fixed text is used.
  standin.script("PUT", "/api/backup/schedule", {.status = 500, .body = ""});
  EXPECT_EQ(server::update_backup_schedule(session, false, "").error(), "Update failed");
}

TEST_F(BackupCloudTest, DeleteIgnoresTheBodyOfASuccess) {
  sign_in();
  standin.script("DELETE", "/api/backup/-3", {.status = 204, .body = ""});
  EXPECT_TRUE(server::delete_backup(session, -3).ok());
  // The same body would be a parse error for a list; a delete looks only at the status once that
  // is a success.
  standin.script("DELETE", "/api/backup/3", {.status = 200, .body = "<html>"});
  EXPECT_TRUE(server::delete_backup(session, 3).ok());
  // For a refused delete, the error field of a JSON body becomes the message. The HTML body below
  // has none, so the fallback "Delete failed" appears.
  standin.script("DELETE", "/api/backup/3", {.status = 403, .body = R"({"error":"Not yours"})"});
  EXPECT_EQ(server::delete_backup(session, 3).error(), "Not yours");
  standin.script("DELETE", "/api/backup/3", {.status = 500, .body = "<html>"});
  EXPECT_EQ(server::delete_backup(session, 3).error(), "Delete failed");
  EXPECT_EQ(standin.count("DELETE", "/api/backup/-3"), 1u);
}

class BackupUploadTest : public ServerFixture {
 protected:
  // The base fixture is set up first. The clock function reads the member now at each call, so it
  // stays fixed until a test changes it or installs another clock.
  void SetUp() override {
    ServerFixture::SetUp();
    time_util::set_clock_for_testing([this] { return now; });
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(db_store_watched_record(fixtures::sample_record(n)).ok());
  }
  // Clock functions here capture the fixture or a test's local variables, so the clock is reset
  // before anything else is torn down.
  void TearDown() override {
    time_util::set_clock_for_testing({});
    ServerFixture::TearDown();
  }
  fixtures::TempStore db;
  // 500000 hours after the epoch is 2027-01-15 08:00 UTC, a fixed instant that does not depend on
  // the machine's clock.
  time_util::TimePoint now = time_util::TimePoint{} + std::chrono::hours(500000);
};

TEST_F(BackupUploadTest, NoSessionBuildsTheTextButSendsNothing) {
  EXPECT_EQ(server::upload_backup(session, "manual").error(), "Not logged in");
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(BackupUploadTest, SendsFourPartsAndRebuildsTheTextAfterARefresh) {
  sign_in();
  // The two scripted answers are used in turn: the first attempt gets 401, which leads to one
  // token refresh, and the second attempt succeeds.
  standin.script("POST", "/api/backup/upload", {.status = 401, .body = R"({"error":"expired"})"});
  standin.script("POST", "/api/backup/upload",
                 {.body = std::string(R"({"success":false,"backup":)") + kInfo + "}"});
  // The clock moves on between the two attempts, so the rebuilt text has a later stamp.
  int calls = 0;
  // Each reading is one second later than the one before, so two builds of the text cannot share a
  // stamp.
  time_util::set_clock_for_testing([&] { return now + std::chrono::seconds(calls++); });
  auto info = server::upload_backup(session, "scheduled");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(server::backup_info_json(*info).dump(), kInfo);

  auto uploads = standin.requests_to("/api/backup/upload");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(standin.count("POST", "/api/auth/refresh"), 1u);
  for (const auto& request : uploads) {
    ASSERT_EQ(request.parts.size(), 4u);
    // The part is found by name, so the test does not fix the order of the four parts.
    auto backup_part = std::find_if(request.parts.begin(), request.parts.end(),
                                    [](const MultipartPart& p) { return p.name == "backup"; });
    ASSERT_NE(backup_part, request.parts.end());
    auto parsed = server::parse_backup_text(backup_part->content);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(parsed->fit_tests.size(), 3u);
  }
  auto backup_of = [](const LoggedRequest& r) {
    for (const auto& part : r.parts)
      if (part.name == "backup") return part.content;
    return std::string();
  };
  // Equal texts would mean that the retry had resent the first attempt's form.
  EXPECT_NE(backup_of(uploads[0]), backup_of(uploads[1]));
  EXPECT_NE(uploads[0].header("content-type"), uploads[1].header("content-type"))
      << "a fresh boundary per form";
  EXPECT_EQ(
      uploads[0].header("content-type").value_or("").rfind("multipart/form-data; boundary=", 0),
      0u);
}

TEST_F(BackupUploadTest, RoundTripThroughTheServerRestores) {
  sign_in();
  standin.script("POST", "/api/backup/upload",
                 {.body = std::string(R"({"success":true,"backup":)") + kInfo +
                          R"(,"deleted_old_backups":null})"});
  ASSERT_TRUE(server::upload_backup(session, "manual").ok());
  auto parts = standin.requests_to("/api/backup/upload").at(0).parts;
  // Holds the exact text taken from the logged request; it is served back below as the download,
  // so the restore reads what the upload really sent.
  std::string sent;
  for (const auto& part : parts)
    if (part.name == "backup") sent = part.content;
  standin.script("GET", "/api/backup/list",
                 {.body = std::string(R"({"backups":[)") + kInfo + R"(],"total":1})"});
  auto list = server::list_backups(session);
  ASSERT_TRUE(list.ok()) << list.error();
  standin.script_always("GET", "/api/backup/download/7", {.body = sent});
  auto text = server::download_backup(session, list->at(0).id);
  ASSERT_TRUE(text.ok()) << text.error();

  // The three records are still in the store, so a merge finds each of them already there and adds
  // nothing.
  auto merged = server::restore_backup_text(*text, true);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->restored_count, 0u);
  EXPECT_EQ(merged->skipped_count, 3u);
  // With the store emptied, the three rows counted at the end can only have come from the
  // downloaded text.
  ASSERT_TRUE(db_clear_records().ok());
  auto replaced = server::restore_backup_text(*text, false);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(replaced->restored_count, 3u);
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM fit_tests"), 3);
}

// The server may store an upload or gather a download for longer than the low-speed window:
// the command gets its answer, and one request only, so no second backup is made by a retry.
TEST_F(BackupUploadTest, AnAnswerLongerInTheMakingThanTheStallWindowArrives) {
  using std::chrono::seconds;
  // The answers below are delayed by 6 seconds, more than the 5 and 1 second limits set here but
  // well under the 60 second one.
  server::set_http_timeouts_for_testing({seconds(5), seconds(1), 1024, seconds(60)});
  sign_in();
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    std::function<std::optional<std::string>()> run;  // the command's error, if any
  };
  // The lambdas hold references to this test's session, so they must run within the test body, as
  // the loop does.
  const Case cases[] = {
      {"upload", "POST", "/api/backup/upload",
       std::string(R"({"success":true,"backup":)") + kInfo + R"(,"deleted_old_backups":null})",
       [&]() -> std::optional<std::string> {
         auto info = server::upload_backup(session, "manual");
         if (!info.ok()) return info.error();
         return std::nullopt;
       }},
      {"download", "GET", "/api/backup/download/7", R"({"version":"1"})",
       [&]() -> std::optional<std::string> {
         auto text = server::download_backup(session, 7);
         if (!text.ok()) return text.error();
         return std::nullopt;
       }},
  };
  for (const auto& c : cases) {
    standin.script(c.method, c.path, {.body = c.body, .delay = seconds(6)});
    EXPECT_EQ(c.run(), std::nullopt) << c.name;
    EXPECT_EQ(standin.count(c.method, c.path), 1u) << c.name;
  }
}

}  // namespace
}  // namespace sealbook::testing
