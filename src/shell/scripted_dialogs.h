// Dialog answers for the test host, taken in order from a JSON file: a list whose entries are
// the answers themselves (null for cancel, a path or a list of paths for open, a path for
// save, true or false for ask). Main thread.
#pragma once

#include <deque>
#include <string>

#include "shell/shell_core.h"

namespace sealbook::shell {

class ScriptedDialogs : public DialogProvider {
 public:
  // An error text for a file that cannot be read or is not a JSON list.
  static Result<std::deque<Json>> load(const std::string& file);
  explicit ScriptedDialogs(std::deque<Json> answers) : answers_(std::move(answers)) {}

  void open(const Json& options, Done done) override;
  void save(const Json& options, Done done) override;
  void ask(const Json& args, Done done) override;

 private:
  Result<Json> next(std::string_view kind, bool (*fits)(const Json&));
  std::deque<Json> answers_;
  size_t taken_ = 0;
};

}  // namespace sealbook::shell
