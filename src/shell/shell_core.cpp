/*
 * Routes each page request to a service in a map or to the program's command handler, and turns
 * the outcome into a response with an HTTP-style status. The name decides the road: services must
 * pass the grant check and are called directly, while commands get a callback that may answer from
 * another thread and posts its reply to the main queue. Paths chosen in open and save dialogs are
 * added to the file scope that the file services are given. Events and updater messages travel
 * through the same queue as command answers, which keeps them in order.
 */
#include "shell/shell_core.h"

#include <atomic>
#include <exception>

#include "config/app_config.h"
#include "shell/answer_deflate.h"
#include "shell/asset_server.h"
#include "shell/fs_service.h"

namespace sealbook::shell {

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// A failed answer takes the default status of error, 400, with its text as a plain body.
IpcResponse IpcResponse::from_answer(const Answer& answer) {
  if (answer.ok()) return IpcResponse{200, "application/json", answer.encode(), ""};
  return error(answer.error_text());
}

IpcResponse IpcResponse::bytes(std::string data) {
  return IpcResponse{200, "application/octet-stream", std::move(data), ""};
}

IpcResponse IpcResponse::error(std::string text, int status) {
  return IpcResponse{status, "text/plain; charset=utf-8", std::move(text), ""};
}

// The handle that commands use to reach the page and the watcher state. It holds the managed state
// by reference, so that state must outlive the core.
class ShellCore::Handle : public AppHandle {
 public:
  Handle(std::shared_ptr<MainQueue> queue,
         std::function<void(const std::string&, const Json&)> deliver, ManagedState& managed)
      : queue_(std::move(queue)), deliver_(std::move(deliver)), managed_(managed) {}

  // The queue is FIFO, so events reach the page in the order they were emitted.
  void emit(std::string_view event, const Json& payload) override {
    if (!deliver_) return;
    // The name and payload are copied into the task, because the caller's view and reference may
    // be gone by the time the main thread runs it.
    queue_->post(
        [deliver = deliver_, event = std::string(event), payload]() { deliver(event, payload); });
  }
  WatcherState& watcher_state() override { return managed_.watcher_state(); }

 private:
  std::shared_ptr<MainQueue> queue_;
  std::function<void(const std::string&, const Json&)> deliver_;
  ManagedState& managed_;
};

namespace {

// The dialog services take their settings under `options`; absent or null means none.
Result<Json> dialog_options(const Payload& payload, std::string_view command) {
  const Json* body = std::get_if<Json>(&payload);
  // A body of raw bytes or one that is not an object also counts as having no options; only a
  // present, non-null `options` of the wrong type, such as a list, is an error.
  if (body == nullptr || !body->is_object() || !body->contains("options") ||
      (*body)["options"].is_null()) {
    return Json::object();
  }
  const Json& options = (*body)["options"];
  if (!options.is_object()) {
    return AppError::io(
        IoError::with_message("invalid args `options` for command `" + std::string(command) +
                              "`: " + json_reasons::invalid_type(options, "a map")));
  }
  return options;
}

// Adds what the user picked to the file scope, as folders or as files. A cancelled dialog answers
// null, which is not a string and so adds nothing.
void add_chosen_paths(FsScope& scope, const Json& answer, bool folders) {
  auto add = [&](const Json& p) {
    if (!p.is_string()) return;
    if (folders) {
      scope.allow_folder(p.get<std::string>());
    } else {
      scope.allow_file(p.get<std::string>());
    }
  };
  if (answer.is_array()) {
    for (const auto& p : answer) add(p);
  } else {
    add(answer);
  }
}

IpcResponse from_fs(const FsResult& r, bool as_bytes) {
  if (!r.ok) return IpcResponse::error(r.error);
  if (as_bytes) return IpcResponse::bytes(r.bytes);
  return IpcResponse::json(r.value);
}

}  // namespace

// The handle is built from platform_, not from the parameter, which has been moved from by then.
// This relies on platform_ being declared before handle_ in the class.
ShellCore::ShellCore(ShellPlatform platform, ManagedState& managed)
    : platform_(std::move(platform)),
      handle_(std::make_unique<Handle>(platform_.main_queue, platform_.deliver_event, managed)) {
  // Copies for the updater's callback, so that it holds the queue and the delivery function itself
  // and does not reach back into the core.
  auto queue = platform_.main_queue;
  auto deliver = platform_.deliver_event;
  // Channel messages take the events' road, so each reaches the page before the answer after it.
  updater_ = std::make_unique<UpdaterService>(
      platform_.updater, queue, [queue, deliver](const std::string& event, const Json& payload) {
        if (!deliver) return;
        queue->post([deliver, event, payload]() { deliver(event, payload); });
      });
  register_services();
}

// Defined here because Handle is complete only in this file, and destroying the unique_ptr to it
// needs the full type.
ShellCore::~ShellCore() = default;

AppHandle& ShellCore::app() {
  return *handle_;
}

void ShellCore::register_services() {
  // In the order the plugins were added: app (core), dialog, fs, updater, process.
  services_["plugin:app|version"] = [](const IpcRequest&, IpcReply reply) {
    reply(IpcResponse::json(config::app_config().version));
  };

  // Builds the service for one kind of dialog. The returned function keeps `command` as a view, so
  // it must be given text that lives as long as the service, such as the literals below.
  auto dialog = [this](std::string_view command) {
    return [this, command](const IpcRequest& req, IpcReply reply) {
      if (platform_.dialogs == nullptr) {
        reply(IpcResponse::error("no dialogs in this shell"));
        return;
      }
      // An ask gets the whole JSON body as its arguments, whatever its type, and an empty object
      // for raw bytes; open and save get the checked `options`.
      Result<Json> args = command == "ask" ? Result<Json>(std::get_if<Json>(&req.payload)
                                                              ? std::get<Json>(req.payload)
                                                              : Json::object())
                                           : dialog_options(req.payload, command);
      if (!args.ok()) {
        reply(IpcResponse::error(args.error().payload_text()));
        return;
      }
      // The test for open must come first: an ask's arguments may be a list or a string, and
      // value() throws on anything but an object.
      bool folders = command == "open" && args->value("directory", false) == true;
      auto done = [this, reply, folders, command](Result<Json> answer) {
        if (!answer.ok()) {
          reply(IpcResponse::error(answer.error().payload_text()));
          return;
        }
        // The scope grows before the reply goes out, so the page can use the chosen path as soon
        // as it has the answer. An ask answers a boolean and has no path to add.
        if (command != "ask") add_chosen_paths(scope_, *answer, folders);
        reply(IpcResponse::json(*answer));
      };
      if (command == "open") {
        platform_.dialogs->open(*args, done);
      } else if (command == "save") {
        platform_.dialogs->save(*args, done);
      } else {
        platform_.dialogs->ask(*args, done);
      }
    };
  };
  services_["plugin:dialog|open"] = dialog("open");
  services_["plugin:dialog|save"] = dialog("save");
  services_["plugin:dialog|ask"] = dialog("ask");

  services_["plugin:fs|read_dir"] = [this](const IpcRequest& req, IpcReply reply) {
    auto path = CommandArgs("read_dir", req.payload).text("path");
    if (!path) return reply(IpcResponse::error(path.error().text));
    reply(from_fs(fs_read_dir(scope_, *path), false));
  };
  services_["plugin:fs|read_file"] = [this](const IpcRequest& req, IpcReply reply) {
    auto path = CommandArgs("read_file", req.payload).text("path");
    if (!path) return reply(IpcResponse::error(path.error().text));
    reply(from_fs(fs_read_file(scope_, *path), true));
  };
  services_["plugin:fs|write_file"] = [this](const IpcRequest& req, IpcReply reply) {
    const RawBytes* data = std::get_if<RawBytes>(&req.payload);
    auto header = req.headers.find("path");
    // An empty `path` header is refused just like a missing one.
    if (data == nullptr || header == req.headers.end() || header->second.empty()) {
      return reply(IpcResponse::error(
          "write_file expects the bytes as the body and the path in the `path` header"));
    }
    // The bytes as sent: a name that is not UTF-8 is refused, never written under U+FFFD.
    std::string path = percent_decode_bytes(header->second);
    reply(from_fs(fs_write_file(scope_, path, data->bytes), false));
  };

  services_["plugin:updater|check"] = [this](const IpcRequest& req, IpcReply reply) {
    updater_->check(req.payload, std::move(reply));
  };
  services_["plugin:updater|download"] = [this](const IpcRequest& req, IpcReply reply) {
    updater_->download(req.payload, std::move(reply));
  };
  services_["plugin:updater|install"] = [this](const IpcRequest& req, IpcReply reply) {
    updater_->install(req.payload, std::move(reply));
  };

  services_["plugin:process|restart"] = [this](const IpcRequest&, IpcReply reply) {
    if (!platform_.restart) return reply(IpcResponse::error("restart is not available"));
    // A returned text means the restart failed; nullopt means it was done without leaving the
    // process, and the page gets null.
    auto failure = platform_.restart();
    if (failure) return reply(IpcResponse::error(*failure));
    reply(IpcResponse::json(nullptr));
  };
}

void ShellCore::invoke(IpcRequest request, IpcReply reply) {
  if (!config::is_service_command(request.name)) {
    invoke_command(std::move(request), std::move(reply));
    return;
  }
  // The check comes before the lookup, so a service name that is not granted is answered with 403
  // even when no such service exists.
  if (auto refused = config::check_grant(request.name, request.window_label, request.context)) {
    reply(IpcResponse::error(*refused, 403));
    return;
  }
  invoke_service(request, std::move(reply));
}

void ShellCore::invoke_service(const IpcRequest& request, IpcReply reply) {
  auto it = services_.find(request.name);
  if (it == services_.end()) {
    std::string_view name = request.name;
    // The text names the part after the bar: "plugin:dialog|foo" gives "Command foo not found".
    // Without a bar, just the plugin prefix is cut off.
    std::string_view command =
        name.substr(name.find('|') == std::string_view::npos ? config::kPluginPrefix.size()
                                                             : name.find('|') + 1);
    reply(IpcResponse::error(command_not_found_text(command), 404));
    return;
  }
  try {
    it->second(request, std::move(reply));
  } catch (const std::exception& e) {
    // A reply already sent is not sent again: every service replies last.
    reply(IpcResponse::error(std::string("service failed: ") + e.what(), 500));
  }
}

// Hands the call to the program's handler and sees that one reply goes out. The callback, a thrown
// exception and an untaken call can each want to answer; whichever first sets `answered` does, and
// the others stay silent. The flag is atomic because the callback may run on a worker thread, and
// the reply is shared because it is still needed here after the call has been moved away.
void ShellCore::invoke_command(IpcRequest request, IpcReply reply) {
  auto queue = platform_.main_queue;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto shared_reply = std::make_shared<IpcReply>(std::move(reply));
  std::string name = request.name;
  size_t deflate_from = platform_.deflate_answers_from;
  CommandCall call{request.name, std::move(request.payload),
                   [queue, shared_reply, answered, deflate_from](const Answer& answer) {
                     if (answered->exchange(true)) return;
                     // Encoded on the answering thread; the main thread only sends it on.
                     IpcResponse response = IpcResponse::from_answer(answer);
                     // With a threshold of 1000, a body of 999 bytes goes out as it is and one of
                     // 1000 is compressed. Errors are left plain, and if compression gives no
                     // result the body and the empty encoding stay as they were.
                     if (deflate_from > 0 && response.status == 200 &&
                         response.body.size() >= deflate_from) {
                       if (auto packed = deflate_fast(response.body)) {
                         response.body = std::move(*packed);
                         response.encoding = "deflate";
                       }
                     }
                     queue->post([shared_reply, response = std::move(response)]() mutable {
                       (*shared_reply)(std::move(response));
                     });
                   }};
  bool taken = false;
  try {
    // Without a handler the call counts as not taken and ends in the 404 below.
    taken = platform_.command_handler && platform_.command_handler(std::move(call), app());
  } catch (const std::exception& e) {
    // Sent directly rather than posted, since invoke runs on the main thread. If the handler had
    // answered before it threw, that answer stands and the exception text is dropped.
    if (!answered->exchange(true))
      (*shared_reply)(IpcResponse::error(std::string("command failed: ") + e.what(), 500));
    return;
  }
  if (!taken && !answered->exchange(true))
    (*shared_reply)(IpcResponse::error(command_not_found_text(name), 404));
}

}  // namespace sealbook::shell
