// CallOrder: a page's numbered calls are handed on in number order whatever order they come
// in; pages do not wait for each other; a missing call holds the next one up for the patience
// only; unnumbered calls go at once.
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
