/*
 * Derives a bus name from the folder's resolved path and tries the lock file inside that folder;
 * the lock's state alone decides the role.
 */
#include "shell/single_instance.h"

#include <filesystem>
#include <system_error>

#include "config/app_config.h"
#include "util/crypto.h"

namespace sealbook::shell {

namespace {

constexpr std::string_view kWindowLockFileName = "sealbook_window.lock";
// Half of a SHA-256's 64 hex digits: 128 bits tell folders apart.
constexpr size_t kIdDigits = 32;

}  // namespace

std::string window_application_id(const std::string& data_folder) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(data_folder, ec);
  // On error the resolved path comes back empty, which would give unrelated folders one id; this
  // falls back to the absolute path, tidied as text.
  if (ec) resolved = std::filesystem::absolute(data_folder, ec).lexically_normal();
  // A name element may not begin with a digit, hence the letter before the hash.
  return config::app_config().identifier + ".d" +
         crypto::sha256_hex(resolved.string()).substr(0, kIdDigits);
}

WindowClaim claim_window(const std::string& data_folder) {
  WindowClaim claim;
  // Set before the lock is tried and for every role: a second start needs it to reach the first.
  claim.application_id = window_application_id(data_folder);
  claim.lock = file::FileLock::try_acquire(
      (std::filesystem::path(data_folder) / kWindowLockFileName).string());
  switch (claim.lock.state()) {
    case file::FileLock::State::held: claim.role = WindowClaim::Role::first; break;
    case file::FileLock::State::busy: claim.role = WindowClaim::Role::second; break;
    case file::FileLock::State::failed:
      claim.role = WindowClaim::Role::unguarded;
      break;
  }
  return claim;
}

}  // namespace sealbook::shell
