// watcher.cpp: the watch thread's loop, the folder scan and the start/stop of a watch.
//   Idle -> Watching [start_watching ok]   any -> Idle [stop_watching, start_watching failing]
// (1) The watch thread never touches WatcherState; its only links are the stop flag and the
//     event channel, which closes when the platform watch is released.
// (2) Nothing escapes the watch thread: a failing import becomes a result or a stderr line.

#include "watcher/watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/dispatch.h"
#include "util/text.h"
#include "watcher/inotify_watch.h"
#include "watcher/visited_folders.h"

namespace sealbook {

namespace fs = std::filesystem;

Json ProcessResult::to_json() const {
  Json j;
  j["path"] = text::to_utf8_lossy(path);
  j["success"] = success;
  j["message"] = message;
  j["record_id"] = record_id ? Json(*record_id) : Json(nullptr);
  j["is_duplicate"] = is_duplicate;
  return j;
}

Json WatchStatus::to_json() const {
  Json j;
  j["is_running"] = is_running;
  j["path"] = path ? Json(*path) : Json(nullptr);
  j["recursive"] = recursive;
  return j;
}

bool has_pdf_extension(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return text::ascii_lower(std::string_view(name).substr(dot + 1)) == "pdf";
}

namespace {

std::optional<std::string> check_folder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return "Path does not exist: " + folder;
  if (!S_ISDIR(info.st_mode)) return "Path is not a directory: " + folder;
  // Checked on the folder the kernel reached, so "/tmp/..", "//" and a link to "/" are caught.
  if (is_file_system_root(info)) return "Path is the file system root: " + folder;
  return std::nullopt;
}

std::optional<std::string> collect_into(const fs::path& folder, bool recursive,
                                        VisitedFolders& visited, std::vector<std::string>& out) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && !visited.enter(info)) {
    return std::nullopt;  // reached twice (a bind mount), or the root: never walked
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return "Failed to read directory: " + ec.message();
  for (fs::directory_iterator end; it != end;) {
    const fs::path path = it->path();
    std::error_code link_ec;
    const auto link_status = it->symlink_status(link_ec);
    // An entry removed since the directory was read: a PDF name still takes its turn, and its
    // own result tells that it is gone; the listing itself stands.
    const bool gone = link_ec == std::errc::no_such_file_or_directory;
    if (link_ec && !gone) return "Failed to read entry: " + link_ec.message();
    if (gone) {
      if (has_pdf_extension(path.string())) out.push_back(path.string());
    } else if (recursive && fs::is_directory(link_status)) {
      if (auto failure = collect_into(path, recursive, visited, out)) return failure;
    } else if (has_pdf_extension(path.string())) {
      std::error_code file_ec;
      const auto file_status = fs::status(path, file_ec);
      // A file (not a link) that vanishes between the two looks is listed as the file it was.
      if (fs::is_regular_file(file_status) ||
          (fs::is_regular_file(link_status) && file_ec == std::errc::no_such_file_or_directory)) {
        out.push_back(path.string());
      }
    }
    it.increment(ec);
    if (ec) return "Failed to read entry: " + ec.message();
  }
  return std::nullopt;
}

// Any failure escaping an import is told inside the result, never thrown on.
ProcessResult process_guarded(const FileProcessor& process, const std::string& path) {
  try {
    return process(path);
  } catch (const std::exception& e) {
    return {path, false, "Failed to extract PDF text: " + std::string(e.what()), std::nullopt, false};
  } catch (...) {
    return {path, false, "Failed to extract PDF text: unexpected failure", std::nullopt, false};
  }
}

class FlagStopSender : public StopSender {
 public:
  explicit FlagStopSender(std::shared_ptr<std::atomic<bool>> flag, std::shared_ptr<std::atomic<bool>> alive)
      : flag_(std::move(flag)), alive_(std::move(alive)) {}
  bool send() override {
    flag_->store(true);
    return alive_->load();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::shared_ptr<std::atomic<bool>> alive_;
};

void watch_loop(std::shared_ptr<WatchChannel> channel, std::shared_ptr<std::atomic<bool>> stop,
                std::shared_ptr<std::atomic<bool>> alive, AppHandle* app, FileProcessor process) {
  using namespace std::chrono_literals;
  while (!stop->load()) {
    WatchMessage message;
    auto got = channel->wait_for(100ms, message);
    if (got == WatchChannel::Wait::Timeout) continue;
    if (got == WatchChannel::Wait::Closed) break;
    if (message.kind == WatchMessage::Kind::Error) {
      std::cerr << "Watch error: " << message.error << std::endl;
      continue;
    }
    if (message.kind != WatchMessage::Kind::Create) continue;
    for (const auto& path : message.paths) {
      if (!has_pdf_extension(path)) continue;
      std::this_thread::sleep_for(500ms);
      ProcessResult result = process_guarded(process, path);
      try {
        app->emit("auto-scan-result", result.to_json());
      } catch (...) {
        // An emission that fails is ignored.
      }
    }
  }
  alive->store(false);
}

}  // namespace

std::variant<std::vector<std::string>, std::string> collect_pdf_files(const std::string& folder,
                                                                      bool recursive) {
  std::vector<std::string> files;
  VisitedFolders visited;
  if (auto failure = collect_into(folder, recursive, visited, files)) return *failure;
  return files;
}

std::variant<std::vector<ProcessResult>, std::string> scan_folder(const std::string& folder,
                                                                  bool recursive,
                                                                  const FileProcessor& process) {
  return scan_folder(
      folder, recursive, [&](const std::string& path, const PageProgress&) { return process(path); },
      {});
}

std::variant<std::vector<ProcessResult>, std::string> scan_folder(
    const std::string& folder, bool recursive, const PagedFileProcessor& process,
    const ScanListener& listen) {
  if (auto failure = check_folder(folder)) return *failure;
  auto collected = collect_pdf_files(folder, recursive);
  if (auto* failure = std::get_if<std::string>(&collected)) return *failure;
  const auto& files = std::get<std::vector<std::string>>(collected);
  ScanProgress progress;
  progress.total = files.size();
  auto tell = [&] {
    if (listen) listen(progress);
  };
  tell();
  std::vector<ProcessResult> results;
  results.reserve(files.size());
  for (const auto& path : files) {
    // Only news goes out: an OCR that starts its pages over is not shown going back.
    const PageProgress pages = pdf_reader::only_forward([&](uint32_t page, uint32_t count) {
      progress.page = page;
      progress.pages = count;
      tell();
    });
    results.push_back(process_guarded(
        [&](const std::string& file) { return process(file, pages); }, path));
    ++progress.done;
    progress.page = 0;
    progress.pages = 0;
    tell();
  }
  return results;
}

void stop_watching(WatcherState::Fields& state) {
  if (auto sender = std::move(state.stop_sender)) sender->send();
  state.watcher.reset();
  state.path.reset();
  state.recursive = false;
}

std::optional<std::string> start_watching(WatcherState::Fields& state, AppHandle& app,
                                          const std::string& path, bool recursive,
                                          FileProcessor process) {
  stop_watching(state);
  if (auto failure = check_folder(path)) return failure;

  auto channel = std::make_shared<WatchChannel>();
  auto created = InotifyWatch::create(channel);
  if (auto* failure = std::get_if<std::string>(&created)) return *failure;
  auto watch = std::move(std::get<std::unique_ptr<InotifyWatch>>(created));
  if (auto failure = watch->add(path, recursive)) return failure;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  watch->set_loop_alive_flag(alive);
  watch->start();
  try {
    std::thread(watch_loop, channel, stop, alive, &app, std::move(process)).detach();
  } catch (const std::system_error& e) {
    return "Failed to watch path: " + std::string(e.what());
  }

  state.watcher = std::move(watch);
  state.stop_sender = std::make_unique<FlagStopSender>(stop, alive);
  state.path = fs::path(path);
  state.recursive = recursive;
  return std::nullopt;
}

WatchStatus watch_status(const WatcherState::Fields& state) {
  WatchStatus status;
  status.is_running = state.watcher != nullptr && state.watcher->is_alive();
  if (state.path) status.path = text::to_utf8_lossy(state.path->string());
  status.recursive = state.recursive;
  return status;
}

}  // namespace sealbook
