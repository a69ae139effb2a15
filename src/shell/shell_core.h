// ShellCore is what the window and the test host share: the permission check, the shell's own
// services for the page, the hand-over of the program's commands to the dispatcher, the file
// scope and the events to the page. Transports (the window's URI scheme, the test host's HTTP
// server) turn their requests into IpcRequest and send back the IpcResponse.
// Main thread only, except AppHandle::emit, which any thread may call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/dispatch.h"
#include "config/grant.h"
#include "shell/backend.h"
#include "shell/fs_scope.h"
#include "shell/main_queue.h"
#include "shell/updater_service.h"

namespace sealbook::shell {

struct IpcRequest {
  std::string name;  // decoded: "get_record_count", "plugin:dialog|open"
  Payload payload;
  std::string window_label;
  config::CallContext context = config::CallContext::Local;
  std::map<std::string, std::string> headers;  // lower-case names; "path" for a file write
};

// What goes back to the page: 200 with JSON (or raw bytes), or a non-2xx with the error text.
struct IpcResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // "deflate" when `body` is the zlib stream of the answer (ShellPlatform::deflate_answers_from).
  std::string encoding;

  static IpcResponse from_answer(const Answer& answer);
  static IpcResponse json(const Json& value) { return from_answer(Answer::value(value)); }
  static IpcResponse bytes(std::string data);
  static IpcResponse error(std::string text, int status = 400);
};

using IpcReply = std::function<void(IpcResponse)>;  // called once, on the main thread

// Native dialogs, or scripted answers in the test host. Each answers once, on the main thread:
// open: null, a path, or a list of paths; save: null or a path; ask: a boolean. An error answer
// is an error text.
class DialogProvider {
 public:
  using Done = std::function<void(Result<Json>)>;
  virtual ~DialogProvider() = default;
  virtual void open(const Json& options, Done done) = 0;
  virtual void save(const Json& options, Done done) = 0;
  virtual void ask(const Json& args, Done done) = 0;
};

// Hooks of the platform the core runs in.
struct ShellPlatform {
  std::shared_ptr<MainQueue> main_queue;
  // The program's command handler (dispatch_command): true when it took the call.
  std::function<bool(CommandCall, AppHandle&)> command_handler;
  DialogProvider* dialogs = nullptr;
  // Delivers one event to the page, on the main thread, in emission order.
  std::function<void(const std::string& event, const Json& payload)> deliver_event;
  // The process plugin's restart: does not return when it succeeds in the window; the text of
  // the failure otherwise. nullopt: done without leaving (the test host).
  std::function<std::optional<std::string>()> restart;
  // The updater's key and install folder (default_updater_settings() in the window).
  UpdaterSettings updater;
  // Successful command answers of at least this many bytes are compressed on the answering
  // thread (answer_deflate.h); 0: never.
  size_t deflate_answers_from = 0;
};

class ShellCore {
 public:
  ShellCore(ShellPlatform platform, ManagedState& managed);
  ~ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Runs the grant check and the service or the dispatcher; `reply` gets the one answer on the
  // main thread (for the dispatcher's tasks, posted back without blocking the worker).
  void invoke(IpcRequest request, IpcReply reply);

  AppHandle& app();
  FsScope& fs_scope() { return scope_; }

 private:
  using Service = std::function<void(const IpcRequest&, IpcReply)>;
  void register_services();
  void invoke_service(const IpcRequest& request, IpcReply reply);
  void invoke_command(IpcRequest request, IpcReply reply);

  ShellPlatform platform_;
  FsScope scope_;
  std::map<std::string, Service, std::less<>> services_;
  class Handle;
  std::unique_ptr<Handle> handle_;
  std::unique_ptr<UpdaterService> updater_;
};

// "Command <name> not found"
std::string command_not_found_text(std::string_view name);

}  // namespace sealbook::shell
