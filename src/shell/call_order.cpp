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

void CallOrder::hand_on(std::string_view number, const std::function<void()>& hand_on) {
  const auto parsed = parse_number(number);
  std::unique_lock lock(mutex_);
  if (!parsed) {
    hand_on();
    return;
  }
  const auto& [page, number_in_page] = *parsed;
  const auto n = number_in_page;  // a plain variable: clang 14 cannot capture a binding
  auto it = next_.find(page);
  if (it == next_.end()) it = next_.emplace(std::string(page), 0).first;
  handed_.wait_for(lock, patience_, [&] { return it->second >= n; });
  hand_on();
  if (it->second <= n) it->second = n + 1;
  handed_.notify_all();
}

}  // namespace sealbook::shell
