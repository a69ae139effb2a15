// The command dispatcher: matches one of the 50 command names exactly and starts its handler as
// a task on the shared pool; the dispatching thread never waits for a command. Tasks run in any
// order, except that the commands of one lane (command_table.h) are applied one at a time
// in the order of their dispatch_command calls.
// Called by the shell on its main thread; the reply is sent from whichever thread ends the command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/command.h"

namespace sealbook {

class WatcherState;  // the folder watcher's managed state (src/watcher/)

// What the shell lends the commands: events to the page, and the managed state.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers an event (e.g. "auto-scan-result") to the page, in emission order. Any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual WatcherState& watcher_state() = 0;
};

// A progress channel that the page handed a command as "__CHANNEL__:<id>" (digits, at most ten);
// its messages reach the page as the event "__channel:<id>". A message that cannot be sent is
// dropped: progress is a courtesy, the command's answer carries the results.
class ProgressChannel {
 public:
  // The channel under the optional argument `key`: none sends nothing; a text that names no
  // channel is the error answer "missing or invalid `<key>` channel".
  static std::variant<ProgressChannel, Answer> from_args(const CommandArgs& args,
                                                         std::string_view key, AppHandle& app);
  explicit operator bool() const { return event_.has_value(); }
  // Never throws. REQUIRES: the AppHandle outlives the channel.
  void send(const Json& message) const;

 private:
  ProgressChannel(std::optional<std::string> event, AppHandle* app)
      : event_(std::move(event)), app_(app) {}
  std::optional<std::string> event_;
  AppHandle* app_ = nullptr;
};

struct CommandCall {
  std::string name;
  Payload payload;
  // Called exactly once with the command's answer, from any thread.
  std::function<void(const Answer&)> reply;
};

// True when `call.name` is one of the 50 command names (the call has been taken: started as a
// task). False: the call is dropped unanswered and the shell answers "Command <name> not found".
// REQUIRES: `app` lives as long as the process (tasks keep using it after the call returns).
bool dispatch_command(CommandCall call, AppHandle& app);

class CommandTable;
// dispatch_command against another table (tests). REQUIRES: `table` outlives every task started.
bool dispatch_command_with(CommandCall call, AppHandle& app, const CommandTable& table);

}  // namespace sealbook
