/*
 * Takes an update through three requests tied together by numeric ids: a check stores a newer
 * manifest under one id, a download stores the verified package under a second, and an install
 * needs both. Arguments are checked on the calling thread and refused there; the work itself runs
 * on the task pool and its answer goes back through the main queue. The shared state outlives the
 * service while a task still holds it, and its mutex guards the ids and the two maps, not the
 * network or file work. The package is verified after the download and again just before it is
 * unpacked.
 */
#include "shell/updater_service.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "app/task_runtime.h"
#include "config/app_config.h"
#include "config/minisign_key.h"
#include "server/http_client.h"
#include "server/server_config.h"
#include "shell/shell_core.h"
#include "shell/updater.h"

namespace sealbook::shell {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(50);  // about 20 a second

std::string update_path() {
  // The configured endpoint, re-rooted on the server base URL in use (a test's override).
  const auto& cfg = config::app_config();
  std::string url = config::fill_update_endpoint(cfg.updater.endpoints.front(),
                                                 server::kPlatformOs, server::kPlatformArch,
                                                 cfg.version);
  // The base is cut off by length without being compared, so the first endpoint must begin with
  // server_base_url. A url shorter than the base makes substr throw, which answer_from_pool turns
  // into an error answer.
  return url.substr(cfg.server_base_url.size());
}

// An unlinked temporary file: it disappears with its last descriptor.
struct TempFile {
  int fd = -1;
  // Stays 0 until run_download has the whole body. MappedFile maps this many bytes and does not
  // ask the file, so it must be set before mapping.
  uint64_t size = 0;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
  }
};

// A TMPDIR that is not an absolute path is ignored. Null means that both ways of making the file
// failed; errno then tells the caller why.
std::shared_ptr<TempFile> make_temp_file() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && *env == '/' ? env : "/tmp";
  auto file = std::make_shared<TempFile>();
  // Opened for reading as well as writing, because the same descriptor is mapped once the download
  // is done. Not every file system supports O_TMPFILE, hence the named file below, which is
  // unlinked as soon as it is open.
  file->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file->fd < 0) {
    std::string path = dir + "/sealbook-update-XXXXXX";
    file->fd = ::mkstemp(path.data());
    if (file->fd >= 0) ::unlink(path.c_str());
  }
  if (file->fd < 0) return nullptr;
  return file;
}

// A read-only view of a temporary file's bytes.
class MappedFile {
 public:
  explicit MappedFile(const TempFile& file) : size_(file.size) {
    // mmap refuses a length of 0, so an empty file is left unmapped; ok() still holds for it and
    // bytes() is empty. After a failed mmap `data_` stays null, ok() is false, and bytes() must
    // not be used.
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (p != MAP_FAILED) data_ = static_cast<const char*>(p);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::string_view bytes() const { return size_ == 0 ? std::string_view() : std::string_view(data_, size_); }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// A null body is refused like a missing key, so callers can pass what std::get_if gave them.
// Negative numbers, fractions and strings are refused by type; 4294967295 still passes and
// 4294967296 is out of range.
Result<uint32_t> read_rid(const Json* body, const char* key) {
  if (body == nullptr || !body->is_object() || !body->contains(key) ||
      !(*body)[key].is_number_unsigned()) {
    return AppError::io(IoError::with_message(std::string("missing or invalid `") + key + "`"));
  }
  uint64_t v = (*body)[key].get<uint64_t>();
  if (v > UINT32_MAX) return AppError::io(IoError::with_message("invalid resource id"));
  return static_cast<uint32_t>(v);
}

AppError unknown_resource() {
  return AppError::io(IoError::with_message("resource id is invalid"));
}

}  // namespace

UpdaterSettings default_updater_settings() {
  UpdaterSettings s;
  // A key that does not parse is not reported here: check, download and install each refuse to run
  // without one.
  s.key = config::parse_minisign_public_key(config::app_config().updater.pubkey);
  const std::string& exe = executable_path();
  if (!exe.empty()) s.install_dir = folder_of(exe);
  return s;
}

// Settings, queue and emit are set by the constructor before any task can start and are only read
// afterwards, so they need no lock.
struct UpdaterService::State {
  UpdaterSettings settings;
  std::shared_ptr<MainQueue> queue;
  Emit emit;

  // Keeps the id of the update it was downloaded for, so that run_install can refuse to pair it
  // with another one.
  struct Bytes {
    uint32_t update_rid;
    std::shared_ptr<TempFile> file;
  };
  std::mutex mutex;
  // One counter serves both maps: a first check gets 1, its download 2 and a second check 3.
  // Installing with 3 and 2 is then refused, as download 2 belongs to update 1.
  uint32_t next_rid = 1;                       // under mutex
  std::map<uint32_t, UpdateManifest> updates;  // under mutex
  std::map<uint32_t, Bytes> downloads;         // under mutex

  // Called on a pool thread; the reply itself runs when the queue gets to it. The lambda is
  // mutable so that the response can be moved out of it.
  void answer(const Reply& reply, IpcResponse response) {
    queue->post([reply, response = std::move(response)]() mutable { reply(std::move(response)); });
  }
  void fail(const Reply& reply, const AppError& error) {
    answer(reply, IpcResponse::error(error.message(), 500));
  }

  // Returns a copy, so the lock is not held while the caller downloads or installs.
  std::optional<UpdateManifest> find_update(uint32_t rid) {
    std::lock_guard lock(mutex);
    auto it = updates.find(rid);
    if (it == updates.end()) return std::nullopt;
    return it->second;
  }

  // Answers null when there is nothing to offer, and otherwise an object with the new id. The key
  // is asked for before any request, since no package could be verified without it.
  Result<Json> run_check() {
    if (!settings.key) {
      return AppError::io(IoError::with_message("this build has no valid update key"));
    }
    server::HttpClient client;
    server::HttpRequest request;
    request.path = update_path();
    request.max_body_bytes = kMaxManifestBytes;
    request.time_limit = settings.check_time_limit;
    // While plain HTTP to a loopback stand-in is allowed, no redirect may carry the check off
    // to another host (the download follows redirects over HTTPS only).
    request.same_origin_redirects_only = server::plain_http_allowed();
    auto outcome = client.send(request);
    if (auto* failed = std::get_if<server::SendFailure>(&outcome)) {
      return AppError::http(server::network_error_message(*failed));
    }
    auto& response = std::get<server::HttpResponse>(outcome);
    if (response.status == 204) return Json(nullptr);
    if (response.status != 200) {
      return AppError::http("the update server answered " + std::to_string(response.status));
    }
    // Asked before body_complete, so that a late manifest is reported as late and not as broken
    // off.
    if (response.timed_out) return AppError::http("the update manifest did not arrive in time");
    if (!response.body_complete) {
      return AppError::http("the update manifest broke off or is larger than 64 KiB");
    }
    auto manifest = parse_update_manifest(response.body, server::plain_http_allowed());
    if (!manifest.ok()) return manifest.error();
    auto ours = parse_semver(config::app_config().version);
    // Equal and older versions count as no update: with 1.2.0 running, 1.2.0-rc.1 compares as -1
    // and gives null. The same goes when the running version itself does not parse. The offered
    // one can be dereferenced, as parse_update_manifest has accepted it.
    if (!ours || compare_semver(*parse_semver(manifest->version), *ours) <= 0) {
      return Json(nullptr);
    }
    Json answer = Json::object();
    {
      std::lock_guard lock(mutex);
      uint32_t rid = next_rid++;
      updates[rid] = *manifest;
      answer["rid"] = rid;
    }
    answer["version"] = manifest->version;
    if (manifest->pub_date) answer["date"] = *manifest->pub_date;
    if (manifest->notes) answer["body"] = *manifest->notes;
    return answer;
  }

  // The sink writes the body to a temporary file, and an id is given out only once the whole file
  // has been verified. On any earlier return the last reference to the file goes, and its bytes
  // with it.
  Result<Json> run_download(uint32_t rid, const std::string& channel_event) {
    auto manifest = find_update(rid);
    if (!manifest) return unknown_resource();
    if (!settings.key) return AppError::io(IoError::with_message("this build has no valid update key"));
    auto file = make_temp_file();
    if (!file) return AppError::io(IoError::from_errno(errno));

    // `received` is the running total, for the size limit and the mapping; `pending` is the part
    // of it that no Progress event has reported yet.
    uint64_t received = 0;
    uint64_t pending = 0;
    auto last_sent = std::chrono::steady_clock::now();
    std::string failure;
    // Each event carries the bytes since the one before, so the receiver has to add them up.
    // Chunks of 16384, 16384 and 8192 bytes, of which only the last comes 50 ms after the previous
    // event, go out as one Progress of 40960.
    auto send_progress = [&]() {
      if (pending == 0) return;
      emit(channel_event, Json{{"event", "Progress"}, {"data", {{"chunkLength", pending}}}});
      pending = 0;
      last_sent = std::chrono::steady_clock::now();
    };
    server::StreamSink sink;
    sink.on_head = [&](int status, std::optional<uint64_t> length) {
      if (status < 200 || status > 299) {
        failure = "the update download answered " + std::to_string(status);
        return false;
      }
      // A declared length over the limit ends the download before any body is written. The length
      // may be absent, so on_data counts for itself as well.
      if (length && *length > settings.max_package_bytes) {
        failure = "the update package is larger than the limit";
        return false;
      }
      Json data = Json::object();
      if (length) data["contentLength"] = *length;
      emit(channel_event, Json{{"event", "Started"}, {"data", data}});
      return true;
    };
    sink.on_data = [&](const char* data, size_t size) {
      if (received + size > settings.max_package_bytes) {
        failure = "the update package is larger than the limit";
        return false;
      }
      size_t left = size;
      const char* at = data;
      // write may take only part of the data, so the rest is offered again until nothing is left.
      while (left > 0) {
        ssize_t n = ::write(file->fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failure = std::string("cannot write the update package: ") + std::strerror(errno);
          return false;
        }
        at += n;
        left -= static_cast<size_t>(n);
      }
      received += size;
      pending += size;
      if (std::chrono::steady_clock::now() - last_sent >= kProgressInterval) send_progress();
      return true;
    };
    // Bytes that arrived just before a pause are reported too, not held until more come.
    sink.on_tick = [&]() {
      if (std::chrono::steady_clock::now() - last_sent >= kProgressInterval) send_progress();
    };
    server::HttpClient client;
    auto outcome = client.stream_get(manifest->url, sink);
    // Looked at before the outcome: when a callback stopped the transfer, this text holds the
    // actual reason.
    if (!failure.empty()) return AppError::http(failure);
    if (auto* failed = std::get_if<server::SendFailure>(&outcome)) {
      return AppError::http(server::network_error_message(*failed));
    }
    auto& response = std::get<server::HttpResponse>(outcome);
    if (!response.is_success()) {
      return AppError::http("the update download answered " + std::to_string(response.status));
    }
    if (!response.body_complete) return AppError::http("the update download broke off");
    // Reports what arrived less than 50 ms after the last event, so that the chunk lengths add up
    // to the full size before Finished.
    send_progress();
    file->size = received;
    MappedFile mapped(*file);
    if (!mapped.ok()) return AppError::io(IoError::from_errno(errno));
    auto verified =
        verify_update_package(*settings.key, manifest->signature, manifest->version, mapped.bytes());
    if (!verified.ok()) return verified.error();
    // Sent only after verification, and before the lock is taken, so that emit never runs under
    // the mutex.
    emit(channel_event, Json{{"event", "Finished"}});
    std::lock_guard lock(mutex);
    uint32_t bytes_rid = next_rid++;
    downloads[bytes_rid] = Bytes{rid, file};
    return Json(bytes_rid);
  }

  Result<Json> run_install(uint32_t update_rid, uint32_t bytes_rid) {
    auto manifest = find_update(update_rid);
    std::shared_ptr<TempFile> file;
    {
      std::lock_guard lock(mutex);
      auto it = downloads.find(bytes_rid);
      // The copied pointer keeps the file open after the lock is released.
      if (it != downloads.end() && it->second.update_rid == update_rid) file = it->second.file;
    }
    if (!manifest || !file) return unknown_resource();
    if (!settings.key) return AppError::io(IoError::with_message("this build has no valid update key"));
    MappedFile mapped(*file);
    if (!mapped.ok()) return AppError::io(IoError::from_errno(errno));
    // The mapping checked here is the same one that is unpacked below, so the check covers the
    // bytes as they are at install time and not only as they were after the download.
    auto verified =
        verify_update_package(*settings.key, manifest->signature, manifest->version, mapped.bytes());
    if (!verified.ok()) return verified.error();
    auto installed = install_update_package(mapped.bytes(), settings.install_dir);
    if (!installed.ok()) return installed.error();
    return Json(nullptr);
  }
};

UpdaterService::UpdaterService(UpdaterSettings settings, std::shared_ptr<MainQueue> queue,
                               Emit emit)
    : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
  state_->queue = std::move(queue);
  state_->emit = std::move(emit);
}

// Drops only the service's own share of the state; tasks still running hold theirs and finish with
// it.
UpdaterService::~UpdaterService() = default;

namespace {

// Runs `work` on the pool; its result or error becomes the one answer.
template <typename State, typename Work>
void answer_from_pool(std::shared_ptr<State> state, UpdaterService::Reply reply, Work work) {
  spawn_task([state = std::move(state), reply = std::move(reply), work = std::move(work)]() {
    // An exception from `work` would otherwise end the task without an answer and leave the caller
    // waiting.
    try {
      Result<Json> result = work(*state);
      if (!result.ok()) return state->fail(reply, result.error());
      state->answer(reply, IpcResponse::json(*result));
    } catch (const std::exception& e) {
      state->answer(reply, IpcResponse::error(std::string("updater failed: ") + e.what(), 500));
    }
  });
}

}  // namespace

void UpdaterService::check(const Payload&, Reply reply) {
  answer_from_pool(state_, std::move(reply), [](State& s) { return s.run_check(); });
}

void UpdaterService::download(const Payload& args, Reply reply) {
  const Json* body = std::get_if<Json>(&args);
  auto rid = read_rid(body, "rid");
  // A null body ends here too, which is why it can be dereferenced below.
  if (!rid.ok()) return reply(IpcResponse::error(rid.error().message()));
  constexpr std::string_view kChannel = "__CHANNEL__:";
  std::string channel;
  if (body->contains("onEvent") && (*body)["onEvent"].is_string()) {
    channel = (*body)["onEvent"].get<std::string>();
  }
  // The minimum keeps substr from throwing on a string shorter than the 12 characters of the
  // prefix: "abc" gives an empty id and is refused. "__CHANNEL__:42" gives "42", and its events go
  // to "__channel:42".
  std::string id = channel.substr(std::min(channel.size(), kChannel.size()));
  bool is_channel = channel.rfind(kChannel, 0) == 0 && !id.empty() && id.size() <= 10 &&
                    id.find_first_not_of("0123456789") == std::string::npos;
  if (!is_channel) return reply(IpcResponse::error("missing or invalid `onEvent` channel"));
  answer_from_pool(state_, std::move(reply), [rid = *rid, event = "__channel:" + id](State& s) {
    return s.run_download(rid, event);
  });
}

void UpdaterService::install(const Payload& args, Reply reply) {
  const Json* body = std::get_if<Json>(&args);
  // Tested before the ids are read, so that an install without a download gets a message about the
  // order of calls and not one about a missing field.
  if (body == nullptr || !body->is_object() || !body->contains("bytesRid") ||
      (*body)["bytesRid"].is_null()) {
    return reply(IpcResponse::error("Update.install called before Update.download"));
  }
  auto update_rid = read_rid(body, "updateRid");
  auto bytes_rid = read_rid(body, "bytesRid");
  if (!update_rid.ok()) return reply(IpcResponse::error(update_rid.error().message()));
  if (!bytes_rid.ok()) return reply(IpcResponse::error(bytes_rid.error().message()));
  answer_from_pool(state_, std::move(reply), [u = *update_rid, b = *bytes_rid](State& s) {
    return s.run_install(u, b);
  });
}

}  // namespace sealbook::shell
