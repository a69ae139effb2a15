// The record, statistics, analytics, settings and folder-watch commands through the real
// dispatcher and a real store in a fresh data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/fake_app.h"
#include "database/record_json.h"
#include "database/store.h"
#include "fixtures/temp_store.h"

using namespace sealbook;

namespace {

// Built on the first call and kept until the process ends, so a command still running when a test
// returns has a valid app to refer to.
test_support::FakeApp& app() {
  static test_support::FakeApp instance;
  return instance;
}

// Runs one command and waits for its answer as the page receives it.
std::string invoke(std::string name, Payload payload = Json::object()) {
  // The promise is shared so that the callback can be copied and keeps it alive for as long as the
  // callback exists.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  CommandCall call{std::move(name), std::move(payload),
                   [answer](const Answer& a) { answer->set_value(a.encode()); }};
  // A name that no command takes gets no answer, so this returns without waiting on the future.
  if (!dispatch_command(std::move(call), app())) return "<not taken>";
  return future.get();
}
// Dispatches one command and returns at once; the future gives the answer.
std::future<std::string> send(std::string name, Json args = Json::object()) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  CommandCall call{std::move(name), std::move(args),
                   [answer](const Answer& a) { answer->set_value(a.encode()); }};
  // The refusal is put into the promise, so the caller can treat the future like that of a command
  // that was taken.
  if (!dispatch_command(std::move(call), app())) answer->set_value("<not taken>");
  return future;
}
// Parses the text into a payload first; malformed JSON throws in the test itself and does not
// reach the dispatcher.
std::string invoke(std::string name, const std::string& json) {
  return invoke(std::move(name), Payload(Json::parse(json)));
}
// Lets a literal match directly, so the compiler need not choose between converting it to
// std::string and to Payload.
std::string invoke(std::string name, const char* json) { return invoke(std::move(name), std::string(json)); }

// The first name, date, time and respirator are the same for all records made here; tests tell
// them apart by number, last name, company and result.
FitTestRecord make_record(std::string id_number, std::string last_name, std::string company,
                          std::string pass = "Y") {
  FitTestRecord r;
  r.id_number = std::move(id_number);
  r.last_name = std::move(last_name);
  r.first_name = "Ann";
  r.company = std::move(company);
  r.test_date = "2026-03-01";
  r.test_time = "10:00";
  r.respirator = "3M 6000";
  r.overall_pass = std::move(pass);
  return r;
}

// Returns the new row's id. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value; -1 stands for a store call that gave no id.
int64_t seed(const FitTestRecord& r) {
  auto stored = db_store_watched_record(r);
  EXPECT_TRUE(stored.ok());
  EXPECT_TRUE(stored->record_id.has_value());
  return stored->record_id.value_or(-1);
}

class Commands : public ::testing::Test {
 protected:
  fixtures::TempStore store_;  // fresh, open, empty
};

std::string id_args(int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; }

// Without records the rate is 0.0, not the result of dividing by zero, and the date range is null.
// The text is compared exactly, so 0.0 must not be written as 0.
constexpr const char* kEmptyStatistics =
    R"({"total_records":0,"pass_rate":0.0,"passed_tests":0,"failed_tests":0,)"
    R"("unique_companies":0,"unique_respirators":0,"date_range":null,"top_companies":[],)"
    R"("top_respirators":[]})";

}  // namespace

TEST_F(Commands, ArgumentsThatCannotBeReadNeverReachTheStore) {
  // Each case gives a command, its arguments and the error text before JSON encoding. Arguments
  // are checked in order: with page -1 and pageSize 2.5, only page is reported. A whole number
  // written as 1.0 is still refused as an integer, and 2147483648 is one more than the largest
  // i32.
  struct Case { const char* command; const char* args; std::string answer; };
  const Case cases[] = {
      {"get_records", R"({"page":1})",
       "invalid args `pageSize` for command `get_records`: command get_records missing required key pageSize"},
      {"get_records", R"({"page":1,"pageSize":-1})",
       "invalid args `pageSize` for command `get_records`: invalid value: integer `-1`, expected u32"},
      {"get_records", R"({"page":1,"pageSize":2.5})",
       "invalid args `pageSize` for command `get_records`: invalid type: floating point `2.5`, expected u32"},
      {"get_records", R"({"page":-1,"pageSize":2.5})",
       "invalid args `page` for command `get_records`: invalid value: integer `-1`, expected u32"},
      {"get_records", R"({"page":1,"pageSize":10,"search":5})",
       "invalid args `search` for command `get_records`: invalid type: integer `5`, expected a string"},
      {"get_record", R"({"id":1.0})",
       "invalid args `id` for command `get_record`: invalid type: floating point `1.0`, expected i64"},
      {"delete_record", R"({"id":"7"})",
       "invalid args `id` for command `delete_record`: invalid type: string \"7\", expected i64"},
      {"delete_records", R"({"ids":[1,"2"]})",
       "invalid args `ids` for command `delete_records`: invalid type: string \"2\", expected i64"},
      {"delete_records", R"({"ids":null})",
       "invalid args `ids` for command `delete_records`: invalid type: null, expected a sequence"},
      {"get_analytics", R"({"days":2147483648})",
       "invalid args `days` for command `get_analytics`: invalid value: integer `2147483648`, expected i32"},
      {"get_analytics", R"({"days":"30"})",
       "invalid args `days` for command `get_analytics`: invalid type: string \"30\", expected i32"},
      {"save_setting", R"({"key":"theme"})",
       "invalid args `value` for command `save_setting`: command save_setting missing required key value"},
      {"save_setting", R"({"value":"dark"})",
       "invalid args `key` for command `save_setting`: command save_setting missing required key key"},
      {"get_setting", R"({"key":null})",
       "invalid args `key` for command `get_setting`: invalid type: null, expected a string"},
  };
  // Errors reach the page as JSON strings, so the expected text is encoded the same way, which
  // also escapes the quotes inside it.
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command, c.args), Json(c.answer).dump()) << c.args;
  // A payload of raw bytes has no keys to look up, and the error says so instead of calling the
  // key missing.
  EXPECT_EQ(invoke("get_record", Payload(RawBytes{"\x01"})),
            Json("invalid args `id` for command `get_record`: command get_record expected a value "
                 "for key id but the IPC call used a bytes payload")
                .dump());
  // Nothing was saved by the refused save_setting calls.
  EXPECT_EQ(invoke("load_settings"), "{}");
}

TEST_F(Commands, EmptyStoreAnswers) {
  EXPECT_EQ(invoke("get_statistics"), kEmptyStatistics);
  // A command that takes no arguments does not look at its payload, so raw bytes or unknown keys
  // change nothing.
  EXPECT_EQ(invoke("get_statistics", Payload(RawBytes{"junk"})), kEmptyStatistics);
  EXPECT_EQ(invoke("get_statistics", R"({"unknown":[1,2]})"), kEmptyStatistics);
  EXPECT_EQ(invoke("get_record_count"), "0");
  EXPECT_EQ(invoke("get_all_records"), "[]");
  EXPECT_EQ(invoke("clear_database"), "0");
  EXPECT_EQ(invoke("delete_records", R"({"ids":[]})"), "0");
  EXPECT_EQ(invoke("get_records", R"({"page":1,"pageSize":10})"),
            R"({"records":[],"total":0,"page":1,"page_size":10,"total_pages":0})");
  // A page size of 0 gives 0 pages and no division error, and both numbers are returned as they
  // were sent.
  EXPECT_EQ(invoke("get_records", R"({"page":0,"pageSize":0})"),
            R"({"records":[],"total":0,"page":0,"page_size":0,"total_pages":0})");

  Json analytics = Json::parse(invoke("get_analytics"));
  // The seven exercises are listed even when there is nothing to count, while the other lists are
  // empty.
  ASSERT_EQ(analytics["exercise_stats"].size(), 7u);
  EXPECT_EQ(analytics["exercise_stats"][0].dump(),
            R"({"exercise":"Normal Breathing 1","total":0,"passed":0,"rate":0.0})");
  for (const char* list : {"tests_by_month", "failure_breakdown", "due_date_records"}) {
    EXPECT_EQ(analytics[list], Json::array()) << list;
  }
  // A null days counts as not given, so both calls use the same default.
  EXPECT_EQ(invoke("get_analytics", R"({"days":null})"), invoke("get_analytics"));
}

TEST_F(Commands, MissingRecordsAreNotFound) {
  EXPECT_EQ(invoke("get_record", R"({"id":7})"), R"("Record not found: Record 7 not found")");
  EXPECT_EQ(invoke("delete_record", R"({"id":7})"), R"("Record not found: Record 7 not found")");
}

TEST_F(Commands, RecordsAreListedReadAndDeleted) {
  const int64_t a = seed(make_record("1", "Ames", "Acme"));
  const int64_t b = seed(make_record("2", "Bell", "Acme", "N"));
  const int64_t c = seed(make_record("3", "Cole", "Zeta"));

  // A search of only spaces filters nothing, so all three records count. With two to a page, 3
  // records need 2 pages, the last one half full. Page 0 still yields two records.
  Json page = Json::parse(invoke("get_records", R"({"page":0,"pageSize":2,"search":"  "})"));
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["page"], 0);
  EXPECT_EQ(page["page_size"], 2);
  EXPECT_EQ(page["total_pages"], 2);
  EXPECT_EQ(page["records"].size(), 2u);
  // The lower-case fragment finds the company Zeta, so the search matches part of a field and
  // ignores case.
  EXPECT_EQ(Json::parse(invoke("get_records", R"({"page":1,"pageSize":10,"search":"zet"})"))["total"], 1);

  auto stored = db_get_record(b);
  ASSERT_TRUE(stored.ok());
  // Compared with the record read straight from the store, so the command must return its JSON
  // unchanged.
  EXPECT_EQ(invoke("get_record", "{\"id\":" + std::to_string(b) + "}"),
            fit_test_record_to_json(*stored));
  EXPECT_EQ(Json::parse(invoke("get_all_records")).size(), 3u);
  EXPECT_EQ(invoke("get_record_count"), "3");

  Json stats = Json::parse(invoke("get_statistics"));
  EXPECT_EQ(stats["total_records"], 3);
  // Each entry is a pair of name and count, with the larger count first.
  EXPECT_EQ(stats["top_companies"].dump(), R"([["Acme",2],["Zeta",1]])");

  // Stops at the missing id: the first is gone, the last untouched.
  EXPECT_EQ(invoke("delete_records", "{\"ids\":[" + std::to_string(a) + ",999999," +
                                         std::to_string(c) + "]}"),
            R"("Record not found: Record 999999 not found")");
  // Of the three records only the first was deleted; what was done before the failing id is not
  // undone.
  EXPECT_EQ(invoke("get_record_count"), "2");
  // The six characters are the start of a record object; an error would start with a quote
  // instead.
  EXPECT_EQ(invoke("get_record", "{\"id\":" + std::to_string(c) + "}").substr(0, 6), "{\"id\":");

  EXPECT_EQ(invoke("delete_record", "{\"id\":" + std::to_string(c) + "}"), "null");
  // These records have no sync_id, so deleting removes the row itself and a second attempt finds
  // nothing.
  EXPECT_EQ(invoke("delete_record", "{\"id\":" + std::to_string(c) + "}"),
            "\"Record not found: Record " + std::to_string(c) + " not found\"");
  // The count is of removed rows: only Bell's record is left by now.
  EXPECT_EQ(invoke("clear_database"), "1");
}

TEST_F(Commands, ARecordWithASyncIdIsOnlyMarkedDeleted) {
  const int64_t id = seed(make_record("1", "Ames", "Acme"));
  // Makes the row look as if it were already known to the server, which turns a delete into a
  // mark.
  store_.exec("UPDATE fit_tests SET sync_id = 'sync-1', is_synced = 1 WHERE id = " + std::to_string(id));
  EXPECT_EQ(invoke("delete_record", id_args(id)), "null");
  EXPECT_EQ(invoke("delete_record", id_args(id)), "null");  // refreshes the marks only
  // Reading by id still finds the marked row, while the count and the full list below leave it
  // out.
  Json marked = Json::parse(invoke("get_record", id_args(id)));
  EXPECT_TRUE(marked["deleted_at"].is_string());
  // Deleting sets the flag back from 1 to 0, because the mark itself has not been synced yet.
  EXPECT_EQ(marked["is_synced"], 0);
  EXPECT_EQ(invoke("get_record_count"), "0");
  EXPECT_EQ(invoke("get_all_records"), "[]");
  EXPECT_EQ(invoke("clear_database"), "1");  // marked rows go too
}

TEST_F(Commands, StoreNeverOpenedAnswersTheDatabaseError) {
  // Undoes the opening done by the fixture, so the commands run without a store.
  reset_store_for_testing();
  const std::string unavailable = R"("Database error: Query is not read-only")";
  // Reading and writing commands must give the same error text, including those that would
  // otherwise answer with an empty list or null.
  for (const char* command : {"get_statistics", "get_record_count", "get_all_records",
                              "clear_database", "load_settings", "reset_settings"}) {
    EXPECT_EQ(invoke(command), unavailable) << command;
  }
  EXPECT_EQ(invoke("get_records", R"({"page":1,"pageSize":5})"), unavailable);
  EXPECT_EQ(invoke("get_record", R"({"id":1})"), unavailable);
  EXPECT_EQ(invoke("get_setting", R"({"key":"theme"})"), unavailable);
  EXPECT_EQ(invoke("save_setting", R"({"key":"theme","value":"x"})"), unavailable);
  EXPECT_EQ(invoke("get_analytics", R"({"days":30})"), unavailable);
}

TEST_F(Commands, SettingsAreTextsKeptExactly) {
  EXPECT_EQ(invoke("get_setting", R"({"key":"theme"})"), "null");
  EXPECT_EQ(invoke("save_setting", R"({"key":"theme","value":"dark"})"), "null");
  EXPECT_EQ(invoke("save_setting", R"({"key":"theme","value":"light"})"), "null");
  EXPECT_EQ(invoke("get_setting", R"({"key":"theme"})"), R"("light")");
  // Keys are compared with their case, so Theme is another key and has no value.
  EXPECT_EQ(invoke("get_setting", R"({"key":"Theme"})"), "null");
  // An empty text is a value like any other and is answered as "", whereas a key that was not
  // saved gives null.
  EXPECT_EQ(invoke("save_setting", R"({"key":"empty","value":""})"), "null");
  EXPECT_EQ(invoke("get_setting", R"({"key":"empty"})"), R"("")");
  // The value happens to be JSON but is treated as plain text: it comes back as the same string,
  // not as an array.
  EXPECT_EQ(invoke("save_setting", R"({"key":"pdfEditor_stamps","value":"[{\"a\":1}]"})"), "null");
  EXPECT_EQ(invoke("get_setting", R"({"key":"pdfEditor_stamps"})"), R"("[{\"a\":1}]")");

  Json all = Json::parse(invoke("load_settings"));
  // The three are theme, empty and pdfEditor_stamps. Saving theme twice replaced its value, and
  // asking for Theme created nothing.
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(all["theme"], "light");

  EXPECT_EQ(invoke("reset_settings"), "null");
  EXPECT_EQ(invoke("load_settings"), "{}");
  // Resetting when nothing is stored is not an error.
  EXPECT_EQ(invoke("reset_settings"), "null");
}

TEST_F(Commands, TokensNeverLeaveTheSettingsCommands) {
  // Written directly to the store, so the commands below have real tokens to hold back.
  ASSERT_TRUE(db_save_setting("auth_access_token", "secret-access").ok());
  ASSERT_TRUE(db_save_setting("auth_refresh_token", "secret-refresh").ok());
  ASSERT_TRUE(db_save_setting("auth_device_id", "device-1").ok());
  ASSERT_TRUE(db_save_setting("AUTH_ACCESS_TOKEN", "other-key").ok());

  const std::string all = invoke("load_settings");
  // Both token values contain "secret", so this finds either one under any key of the answer.
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  Json parsed = Json::parse(all);
  EXPECT_FALSE(parsed.contains("auth_access_token"));
  EXPECT_FALSE(parsed.contains("auth_refresh_token"));
  EXPECT_EQ(parsed["auth_device_id"], "device-1");
  EXPECT_EQ(parsed["AUTH_ACCESS_TOKEN"], "other-key");  // keys are exact: not a token key

  // A token key looks just like a key that was not saved: the answer is null, not an error.
  EXPECT_EQ(invoke("get_setting", R"({"key":"auth_access_token"})"), "null");
  EXPECT_EQ(invoke("get_setting", R"({"key":"auth_refresh_token"})"), "null");
  EXPECT_EQ(invoke("get_setting", R"({"key":"auth_device_id"})"), R"("device-1")");

  // A token saved through the page is stored, but still never answered.
  EXPECT_EQ(invoke("save_setting", R"({"key":"auth_access_token","value":"x"})"), "null");
  EXPECT_EQ(invoke("get_setting", R"({"key":"auth_access_token"})"), "null");
}

// Each round sends its calls without waiting for any answer, as a page does with every keystroke.
TEST_F(Commands, WritesOfOneSettingAreAppliedInTheOrderSent) {
  const std::string long_value(20000, 'x');  // takes longer to read and to write
  for (int round = 0; round < 12; ++round) {
    std::vector<std::future<std::string>> answers;
    // Read after each write: it sees that write, never an older or a later one.
    std::vector<std::pair<std::future<std::string>, std::string>> reads;
    // A round sends 40 writes, 20 reads, a reset in the middle, one last write or reset, and a
    // load: 63 calls before the first wait.
    for (int n = 0; n < 40; ++n) {
      const std::string value = std::to_string(round) + "-" + std::to_string(n);
      // Odd steps write the long text and even steps a short one such as "3-8". A short write that
      // overtook the long one before it would be overwritten by it, and a later read would show
      // that.
      answers.push_back(send("save_setting", {{"key", "pdfEditor_stamps"},
                                              {"value", n % 2 ? long_value : value}}));
      if (n % 2 == 0) {
        reads.emplace_back(send("get_setting", {{"key", "pdfEditor_stamps"}}), Json(value).dump());
      }
      // Sent after the read of step 20, so that read must still find its value and not null.
      if (n == 20) answers.push_back(send("reset_settings"));
    }
    // Odd rounds end with a reset and must load as empty; even rounds end with a write and must
    // load as exactly that one key.
    const bool ends_with_reset = round % 2 == 1;
    if (ends_with_reset) answers.push_back(send("reset_settings"));
    else answers.push_back(send("save_setting", {{"key", "pdfEditor_stamps"}, {"value", "last"}}));
    // Sent while the earlier calls may still be waiting, so it shows the final state only if it
    // keeps its place behind them.
    auto loaded = send("load_settings");

    for (auto& a : answers) EXPECT_EQ(a.get(), "null");
    for (auto& [read, want] : reads) EXPECT_EQ(read.get(), want) << "round " << round;
    EXPECT_EQ(loaded.get(), ends_with_reset ? "{}" : R"({"pdfEditor_stamps":"last"})")
        << "round " << round;
  }
}

// Every prefix of a folder's path, as typing it gives them: "/", "/t", "/tm", "/tmp", ... Most
// do not exist and fail; the ones that do are watched until the next start. Non-recursive, so
// that "/" costs one registration.
TEST_F(Commands, TheLastWatchCommandSentIsTheState) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time apart. The two inner folders add prefixes that
  // exist, such as the path up to "typed", among the many that do not.
  const fs::path folder = fs::temp_directory_path() /
                          ("sealbook-watch-order-" + std::to_string(::getpid())) / "typed" / "folder";
  fs::create_directories(folder);
  const std::string path = folder.string();
  // The three keys are in alphabetical order as written, so the dump is the same whether the JSON
  // type sorts its keys or keeps their order.
  const std::string watching = Json{{"is_running", true}, {"path", path}, {"recursive", false}}.dump();
  const std::string idle = R"({"is_running":false,"path":null,"recursive":false})";
  for (int round = 0; round < 16; ++round) {
    std::vector<std::future<std::string>> answers;
    // Ends the watch that the round before may have left running, so each round starts from the
    // same state.
    answers.push_back(send("stop_folder_watch"));
    // The last prefix is the whole path, which exists, so the final start succeeds and its path is
    // the one that the status must show.
    for (size_t length = 1; length <= path.size(); ++length) {
      answers.push_back(send("start_folder_watch", {{"path", path.substr(0, length)}, {"recursive", false}}));
    }
    // Rounds 3, 7, 11 and 15 end with a stop, the other twelve with a running watch.
    const bool ends_stopped = round % 4 == 3;
    if (ends_stopped) answers.push_back(send("stop_folder_watch"));
    auto status = send("get_watch_status");
    EXPECT_EQ(status.get(), ends_stopped ? idle : watching) << "round " << round;
    // Only the last command must succeed; many of the starts before it fail, and their answers are
    // not compared.
    EXPECT_EQ(answers.back().get(), "null") << "round " << round;
    for (auto& a : answers) {
      // The get() above used up the last future, and waiting on a future without a state is
      // undefined, hence the valid() check. Waiting for the rest keeps commands of this round from
      // running into the next one or into the removal of the folder.
      if (a.valid()) a.wait();
    }
  }
  // Round 15 already ended stopped, so this also shows that stopping an idle watch succeeds.
  EXPECT_EQ(invoke("stop_folder_watch"), "null");
  EXPECT_EQ(invoke("get_watch_status"), idle);
  // Two levels up from "typed/folder" is the folder named after the process id, so everything
  // created here goes.
  fs::remove_all(folder.parent_path().parent_path());
}
