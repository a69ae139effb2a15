// CallOrder: a page's numbered calls are handed on in number order whatever order they come
// in; pages do not wait for each other; a missing call holds the next one up for the patience
// only; a released number holds nothing; unnumbered calls go at once.
#include "shell/call_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace sealbook::shell;
using namespace std::chrono_literals;

namespace {

struct HandedOn {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> list() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

}  // namespace

TEST(CallOrder, CallsArrivingShuffledAreHandedOnInTheirPagesOrder) {
  CallOrder order(60s);
  HandedOn handed;
  std::vector<std::string> numbers;
  for (int n = 0; n < 200; ++n) numbers.push_back("page-one-" + std::to_string(n));
  std::vector<std::string> arriving = numbers;
  std::shuffle(arriving.begin(), arriving.end(), std::mt19937(7));
  std::vector<std::thread> connections;
  for (const auto& number : arriving) {
    connections.emplace_back([&, number] { order.hand_on(number, [&] { handed.add(number); }); });
  }
  for (auto& c : connections) c.join();
  EXPECT_EQ(handed.list(), numbers);
}

TEST(CallOrder, PagesAndUnnumberedCallsDoNotWaitForAPagesMissingCall) {
  CallOrder order(60s);
  HandedOn handed;
  // Page a's call 1 waits for its call 0.
  std::thread waiting([&] { order.hand_on("a-1", [&] { handed.add("a-1"); }); });
  for (const char* number : {"b-0", "b-1", "", "a", "a-", "-1", "a-x", "a-1x"}) {
    order.hand_on(number, [&] { handed.add(number); });
  }
  EXPECT_EQ(handed.list(), (std::vector<std::string>{"b-0", "b-1", "", "a", "a-", "-1", "a-x", "a-1x"}));
  order.hand_on("a-0", [&] { handed.add("a-0"); });
  waiting.join();
  EXPECT_EQ(handed.list().back(), "a-1");
}

TEST(CallOrder, ACallThatNeverComesHoldsTheNextOneUpForThePatienceOnly) {
  CallOrder order(50ms);
  HandedOn handed;
  order.hand_on("p-1", [&] { handed.add("p-1"); });  // p-0 never comes
  order.hand_on("p-3", [&] { handed.add("p-3"); });  // nor p-2
  order.hand_on("p-2", [&] { handed.add("p-2"); });  // late: at once, the page has moved on
  order.hand_on("p-4", [&] { handed.add("p-4"); });
  EXPECT_EQ(handed.list(), (std::vector<std::string>{"p-1", "p-3", "p-2", "p-4"}));
}

// Released numbers with a patience of a day: a call left waiting for one stalls the test until
// CTest's limit fails it. Each step runs in turn on this thread, so every hand-on must go at once.
TEST(CallOrder, AReleasedNumberHoldsNoLaterCall) {
  struct Step {
    bool is_release;
    const char* number;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> handed;
  };
  const Case cases[] = {
      {"released before the next call comes", {{true, "a-0"}, {false, "a-1"}, {false, "a-2"}}, {"a-1", "a-2"}},
      {"released after the calls before it",
       {{false, "b-0"}, {true, "b-1"}, {false, "b-2"}},
       {"b-0", "b-2"}},
      {"released ahead of a gap, which closes later",
       {{true, "c-2"}, {true, "c-1"}, {false, "c-0"}, {false, "c-3"}},
       {"c-0", "c-3"}},
      {"several released in a row", {{true, "d-0"}, {true, "d-1"}, {true, "d-2"}, {false, "d-3"}}, {"d-3"}},
      {"released once handed on, or twice: no harm",
       {{false, "e-0"}, {true, "e-0"}, {false, "e-1"}, {true, "e-1"}, {true, "e-1"}, {false, "e-2"}},
       {"e-0", "e-1", "e-2"}},
      {"a malformed or empty release is nothing",
       {{true, ""}, {true, "f"}, {true, "f-"}, {true, "-1"}, {true, "f-x"}, {false, "f-0"}},
       {"f-0"}},
  };
  for (const Case& c : cases) {
    CallOrder order(24h);
    HandedOn handed;
    for (const Step& step : c.steps) {
      if (step.is_release) {
        order.release(step.number);
      } else {
        order.hand_on(step.number, [&] { handed.add(step.number); });
      }
    }
    EXPECT_EQ(handed.list(), c.handed) << c.what;
  }
}

TEST(CallOrder, ACallWaitingForANumberGoesOnWhenThatNumberIsReleased) {
  CallOrder order(24h);
  HandedOn handed;
  order.hand_on("p-0", [&] { handed.add("p-0"); });
  std::thread waiting([&] { order.hand_on("p-2", [&] { handed.add("p-2"); }); });
  order.release("p-1");  // a refused call: whether p-2 waits already or comes later, it goes on
  waiting.join();
  EXPECT_EQ(handed.list(), (std::vector<std::string>{"p-0", "p-2"}));
}
