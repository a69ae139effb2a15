// sealbook-invoke runs one command through the real dispatcher from the command line, so tests
// and benchmarks can drive the backend from outside:
//   sealbook-invoke [--server URL] <command> [<json-args> | -]
// "-" reads the arguments from standard input: a command line holds at most 128 KiB, and a
// backup text of a few hundred records does not fit. Either is read as the page's command
// channel reads a request body (read_command_body). It opens the record store as program
// start does (XDG_DATA_HOME decides where) and prints the answer's JSON on standard output.
// Exit status: 0 a result, 1 an error answer (printed as its JSON string), 2 an unknown command
// or unusable arguments to the tool itself, 101 the store cannot be opened (as program start).
// --server points the server client at another base URL (a stand-in on loopback).
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "database/store.h"
#include "server/server_config.h"
#include "watcher/watcher_state.h"

namespace {

using sealbook::Json;

constexpr int kResult = 0;
constexpr int kErrorAnswer = 1;
constexpr int kUsage = 2;
constexpr int kStoreFailed = 101;

// The tool's stand-in for the shell: events go to standard error, one line each.
class ToolApp : public sealbook::AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::cerr << "event " << event << ' '
              << payload.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }
  sealbook::WatcherState& watcher_state() override { return watcher_state_; }

 private:
  sealbook::WatcherState watcher_state_;
};

int usage(std::string_view why) {
  std::cerr << "sealbook-invoke: " << why << "\n"
            << "usage: sealbook-invoke [--server URL] <command> [<json-args> | -]\n";
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> server_url;
  std::optional<std::string> command;
  std::optional<std::string> json_args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--server") {
      if (i + 1 >= argc) return usage("--server needs a URL");
      server_url = argv[++i];
    } else if (!command) {
      command = std::string(arg);
    } else if (!json_args) {
      json_args = std::string(arg);
    } else {
      return usage("too many arguments");
    }
  }
  if (!command) return usage("no command given");
  if (server_url && !sealbook::server::set_server_base_url_for_testing(*server_url)) {
    return usage("--server takes https://host[:port], or http:// on loopback: " + *server_url);
  }

  if (!sealbook::match_command(*command)) {
    std::cerr << "Command " << *command << " not found\n";
    return kUsage;
  }
  // Read as the page's channel reads a request body: a large text (a backup) is held once,
  // decoded, and the body itself never whole.
  std::optional<Json> payload = Json::object();
  std::string refusal;
  if (json_args && *json_args == "-") {
    size_t read = 0;
    payload = sealbook::read_command_body(
        [&read](char* buffer, size_t size) {
          const size_t n = std::fread(buffer, 1, size, stdin);
          read += n;
          return n;
        },
        &refusal);
    if (std::ferror(stdin)) return usage("cannot read the arguments from standard input");
    // The channel takes an empty body as no arguments; here it is a mistake of the caller.
    if (read == 0) return usage("the arguments are not JSON: standard input is empty");
  } else if (json_args) {
    payload = sealbook::read_command_body(*json_args, &refusal);
  }
  if (!payload) return usage("the arguments are not usable: " + refusal);

  if (auto opened = sealbook::init_database(); !opened.ok()) {
    std::cerr << "Failed to initialize database: " << opened.error().debug() << '\n';
    return kStoreFailed;
  }

  static ToolApp app;  // lives for the process: tasks may still hold it
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answered = answer->get_future();
  sealbook::CommandCall call{*command, std::move(*payload), [answer](const sealbook::Answer& a) {
                               answer->set_value({a.ok(), a.encode()});
                             }};
  if (!sealbook::dispatch_command(std::move(call), app)) return usage("command not taken");
  auto [ok, text] = answered.get();
  std::cout << text << '\n' << std::flush;
  return ok ? kResult : kErrorAnswer;
}
