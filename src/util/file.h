// File checks made before a path is opened, shared by every command that reads or writes a file
// the user named. Pure functions of the file system's state; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sealbook::file {

// A path with U+0000 names some other file to the system calls, which stop at the NUL.
inline constexpr std::string_view kNulPathText = "Invalid path: it contains a NUL character";
bool has_nul(std::string_view path);

// "Not a regular file: {path}" when `path` exists (links followed) and is neither a regular
// file nor a folder: a FIFO would block the open, a device never ends. Folders pass, since each
// caller already answers them in its own words; so does a missing or unreadable path, which
// the caller's own open reports. Opens nothing.
std::optional<std::string> special_file_error(const std::string& path);

}  // namespace sealbook::file
