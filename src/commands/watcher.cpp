// The folder watcher's commands: start, stop and status under WatcherState's lock (in the watcher
// lane, so they are applied in the order they were sent), and the scan.
#include "watcher/watcher.h"

#include <string>
#include <variant>

#include "app/command_table.h"
#include "app/dispatch.h"

namespace sealbook {

namespace {

Answer poisoned() { return Answer::error(std::string(WatcherState::kPoisonedText)); }

Answer cmd_start_folder_watch(const CommandArgs& args, AppHandle& app) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto recursive = args.boolean("recursive");
  if (!recursive) return recursive.error();
  auto locked = app.watcher_state().lock();
  if (!locked) return poisoned();
  if (auto failure = start_watching(**locked, app, *path, *recursive, process_file)) {
    return Answer::error(*failure);
  }
  return Answer::null();
}

Answer cmd_stop_folder_watch(const CommandArgs&, AppHandle& app) {
  auto locked = app.watcher_state().lock();
  if (!locked) return poisoned();
  stop_watching(**locked);
  return Answer::null();
}

Answer cmd_get_watch_status(const CommandArgs&, AppHandle& app) {
  auto locked = app.watcher_state().lock();
  if (!locked) return poisoned();
  return Answer::value(watch_status(**locked).to_json());
}

// With an `onProgress` channel the page hears {done, total} once the folder is listed and after
// each file, and {done, total, page, pages} while a file's pages are OCRed, so that a long scan
// can show how far it is.
Answer cmd_scan_folder_now(const CommandArgs& args, AppHandle& app) {
  auto path = args.path("path");
  if (!path) return path.error();
  auto recursive = args.boolean("recursive");
  if (!recursive) return recursive.error();
  auto channel = ProgressChannel::from_args(args, "onProgress", app);
  if (auto* refused = std::get_if<Answer>(&channel)) return *refused;
  const auto& progress_channel = std::get<ProgressChannel>(channel);
  ScanListener tell;
  if (progress_channel) {
    tell = [&](const ScanProgress& progress) {
      Json message{{"done", progress.done}, {"total", progress.total}};
      if (progress.pages > 0) {
        message["page"] = progress.page;
        message["pages"] = progress.pages;
      }
      progress_channel.send(message);
    };
  }
  auto results = scan_folder(*path, *recursive, process_file_with_pages, tell);
  if (auto* failure = std::get_if<std::string>(&results)) return Answer::error(*failure);
  Json list = Json::array();
  for (const auto& r : std::get<std::vector<ProcessResult>>(results)) list.push_back(r.to_json());
  return Answer::value(std::move(list));
}

}  // namespace

void register_watcher_commands(CommandTable& table) {
  table.set(CommandId::start_folder_watch, cmd_start_folder_watch);
  table.set(CommandId::stop_folder_watch, cmd_stop_folder_watch);
  table.set(CommandId::get_watch_status, cmd_get_watch_status);
  table.set(CommandId::scan_folder_now, cmd_scan_folder_now);
}

}  // namespace sealbook
