// dispatch.cpp matches a call to its command and starts it. The main thread only matches and
// hands over: argument reading and the work of every command happen on a pool worker, those of
// a lane (watcher, settings, sync) one at a time in the order they were dispatched; page views
// in a lane per file, on threads of their own (command_table.h).
// Every command answers exactly once; an exception escaping a handler becomes a failure text.
#include "app/dispatch.h"

#include <exception>

#include "app/command_table.h"
#include "app/task_runtime.h"

namespace sealbook {
namespace {

Answer run_handler(CommandId id, const CommandTable& table, const CommandCall& call,
                   AppHandle& app) {
  const CommandHandler* handler = table.find(id);
  if (handler == nullptr) return not_available(id);
  try {
    CommandArgs args(command_name(id), call.payload);
    return (*handler)(args, app);
  } catch (const std::exception& e) {
    return Answer::error(std::string(command_name(id)) + " failed unexpectedly: " + e.what());
  } catch (...) {
    return Answer::error(std::string(command_name(id)) + " failed unexpectedly");
  }
}

void send(const CommandCall& call, const Answer& answer) {
  if (!call.reply) return;
  // A failing reply channel cannot be told anything; it must not take a worker down with it.
  try {
    call.reply(answer);
  } catch (...) {
  }
}

// The event name of the page's channel "__CHANNEL__:<id>", else nullopt.
std::optional<std::string> channel_event(const std::string& channel) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (channel.rfind(kPrefix, 0) != 0) return std::nullopt;
  std::string id = channel.substr(kPrefix.size());
  if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return "__channel:" + id;
}

}  // namespace

std::variant<ProgressChannel, Answer> ProgressChannel::from_args(const CommandArgs& args,
                                                                 std::string_view key,
                                                                 AppHandle& app) {
  auto channel = args.opt_text(key);
  if (!channel) return static_cast<Answer>(channel.error());
  if (!*channel) return ProgressChannel(std::nullopt, &app);
  auto event = channel_event(**channel);
  if (!event) return Answer::error("missing or invalid `" + std::string(key) + "` channel");
  return ProgressChannel(std::move(event), &app);
}

void ProgressChannel::send(const Json& message) const {
  if (!event_) return;
  try {
    app_->emit(*event_, message);
  } catch (...) {
  }
}

bool dispatch_command_with(CommandCall call, AppHandle& app, const CommandTable& table) {
  const std::optional<CommandId> id = match_command(call.name);
  if (!id) return false;

  const CommandInfo& info = command_info(*id);
  if (!info.reads_arguments) call.payload = Json::object();

  if (info.run == RunMode::Inline) {
    send(call, run_handler(*id, table, call, app));
    return true;
  }
  // A page view's file keys its lane; a call without a text path shares the lane of "".
  std::string view_file;
  if (const Json* args = std::get_if<Json>(&call.payload); args && info.lane == kPageViewLane) {
    if (auto it = args->find("path"); it != args->end() && it->is_string())
      view_file = it->get<std::string>();
  }
  auto task = [id = *id, &table, &app, call = std::move(call)]() {
    send(call, run_handler(id, table, call, app));
  };
  // Here, on the one dispatching thread, the order of the calls is the order the page sent
  // them; a lane keeps that order for its commands, which a free-for-all of workers would not.
  if (info.lane.empty()) {
    spawn_task(std::move(task));
  } else if (info.lane == kPageViewLane) {
    spawn_keyed_task(kPageViewLane, kPageViewsAtOnce, std::move(view_file), std::move(task));
  } else {
    spawn_ordered_task(info.lane, std::move(task));
  }
  return true;
}

bool dispatch_command(CommandCall call, AppHandle& app) {
  return dispatch_command_with(std::move(call), app, command_table());
}

}  // namespace sealbook
