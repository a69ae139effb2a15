/*
 * Keeps, per page, the lowest number still awaited and the used numbers beyond it. hand_on sleeps
 * until that mark reaches its own number; both it and release move the mark and wake the waiters,
 * which share one condition variable across pages.
 */
#include "shell/call_order.h"

#include <charconv>
#include <optional>
#include <utility>

namespace sealbook::shell {
namespace {

// "<page>-<n>" -> (page, n); the page may hold dashes itself.
std::optional<std::pair<std::string_view, uint64_t>> parse_number(std::string_view text) {
  const size_t dash = text.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
  uint64_t n = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data() + dash + 1, end, n);
  if (error != std::errc() || stop != end) return std::nullopt;
  return std::pair{text.substr(0, dash), n};
}

}  // namespace

void CallOrder::mark_used(Page& page, uint64_t number) {
  if (number < page.next) return;
  page.used_ahead.insert(number);
  // With next 0, using 1 only stores it; using 0 then moves next to 2.
  while (!page.used_ahead.empty() && *page.used_ahead.begin() == page.next) {
    page.used_ahead.erase(page.used_ahead.begin());
    ++page.next;
  }
}

void CallOrder::hand_on(std::string_view number, const std::function<void()>& hand_on) {
  const auto parsed = parse_number(number);
  std::unique_lock lock(mutex_);
  if (!parsed) {
    hand_on();
    return;
  }
  const auto& [name, number_in_page] = *parsed;
  const auto n = number_in_page;  // a plain variable: clang 14 cannot capture a binding
  auto it = pages_.find(name);
  if (it == pages_.end()) it = pages_.emplace(std::string(name), Page{}).first;
  Page& page = it->second;
  // The wait frees the mutex, so other calls can add pages meanwhile; map nodes do not move, and
  // page stays valid.
  handed_.wait_for(lock, patience_, [&] { return page.next >= n; });
  // Runs with the mutex held: calling back into this object from it would deadlock.
  hand_on();
  if (page.next < n) {
    // Out of patience: the calls still missing below this one are given up.
    page.next = n;
    // A number left below next would stay first in the set and stop mark_used from closing gaps.
    page.used_ahead.erase(page.used_ahead.begin(), page.used_ahead.lower_bound(n));
  }
  mark_used(page, n);
  handed_.notify_all();
}

void CallOrder::release(std::string_view number) {
  const auto parsed = parse_number(number);
  if (!parsed) return;
  std::lock_guard lock(mutex_);
  auto it = pages_.find(parsed->first);
  if (it == pages_.end()) it = pages_.emplace(std::string(parsed->first), Page{}).first;
  mark_used(it->second, parsed->second);
  handed_.notify_all();
}

}  // namespace sealbook::shell
