// Large command answers cross the window's scheme compressed: WebKit reads a scheme answer 8 KiB
// per turn of the main loop, so the turns, not the bytes, cost. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sealbook::shell {

// The zlib stream (RFC 1950, what the page's DecompressionStream("deflate") reads) of `data`,
// at the fastest level; nullopt when zlib fails.
std::optional<std::string> deflate_fast(std::string_view data);

}  // namespace sealbook::shell
