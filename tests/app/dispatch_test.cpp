/*
 * Tests the way of a command from its name to its one reply. A name is matched to a CommandId, the
 * handler for that id is looked up in a CommandTable, and the handler runs on another thread,
 * which passes its Answer to the call's reply function. The tests use tables of small handlers
 * that echo, throw, wait or sleep, and observe the replies through promises, counters and logs.
 * Commands with the same lane must run one after another in dispatch order, while those without
 * one may overlap.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/command_table.h"
#include "app/task_runtime.h"
#include "app/fake_app.h"

using namespace sealbook;
using namespace std::chrono_literals;

namespace {

// Dispatches and waits for the one answer (or gives up after a while).
struct Outcome {
  // What dispatch returned: false means the name is no command, and then no reply may come either.
  bool taken = false;
  std::optional<std::string> encoded;  // nullopt: no answer
  // Counts calls of the reply function, so both a missing and a repeated answer show up.
  int answers = 0;
};

Outcome dispatch_and_wait(std::string name, Payload payload, const CommandTable& table,
                          AppHandle& app, std::chrono::milliseconds wait = 60s) {
  // The promise and the counter are shared with the reply function, because a reply may arrive
  // after this function has stopped waiting and returned.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  CommandCall call{std::move(name), std::move(payload), [promise, count](const Answer& a) {
                     // Setting a promise twice throws, so only the first reply fulfils it; later
                     // ones are just counted.
                     if (count->fetch_add(1) == 0) promise->set_value(a.encode());
                   }};
  Outcome out;
  out.taken = dispatch_command_with(std::move(call), app, table);
  if (future.wait_for(wait) == std::future_status::ready) out.encoded = future.get();
  std::this_thread::sleep_for(10ms);  // room for a second, wrong answer to show up
  out.answers = count->load();
  return out;
}

// Echoes the command's name, so a test sees which handler ran.
CommandTable echo_table() {
  CommandTable table;
  for (size_t i = 0; i < kCommandCount; ++i) {
    auto id = static_cast<CommandId>(i);
    table.set(id, [id](const CommandArgs& args, AppHandle&) {
      // Checks that the arguments carry the name of the command whose handler was picked.
      EXPECT_EQ(args.command(), command_name(id));
      return Answer::value(std::string(command_name(id)));
    });
  }
  return table;
}

}  // namespace

TEST(CommandNames, EveryNameMatchesItselfOnly) {
  for (size_t i = 0; i < kCommandCount; ++i) {
    auto id = static_cast<CommandId>(i);
    std::string name(command_name(id));
    ASSERT_EQ(match_command(name), id) << name;
    std::string upper = name;
    // Turns the first letter into its capital, as in g to G, to show that matching is
    // case-sensitive.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    // The last variant adds a zero byte, which a comparison that stops at the terminator would
    // overlook.
    const std::string misses[] = {upper, name + " ", " " + name, name + "x", name.substr(1),
                                  name.substr(0, name.size() - 1), name + '\0'};
    for (const auto& miss : misses) {
      // A shortened name may be another command ("get_records" -> "get_record"); never this one.
      auto found = match_command(miss);
      EXPECT_TRUE(!found || command_name(*found) == miss) << "[" << miss << "]";
    }
  }
  EXPECT_FALSE(match_command(""));
  EXPECT_FALSE(match_command("plugin:dialog|open"));
  EXPECT_FALSE(match_command(std::string(100, 'g')));
}

TEST(Dispatch, NearMissesAreNotTakenAndNeverAnswered) {
  test_support::FakeApp app;
  const CommandTable table = echo_table();
  for (std::string name : {"Get_records", "get_records ", "get_recordsx", "get_record_", ""}) {
    // No reply is expected, so the wait always runs to its end; 50 ms keeps the five names quick.
    Outcome out = dispatch_and_wait(name, Json::object(), table, app, 50ms);
    EXPECT_FALSE(out.taken) << name;
    EXPECT_EQ(out.answers, 0) << name;
  }
}

TEST(Dispatch, EveryNameReachesItsOwnHandler) {
  test_support::FakeApp app;
  // Static, so the table outlives the test body, as the handlers run on other threads.
  static const CommandTable table = echo_table();
  for (size_t i = 0; i < kCommandCount; ++i) {
    std::string name(command_name(static_cast<CommandId>(i)));
    Outcome out = dispatch_and_wait(name, Json::object(), table, app);
    EXPECT_TRUE(out.taken) << name;
    // The handler returns a JSON string, so the expected text is the name in quotes.
    EXPECT_EQ(out.encoded, Json(name).dump()) << name;
    EXPECT_EQ(out.answers, 1) << name;
  }
}

TEST(Dispatch, UnregisteredCommandSaysItIsNotAvailable) {
  test_support::FakeApp app;
  static const CommandTable empty;
  Outcome out = dispatch_and_wait("sync_now", Json::object(), empty, app);
  // A known name without a handler still counts as taken and gets an error reply, so the caller is
  // not left waiting.
  EXPECT_TRUE(out.taken);
  EXPECT_EQ(out.encoded, "\"sync_now is not available in this build\"");
  out = dispatch_and_wait("render_pdf_page", Json::object(), empty, app);
  EXPECT_EQ(out.encoded, "\"render_pdf_page is not available in this build\"");
}

TEST(Dispatch, ThrowingHandlerStillAnswersOnce) {
  test_support::FakeApp app;
  static const CommandTable table = [] {
    CommandTable t;
    t.set(CommandId::process_pdf, [](const CommandArgs&, AppHandle&) -> Answer {
      throw std::runtime_error("engine blew up");
    });
    // An int is not a std::exception and has no what() text, so the answer ends after
    // "unexpectedly" with no colon or detail.
    t.set(CommandId::sync_push, [](const CommandArgs&, AppHandle&) -> Answer { throw 42; });
    t.set(CommandId::get_pdf_page_count, [](const CommandArgs&, AppHandle&) -> Answer {
      throw std::bad_alloc();
    });
    return t;
  }();
  struct Case { std::string name; std::string answer; };
  const Case cases[] = {
      {"process_pdf", "\"process_pdf failed unexpectedly: engine blew up\""},
      {"sync_push", "\"sync_push failed unexpectedly\""},
      {"get_pdf_page_count", "\"get_pdf_page_count failed unexpectedly: std::bad_alloc\""},
  };
  for (const auto& c : cases) {
    Outcome out = dispatch_and_wait(c.name, Json::object(), table, app);
    EXPECT_EQ(out.encoded, c.answer) << c.name;
    EXPECT_EQ(out.answers, 1) << c.name;
  }
}

// A command that waits (a page view behind an OCR page, a store call behind an import) must not
// hold up the dispatching thread: every handler is kept waiting until dispatch has returned.
TEST(Dispatch, NoCommandRunsOnTheDispatchingThread) {
  test_support::FakeApp app;
  // Shared by the test and all the handlers; the mutex guards both the flag and the map of
  // threads.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::map<std::string, std::thread::id> ran_on;
  };
  static Gate gate;
  static const CommandTable table = [] {
    CommandTable t;
    for (size_t i = 0; i < kCommandCount; ++i) {
      auto id = static_cast<CommandId>(i);
      t.set(id, [id](const CommandArgs&, AppHandle&) {
        std::unique_lock lock(gate.mutex);
        gate.ran_on[std::string(command_name(id))] = std::this_thread::get_id();
        // Yields false if 30 seconds pass with the gate shut. A handler run inside dispatch would
        // end that way, since the gate is opened only after dispatch returns.
        bool opened = gate.cv.wait_for(lock, 30s, [] { return gate.open; });
        return Answer::value(opened);
      });
    }
    return t;
  }();
  const CommandId kCases[] = {CommandId::get_pdf_page_count, CommandId::get_pdf_page_size,
                              CommandId::render_pdf_page,    CommandId::get_record_count,
                              CommandId::stop_folder_watch,  CommandId::get_setting,
                              CommandId::sync_now,           CommandId::process_pdf};
  for (CommandId id : kCases) {
    std::string name(command_name(id));
    {
      std::lock_guard lock(gate.mutex);
      // Shut again before each command, because the round before left it open.
      gate.open = false;
    }
    std::promise<std::string> answer;
    auto answered = answer.get_future();
    ASSERT_TRUE(dispatch_command_with(
        {name, Json::object(), [&](const Answer& a) { answer.set_value(a.encode()); }}, app,
        table))
        << name;
    // Back from dispatch while the handler is still held at the gate.
    EXPECT_EQ(answered.wait_for(0s), std::future_status::timeout) << name;
    {
      std::lock_guard lock(gate.mutex);
      // Changed under the lock, so a handler cannot miss the wake-up between testing the flag and
      // going to sleep.
      gate.open = true;
    }
    gate.cv.notify_all();
    ASSERT_EQ(answered.wait_for(60s), std::future_status::ready) << name;
    // The answer true proves that the handler was released by the gate and did not time out.
    EXPECT_EQ(answered.get(), "true") << name;
    // The map was written on a worker thread, so it is read under the same mutex.
    std::lock_guard lock(gate.mutex);
    EXPECT_NE(gate.ran_on[name], std::this_thread::get_id()) << name;
  }
}

TEST(Dispatch, CommandsWithoutArgumentsNeverSeeThePayload) {
  test_support::FakeApp app;
  static const CommandTable table = [] {
    CommandTable t;
    // Reads the optional key x and answers with its text, with "absent" when there is none, or
    // with the reader's error.
    auto show_payload = [](const CommandArgs& args, AppHandle&) {
      auto v = args.opt_text("x");  // reading is what would fail on bytes
      return v ? Answer::value(v->value_or("absent")) : Answer(v.error());
    };
    t.set(CommandId::get_statistics, show_payload);
    t.set(CommandId::get_watch_status, show_payload);
    t.set(CommandId::get_analytics, show_payload);
    return t;
  }();
  // The first two commands answer "absent" even for bytes or a given x, so their handlers received
  // empty arguments. get_analytics is the contrast: the same handler sees y there, and fails on
  // bytes.
  EXPECT_EQ(dispatch_and_wait("get_statistics", RawBytes{"\x01\x02"}, table, app).encoded,
            "\"absent\"");
  EXPECT_EQ(dispatch_and_wait("get_watch_status", Json::parse(R"({"x":"y"})"), table, app).encoded,
            "\"absent\"");
  EXPECT_EQ(dispatch_and_wait("get_analytics", Json::parse(R"({"x":"y"})"), table, app).encoded,
            "\"y\"");
  EXPECT_EQ(dispatch_and_wait("get_analytics", RawBytes{"b"}, table, app).encoded,
            "\"invalid args `x` for command `get_analytics`: command get_analytics expected a value "
            "for key x but the IPC call used a bytes payload\"");
}

TEST(Dispatch, TwoSlowCommandsOverlapOnThePool) {
  if (task_worker_count() < 2) GTEST_SKIP() << "one processor: the pool has one worker";
  test_support::FakeApp app;
  // Each handler waits until the other one has started too: only overlapping tasks get past.
  static std::mutex mutex;
  static std::condition_variable cv;
  // Number of handlers that have begun, guarded by the mutex.
  static int started = 0;
  static const CommandTable table = [] {
    CommandTable t;
    t.set(CommandId::process_pdf, [](const CommandArgs&, AppHandle&) {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      // Run one after the other, the first would wait 10 seconds alone and answer false. Side by
      // side, the second raises the count to 2 and both answer true.
      bool both = cv.wait_for(lock, 10s, [] { return started >= 2; });
      return Answer::value(both);
    });
    return t;
  }();
  std::promise<std::string> first, second;
  auto f1 = first.get_future(), f2 = second.get_future();
  auto t0 = std::chrono::steady_clock::now();
  // The same command is sent twice; process_pdf has no lane, so nothing orders the two calls.
  ASSERT_TRUE(dispatch_command_with(
      {"process_pdf", Json::object(), [&](const Answer& a) { first.set_value(a.encode()); }}, app,
      table));
  ASSERT_TRUE(dispatch_command_with(
      {"process_pdf", Json::object(), [&](const Answer& a) { second.set_value(a.encode()); }}, app,
      table));
  EXPECT_EQ(f1.get(), "true");
  EXPECT_EQ(f2.get(), "true");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

TEST(CommandTable, OnlyTheWatcherSettingsSyncExchangeAndPageViewCommandsHaveALane) {
  // The full list of commands with a lane. A command that gains, loses or changes its lane must be
  // updated here as well.
  const std::pair<CommandId, std::string_view> laned[] = {
      {CommandId::start_folder_watch, kWatcherLane}, {CommandId::stop_folder_watch, kWatcherLane},
      {CommandId::get_watch_status, kWatcherLane},   {CommandId::load_settings, kSettingsLane},
      {CommandId::save_setting, kSettingsLane},      {CommandId::get_setting, kSettingsLane},
      {CommandId::reset_settings, kSettingsLane},    {CommandId::sync_push, kSyncLane},
      {CommandId::sync_pull, kSyncLane},             {CommandId::sync_full, kSyncLane},
      {CommandId::sync_now, kSyncLane},              {CommandId::get_pdf_page_count, kPageViewLane},
      {CommandId::get_pdf_page_size, kPageViewLane}, {CommandId::render_pdf_page, kPageViewLane},
  };
  for (size_t i = 0; i < kCommandCount; ++i) {
    const auto id = static_cast<CommandId>(i);
    // Stays empty for a command not in the list, so a lane given to an unlisted command fails the
    // test too.
    std::string_view want;
    for (const auto& [laned_id, lane] : laned) {
      if (laned_id == id) want = lane;
    }
    EXPECT_EQ(command_info(id).lane, want) << command_name(id);
  }
}

// Each laned handler lingers a while of varying length, so that a later call run beside it
// would often end first. A lane runs a call's reply before its next call, so the order of the
// replies of a lane is the order in which its calls were applied.
TEST(Dispatch, CommandsOfALaneAreAppliedInDispatchOrder) {
  test_support::FakeApp app;
  struct Log {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, std::vector<int>> applied;  // lane -> call numbers
    int answers = 0;
  };
  static Log log;
  // Numbers the handler runs across all lanes, to vary their delays.
  static std::atomic<unsigned> calls{0};
  static const CommandTable table = [] {
    CommandTable t;
    for (CommandId id : {CommandId::save_setting, CommandId::reset_settings,
                         CommandId::get_setting, CommandId::start_folder_watch,
                         CommandId::stop_folder_watch, CommandId::get_watch_status,
                         CommandId::get_pdf_page_count, CommandId::get_pdf_page_size,
                         CommandId::render_pdf_page}) {
      t.set(id, [](const CommandArgs&, AppHandle&) {
        // The delay grows by 37 microseconds per run and wraps at 300: the ninth run sleeps 296,
        // the tenth only 33. If those two ran side by side, the later one would tend to finish
        // first.
        std::this_thread::sleep_for(std::chrono::microseconds((calls.fetch_add(1) * 37) % 300));
        return Answer::null();
      });
    }
    return t;
  }();
  // Twelve calls over three lanes: settings and watcher commands alternate in the first eight, and
  // the last four are page views. Each lane thus mixes different commands, which shows that order
  // holds across a lane and not just per command.
  const CommandId cycle[] = {CommandId::save_setting,       CommandId::start_folder_watch,
                             CommandId::save_setting,       CommandId::stop_folder_watch,
                             CommandId::reset_settings,     CommandId::get_watch_status,
                             CommandId::get_setting,        CommandId::start_folder_watch,
                             CommandId::get_pdf_page_count, CommandId::render_pdf_page,
                             CommandId::get_pdf_page_size,  CommandId::render_pdf_page};
  constexpr int kCalls = 800;
  std::map<std::string, std::vector<int>> sent;
  for (int n = 0; n < kCalls; ++n) {
    const CommandId id = cycle[n % std::size(cycle)];
    std::string lane(command_info(id).lane);
    // All calls are sent from this one thread, so the numbers of each lane are recorded in rising
    // order. Call 14, for instance, is third in its cycle and goes to the settings lane.
    sent[lane].push_back(n);
    // The reply takes its own copies of lane and number, since it runs on another thread after
    // this loop has moved on.
    CommandCall call{std::string(command_name(id)), Json::object(), [lane, n](const Answer&) {
                       std::lock_guard lock(log.mutex);
                       log.applied[lane].push_back(n);
                       ++log.answers;
                       log.cv.notify_all();
                     }};
    ASSERT_TRUE(dispatch_command_with(std::move(call), app, table));
  }
  std::unique_lock lock(log.mutex);
  // The wait returns with the lock held, so the log can be compared without a reply changing it.
  ASSERT_TRUE(log.cv.wait_for(lock, 60s, [] { return log.answers == kCalls; }));
  // Order is compared within each lane only; how calls of different lanes interleave is left open.
  EXPECT_EQ(log.applied, sent);
}
