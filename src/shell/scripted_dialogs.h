// Dialog answers for the test host, taken in order: a JSON list whose entries are the answers
// themselves (null for cancel, a path or a list of paths for open, a path for save, true or false
// for ask), from a file at start and appended while it runs. Every dialog asked for is logged.
// Main thread only.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "shell/shell_core.h"

namespace sealbook::shell {

class ScriptedDialogs : public DialogProvider {
 public:
  // An error text for a file that cannot be read or is not a JSON list.
  static Result<std::deque<Json>> load(const std::string& file);
  // The answers in `text`, or an error text when it is not a JSON list.
  static Result<std::deque<Json>> parse(std::string_view text);
  explicit ScriptedDialogs(std::deque<Json> answers) : answers_(std::move(answers)) {}

  void open(const Json& options, Done done) override;
  void save(const Json& options, Done done) override;
  void ask(const Json& args, Done done) override;

  // Queues `answers` after the ones not used yet.
  void add_answers(std::deque<Json> answers);
  // One entry per dialog asked for, in order: {kind ("open", "save", "ask"), title, filters,
  // defaultPath, multiple, directory}, null where the page gave none; an ask adds its message.
  const Json& log() const { return log_; }

 private:
  Result<Json> next(std::string_view kind, bool (*fits)(const Json&));
  void note(std::string_view kind, const Json& options);
  std::deque<Json> answers_;
  size_t taken_ = 0;
  Json log_ = Json::array();
};

}  // namespace sealbook::shell
