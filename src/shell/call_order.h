// CallOrder puts the calls of one page back into the order the page made them. The test host
// receives a page's calls over several connections at once, so two calls made a few ms apart
// can reach it the other way round (the window's scheme handler ignores the numbers). The
// page numbers its calls ("<page>-<n>", n from 0 per page load) in a header; a call whose
// predecessors have not been handed on yet waits for them, for `patience` at the most (a call
// the page cancelled never comes). A number that is used without anything to hand on (a call the
// host refused, one answered before it reached the host) is released, so that it holds nothing.
// Any thread may call hand_on and release; calls without a number are handed on at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace sealbook::shell {

inline constexpr const char* kCallOrderHeader = "Sealbook-Call-Order";

class CallOrder {
 public:
  explicit CallOrder(std::chrono::milliseconds patience) : patience_(patience) {}

  // Runs `hand_on` once every call of the same page numbered below this one has been handed on
  // (or the patience has run out), under the order's lock, so that hand-ons of one page never
  // overtake each other. `number` is the header's value; empty or malformed: at once.
  void hand_on(std::string_view number, const std::function<void()>& hand_on);

  // Counts `number` as handed on at once, without waiting for the calls before it: later calls
  // of the page wait for it no longer. Empty or malformed: nothing.
  void release(std::string_view number);

 private:
  struct Page {
    uint64_t next = 0;                // every number below has been used
    std::set<uint64_t> used_ahead;    // used numbers above `next`, waiting for the gap to close
  };
  static void mark_used(Page& page, uint64_t number);

  const std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable handed_;
  std::map<std::string, Page, std::less<>> pages_;  // under mutex_
};

}  // namespace sealbook::shell
