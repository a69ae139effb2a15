// CallOrder puts the calls of one page back into the order the page made them. The test host
// receives a page's calls over several connections at once, so two calls made a few ms apart
// can reach it the other way round (the window's scheme handler ignores the numbers). The
// page numbers its calls ("<page>-<n>", n from 0 per page load) in a header; a call whose
// predecessors have not been handed on yet waits for them, for `patience` at the most (a call
// the page cancelled never comes).
// Any thread may call hand_on; calls without a number are handed on at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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

 private:
  const std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::condition_variable handed_;
  std::map<std::string, uint64_t, std::less<>> next_;  // page -> its next number; under mutex_
};

}  // namespace sealbook::shell
