// The updater behind "plugin:updater|check", "|download" and "|install": it asks the vendor
// server for a newer version, downloads the package into an unlinked temporary file, checks
// its minisign signature, and installs it by renaming the package's files over the program's
// own (the executable, its engine and their libraries). The pure readers below are used by the
// service and by the fuzz target; any thread.
//
// (1) Nothing is installed that did not verify with the build's key, twice: after the download
//     and again at install time.
// (2) The trusted comment must name the manifest's version ("version:<v>"), so an older signed
//     package cannot be offered under a newer number.
// (3) Install fails closed: the executable is renamed last, and a failed rename puts every old
//     file renamed before it back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_error.h"
#include "util/crypto.h"

namespace sealbook::shell {

// Semantic version 2.0: major.minor.patch, optional -prerelease and +build.
struct Semver {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
};
std::optional<Semver> parse_semver(std::string_view text);
// <0, 0, >0 by precedence (build metadata ignored).
int compare_semver(const Semver& a, const Semver& b);

// The update server's answer of 200: {version, notes?, pub_date?, url, signature}.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339
  std::string url;                      // https, or http to loopback while that is allowed
  crypto::MinisignSignature signature;  // from the base64 of the .minisig file
};

inline constexpr size_t kMaxManifestBytes = 64 * 1024;

// Reads a manifest. `allow_loopback_http`: an http:// url to 127.0.0.1/localhost/[::1] is
// accepted (the tests' stand-in server); any other non-https url is refused.
Result<UpdateManifest> parse_update_manifest(std::string_view body, bool allow_loopback_http);

// Checks a downloaded package against the manifest's signature and the key, and that the
// trusted comment names `version`.
Result<void> verify_update_package(const crypto::MinisignKey& key,
                                   const crypto::MinisignSignature& signature,
                                   std::string_view version, std::string_view package);

// Installs a verified tar.gz package into `install_dir`. Its top-level regular files may be
// `sealbook` (required), `sealbook-engine` with `libsealbook_mupdf.so` (both or neither), and
// `libpdfium.so`; any other entry refuses the package. Each is written to a temporary file
// there (0755, synced), then they are renamed over the old ones in the order libpdfium.so,
// libsealbook_mupdf.so, sealbook-engine, sealbook: the executable last. Any failure leaves the
// old files as they were and no temporary file behind. One install at a time per folder:
// another one under way there fails this one at once.
Result<void> install_update_package(std::string_view package, const std::string& install_dir);

// True for the exact names the install gives its staged files in the install folder:
// ".<file>.update-XXXXXX" (mkstemp) for each file a package may hold, and the old files' links
// ".<file>.old-<hex>" for each but `sealbook`. Before it stages anything, an install removes the
// regular files of these names that an install cut short left there, but the old files' links
// while the old set must stay (old_set_must_stay).
bool is_update_staging_name(std::string_view name);
// True for the old files' links among those names.
bool is_old_file_link_name(std::string_view name);

// Whether the old files' links that an install cut short left in `install_dir` must stay: the
// engine there refuses the library beside it (a kill between the renames of the two), and the
// links are what can still put the old set back. Runs that engine to ask.
bool old_set_must_stay(const std::string& install_dir);

// Tests only: runs before each rename of a staged file over the program's file, with that
// file's name; an errno it returns fails that rename. Empty: none. REQUIRES: no install runs.
void set_install_rename_hook_for_testing(std::function<int(const std::string& name)> hook);

// The executable's path, read from /proc/self/exe the first time (call it at start, before
// anything can rename the file: afterwards the link names the replaced file).
const std::string& executable_path();
std::string folder_of(const std::string& path);

// Replaces the process with the program at `path` (the one read at start, which after an
// install is the new file). Returns only on failure, with its text.
std::string exec_program(const std::string& path, const std::vector<std::string>& argv);

}  // namespace sealbook::shell
