// UpdaterService answers the page's "plugin:updater|check", "|download" and "|install". Each
// call runs on the task pool; its answer, and before it any channel message, goes back to the
// main thread through the main queue. Calls come from the main thread; the resource table
// (update and downloaded-bytes ids) is shared with the workers under a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command.h"
#include "shell/main_queue.h"
#include "util/crypto.h"

namespace sealbook::shell {

struct IpcResponse;

// How long one check may take in all, however slowly the server answers: while it runs the
// page refuses another check.
inline constexpr std::chrono::milliseconds kUpdateCheckTimeLimit = std::chrono::seconds(60);

struct UpdaterSettings {
  // The key packages must be signed with; none (an invalid build key): every check fails.
  std::optional<crypto::MinisignKey> key;
  // Where the program's files are replaced; empty: install fails.
  std::string install_dir;
  uint64_t max_package_bytes = uint64_t{512} << 20;
  std::chrono::milliseconds check_time_limit = kUpdateCheckTimeLimit;
};

// The build's settings: the configured key, the folder of the executable.
UpdaterSettings default_updater_settings();

class UpdaterService {
 public:
  using Reply = std::function<void(IpcResponse)>;
  using Emit = std::function<void(const std::string& event, const Json& payload)>;

  UpdaterService(UpdaterSettings settings, std::shared_ptr<MainQueue> queue, Emit emit);
  ~UpdaterService();
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;

  // null, or {rid, version, date?, body?} for a newer version.
  void check(const Payload& args, Reply reply);
  // {rid, onEvent: "__CHANNEL__:<id>"}: Started, Progress..., Finished on the channel, then the
  // id of the verified bytes.
  void download(const Payload& args, Reply reply);
  // {updateRid, bytesRid}: null once the files are replaced.
  void install(const Payload& args, Reply reply);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace sealbook::shell
