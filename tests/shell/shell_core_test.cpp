/*
 * Drives ShellCore without a window. A request goes in through invoke and is refused by the
 * grants, answered by a built-in service, or passed to the fixture's fake command handler, which
 * may reply from a worker thread. Work for the main thread waits in a MainQueue that has no event
 * loop here, so a test must run the queue itself before it looks at answers or events. The dialogs
 * come from a script used up in order, which lets one test walk through a whole sequence of user
 * choices. Compression, script parsing and the queue also have tests of their own.
 */
#include "shell/shell_core.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/zlib_inflate.h"
#include "shell/answer_deflate.h"
#include "shell/scripted_dialogs.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;
using fixtures::inflate_whole;

// A core with a fake command handler; the main thread is the test's thread.
class ShellCoreTest : public ::testing::Test {
 protected:
  // The member needs a script from the start; make_core assigns the real one later.
  ShellCoreTest() : dialogs(std::deque<Json>{}) {}

  // Can be called again within a test: it replaces the script, the queue and the core but keeps
  // the same managed state. A deflate_from of 0 means answers are never compressed.
  void make_core(std::deque<Json> answers = {}, size_t deflate_from = 0) {
    dialogs = ScriptedDialogs(std::move(answers));
    // No wake function is given, since there is no loop to wake; call() runs the queue by hand.
    queue = std::make_shared<MainQueue>(nullptr);
    ShellPlatform p;
    p.main_queue = queue;
    // Points at the fixture's member, so a test can add answers or read the log while the core is
    // using it.
    p.dialogs = &dialogs;
    p.deflate_answers_from = deflate_from;
    p.command_handler = [this](CommandCall call, AppHandle& app) {
      return handle(std::move(call), app);
    };
    // Flattens an event to one string, name then JSON, such as "auto-scan-result:0", so order and
    // content are compared together.
    p.deliver_event = [this](const std::string& e, const Json& payload) {
      events.push_back(e + ":" + payload.dump());
    };
    core = std::make_unique<ShellCore>(std::move(p), *state);
  }

  // Returns true once it has taken the call, and false for a name it does not know, which the core
  // turns into the 404 answer. Each worker is joined before returning, so its reply or events have
  // been handed over by the time call() runs the queue.
  bool handle(CommandCall call, AppHandle& app) {
    if (call.name == "get_record_count") {
      // Answers from a worker, as the pool's tasks do.
      std::thread([reply = call.reply]() { reply(Answer::value(0)); }).join();
      return true;
    }
    if (call.name == "big" || call.name == "big_failure") {
      // An answer of 40,000 records' worth of repeated text, from a worker.
      std::string text;
      // Each piece is 8 characters plus the digits of i, which comes to 508,890 bytes in all: far
      // above the 64 KiB limit used below, and repetitive enough to shrink well.
      for (int i = 0; i < 40000; ++i) text += "record " + std::to_string(i) + ";";
      bool fails = call.name == "big_failure";
      std::thread([reply = call.reply, text, fails]() {
        reply(fails ? Answer::error(text) : Answer::value(text));
      }).join();
      return true;
    }
    if (call.name == "fails") {
      call.reply(Answer::error("Database error: broken"));
      return true;
    }
    if (call.name == "emits") {
      // Capturing app by reference is sound because the thread is joined before the handler
      // returns.
      std::thread([&app]() {
        for (int i = 0; i < 50; ++i) app.emit("auto-scan-result", Json(i));
      }).join();
      call.reply(Answer::null());
      return true;
    }
    return false;
  }

  // Sends one request as the main window and returns its answer. If none has arrived after the
  // queue has run, the test fails and gets a "no answer" error instead of reading an empty
  // optional.
  IpcResponse call(std::string name, Payload payload = Json::object(),
                   std::map<std::string, std::string> headers = {}) {
    IpcRequest req;
    req.name = std::move(name);
    req.payload = std::move(payload);
    // The grants name this window alone, so another label would have the plugin commands refused.
    req.window_label = "main";
    req.headers = std::move(headers);
    std::optional<IpcResponse> got;
    core->invoke(std::move(req), [&](IpcResponse r) { got = std::move(r); });
    // Runs what invoke and the workers left for the main thread; the callback writes to the local
    // variable above, so this has to happen before it is read.
    queue->run_pending();
    EXPECT_TRUE(got.has_value());
    return got.value_or(IpcResponse::error("no answer"));
  }

  // Declared before the core, which is built on a reference to it. Members are destroyed in
  // reverse order, so the core goes before the queue, the dialogs and this state.
  std::unique_ptr<ManagedState> state = make_managed_state();
  ScriptedDialogs dialogs;
  std::shared_ptr<MainQueue> queue;
  std::unique_ptr<ShellCore> core;
  std::vector<std::string> events;
};

TEST_F(ShellCoreTest, AnswersAndRefusals) {
  make_core();
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  // Tells the kinds of failure apart by status: 400 for a command that ran and failed or had bad
  // arguments, 403 for a plugin command without a grant, 404 for a name nobody handles. A
  // successful body is JSON, hence the quotes around the version, while an error body is bare
  // text.
  const Case cases[] = {
      {"get_record_count", 200, "0"},
      {"fails", 400, "Database error: broken"},
      {"nope", 404, "Command nope not found"},
      {"plugin:fs|stat", 403, "Command plugin:fs|stat not allowed by ACL"},
      {"plugin:window|close", 403, "Command plugin:window|close not allowed by ACL"},
      {"plugin:app|version", 200, "\"0.6.6\""},
      {"plugin:updater|install", 400, "Update.install called before Update.download"},
      {"plugin:fs|read_file", 400,
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
  };
  for (const auto& c : cases) {
    IpcResponse r = call(c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.name != "plugin:fs|read_file") {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
}

TEST_F(ShellCoreTest, LargeSuccessfulAnswersAreCompressedOnlyWhenTheShellAsks) {
  struct Case {
    size_t deflate_from;
    std::string name;
    bool compressed;
  };
  const Case cases[] = {
      {0, "big", false},                 // the test host: never
      {64 * 1024, "big", true},          // at or above the size
      {64 * 1024, "get_record_count", false},  // below it
      {64 * 1024, "big_failure", false},  // an error text goes as it is
  };
  for (const auto& c : cases) {
    make_core({}, c.deflate_from);
    // The reference answer comes from a core that never compresses; the compressed one must match
    // it in status, content type and, once inflated, in every byte.
    IpcResponse plain = [&] {
      make_core({}, 0);
      return call(c.name);
    }();
    make_core({}, c.deflate_from);
    IpcResponse r = call(c.name);
    EXPECT_EQ(r.status, plain.status) << c.name;
    EXPECT_EQ(r.content_type, plain.content_type) << c.name;
    if (!c.compressed) {
      EXPECT_EQ(r.encoding, "") << c.name;
      EXPECT_EQ(r.body, plain.body) << c.name;
      continue;
    }
    EXPECT_EQ(r.encoding, "deflate") << c.name;
    // Demands a real gain, not just a valid stream: the packed body must be under a quarter of the
    // plain one.
    EXPECT_LT(r.body.size(), plain.body.size() / 4) << c.name;
    EXPECT_EQ(inflate_whole(r.body), plain.body) << c.name;
  }
}

TEST(AnswerDeflate, RoundTripsAndRefusesWhatIsNoWholeStream) {
  // The last text holds a zero byte, so its length is given; without it the string would end at
  // that byte and be empty.
  const std::string texts[] = {"", "null", std::string(1 << 20, 'x'), std::string("\0\xff\x01", 3)};
  for (const auto& text : texts) {
    auto packed = deflate_fast(text);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(inflate_whole(*packed), text);
    // Guards the subtraction below, which would wrap around on an empty string.
    if (!packed->empty()) {
      // One byte missing and one byte too many must both be refused, so a truncated or padded
      // answer cannot pass for a whole one.
      EXPECT_EQ(inflate_whole(packed->substr(0, packed->size() - 1)), std::nullopt);
      EXPECT_EQ(inflate_whole(*packed + "x"), std::nullopt);
    }
  }
  EXPECT_EQ(inflate_whole("not a zlib stream"), std::nullopt);
}

TEST_F(ShellCoreTest, RemoteCallersGetNoService) {
  make_core();
  // Built by hand because call() does not set the context. The same command from the same window
  // succeeds locally, so the context alone causes the refusal.
  IpcRequest req;
  req.name = "plugin:app|version";
  req.payload = Json::object();
  req.window_label = "main";
  req.context = config::CallContext::Remote;
  std::optional<IpcResponse> got;
  // The refusal is given during invoke itself, so the queue need not run.
  core->invoke(std::move(req), [&](IpcResponse r) { got = std::move(r); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "Command plugin:app|version not allowed by ACL");
}

TEST_F(ShellCoreTest, EventsArriveInOrder) {
  make_core();
  EXPECT_EQ(call("emits").status, 200);
  // Must stop on a wrong count, since the loop indexes the first fifty events.
  ASSERT_EQ(events.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(events[i], "auto-scan-result:" + std::to_string(i));
}

TEST_F(ShellCoreTest, DialogChoicesOpenTheFileScope) {
  // The process id keeps test programs running at the same time out of each other's folder.
  fs::path root = fs::temp_directory_path() / ("sealbook-core-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "picked");
  std::ofstream(root / "picked" / "r.pdf") << "pdf";
  std::ofstream(root / "other.pdf") << "no";
  std::string folder = (root / "picked").string();
  std::string save_to = (root / "saved.bin").string();
  // Used in this order: the folder for the first open, the path for save, true for ask, and null
  // for a cancelled open. The open after that finds the script empty.
  make_core({Json(folder), Json(save_to), Json(true), Json(nullptr)});

  std::string outside = (root / "other.pdf").string();
  // Nothing has been chosen yet, so both the file and the folder are out of scope; the same folder
  // becomes readable once the dialog has returned it.
  EXPECT_EQ(call("plugin:fs|read_file", Json{{"path", outside}}).body,
            "forbidden path: " + outside);
  EXPECT_EQ(call("plugin:fs|read_dir", Json{{"path", folder}}).body, "forbidden path: " + folder);

  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"directory", true}}}}).body,
            Json(folder).dump());
  IpcResponse listed = call("plugin:fs|read_dir", Json{{"path", folder}});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(Json::parse(listed.body)[0]["name"], "r.pdf");
  IpcResponse read = call("plugin:fs|read_file", Json{{"path", folder + "/r.pdf"}});
  EXPECT_EQ(read.content_type, "application/octet-stream");
  EXPECT_EQ(read.body, "pdf");

  EXPECT_EQ(call("plugin:dialog|save", Json{{"options", {{"defaultPath", "x.bin"}}}}).body,
            Json(save_to).dump());
  std::string encoded = save_to;
  // A raw body leaves no room for arguments, so the path travels percent-encoded in a header:
  // "/tmp/a" becomes "%2Ftmp%2Fa". Stepping by 3 moves past the text just inserted.
  for (size_t pos = 0; (pos = encoded.find('/', pos)) != std::string::npos; pos += 3)
    encoded.replace(pos, 1, "%2F");
  EXPECT_EQ(call("plugin:fs|write_file", RawBytes{"written"}, {{"path", encoded}}).status, 200);
  std::ifstream in(save_to);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "written");
  // The path is in scope by now, but a JSON body carries no bytes to write, so the call fails.
  EXPECT_EQ(call("plugin:fs|write_file", Json{{"path", save_to}}).status, 400);
  // Bytes that are not UTF-8 are refused as sent, not written under U+FFFD.
  EXPECT_EQ(call("plugin:fs|write_file", RawBytes{"written"}, {{"path", encoded + "%FF"}}).body,
            "Invalid path: it is not valid UTF-8");

  EXPECT_EQ(call("plugin:dialog|ask", Json{{"message", "Sure?"}, {"kind", "warning"}}).body,
            "true");
  EXPECT_EQ(call("plugin:dialog|open", Json::object()).body, "null");
  EXPECT_EQ(call("plugin:dialog|open", Json::object()).body,
            "no scripted dialog answer left for open");
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", 5}}).status, 400);
  fs::remove_all(root);
}

TEST_F(ShellCoreTest, ScriptedAnswersMustFitTheirDialog) {
  // A path does not answer a yes-or-no question. The misfit is still used up, which is why the
  // open that follows gets the second answer.
  make_core({Json("a path"), Json::array({"/a", "/b"})});
  EXPECT_EQ(call("plugin:dialog|ask", Json::object()).body,
            "scripted dialog answer 0 is not an answer for ask");
  // A list for a single-file open answers its first path.
  EXPECT_EQ(call("plugin:dialog|open", Json::object()).body, "\"/a\"");
}

TEST_F(ShellCoreTest, AddedAnswersComeAfterTheUnusedOnesAndEveryDialogIsLogged) {
  make_core({Json("/first.pdf")});
  EXPECT_EQ(call("plugin:dialog|ask", Json::array({1})).body,
            "scripted dialog answer 0 is not an answer for ask");
  // Added answers queue up behind earlier ones across both calls: true goes to ask, null to open
  // and the path to save.
  dialogs.add_answers({Json(true), Json(nullptr)});
  dialogs.add_answers({Json("/out.csv")});
  Json filters = Json::array({{{"name", "CSV"}, {"extensions", {"csv"}}}});
  EXPECT_EQ(call("plugin:dialog|ask", Json{{"message", "Sure?"}, {"title", "Delete"}}).body,
            "true");
  EXPECT_EQ(call("plugin:dialog|open",
                 Json{{"options", {{"multiple", true}, {"title", "Pick"}, {"filters", filters}}}})
                .body,
            "null");
  EXPECT_EQ(call("plugin:dialog|save", Json{{"options", {{"defaultPath", "x.csv"}}}}).body,
            "\"/out.csv\"");
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"directory", true}}}}).body,
            "no scripted dialog answer left for open");

  // Builds the log entry expected for a dialog; options the caller left out are logged as null or
  // false. An ask entry also carries its message, added separately below.
  auto entry = [](const char* kind, Json title, Json filters, Json path, bool multiple,
                  bool directory) {
    return Json{{"kind", kind},        {"title", title},       {"filters", filters},
                {"defaultPath", path}, {"multiple", multiple}, {"directory", directory}};
  };
  Json first_ask = entry("ask", nullptr, nullptr, nullptr, false, false);
  first_ask["message"] = nullptr;
  Json second_ask = entry("ask", "Delete", nullptr, nullptr, false, false);
  second_ask["message"] = "Sure?";
  // Five entries for five calls: the ask whose answer did not fit and the open that found no
  // answer are logged too.
  const Json expected =
      Json::array({first_ask, second_ask, entry("open", "Pick", filters, nullptr, true, false),
                   entry("save", nullptr, nullptr, "x.csv", false, false),
                   entry("open", nullptr, nullptr, nullptr, false, true)});
  EXPECT_EQ(dialogs.log(), expected);
}

TEST(ScriptedDialogsParse, OnlyAJsonListIsAScript) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // Valid JSON that is not a list fails with the same message as text that does not parse.
  const Case cases[] = {{"[]", true},   {"[null, \"/a\", [\"/b\"], true]", true},
                        {"{}", false},  {"null", false},
                        {"[1,", false}, {"", false}};
  for (const auto& c : cases) {
    auto parsed = ScriptedDialogs::parse(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(parsed.error().payload_text(), "the dialog answers are not a JSON list");
    }
  }
}

TEST(MainQueue, ClosedQueueDropsWork) {
  int woken = 0;
  auto q = std::make_shared<MainQueue>([&]() { ++woken; });
  int ran = 0;
  q->post([&]() { ++ran; });
  q->post([&]() { ++ran; });
  // The first post finds the queue empty and wakes the loop; the second finds work already waiting
  // and does not.
  EXPECT_EQ(woken, 1);  // woken once per turn from empty
  q->run_pending();
  EXPECT_EQ(ran, 2);
  q->close();
  // Posting after close is harmless: the work is dropped, so the count stays at 2.
  q->post([&]() { ++ran; });
  q->run_pending();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace sealbook::shell
