#include "shell/scripted_dialogs.h"

#include <fstream>
#include <sstream>

namespace sealbook::shell {

namespace {

AppError script_error(std::string text) {
  return AppError::io(IoError::with_message(std::move(text)));
}

bool is_path_or_null(const Json& a) {
  return a.is_null() || a.is_string();
}
bool is_open_answer(const Json& a) {
  if (is_path_or_null(a)) return true;
  if (!a.is_array()) return false;
  for (const auto& p : a) {
    if (!p.is_string()) return false;
  }
  return true;
}
bool is_bool(const Json& a) {
  return a.is_boolean();
}

}  // namespace

Result<std::deque<Json>> ScriptedDialogs::load(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return script_error("cannot read the dialog answers file " + file);
  std::ostringstream text;
  text << in.rdbuf();
  Json list = Json::parse(text.str(), nullptr, false);
  if (list.is_discarded() || !list.is_array())
    return script_error("the dialog answers file is not a JSON list");
  return std::deque<Json>(list.begin(), list.end());
}

Result<Json> ScriptedDialogs::next(std::string_view kind, bool (*fits)(const Json&)) {
  size_t index = taken_++;
  if (answers_.empty())
    return script_error("no scripted dialog answer left for " + std::string(kind));
  Json answer = std::move(answers_.front());
  answers_.pop_front();
  if (!fits(answer)) {
    return script_error("scripted dialog answer " + std::to_string(index) +
                        " is not an answer for " + std::string(kind));
  }
  return answer;
}

void ScriptedDialogs::open(const Json& options, Done done) {
  auto answer = next("open", is_open_answer);
  // A list for one file, or one path for many, is reshaped as the real dialog would answer.
  if (answer.ok()) {
    bool multiple = options.value("multiple", false) == true;
    if (multiple && answer->is_string()) answer = Json::array({*answer});
    if (!multiple && answer->is_array())
      answer = answer->empty() ? Json(nullptr) : Json((*answer)[0]);
  }
  done(std::move(answer));
}

void ScriptedDialogs::save(const Json&, Done done) {
  done(next("save", is_path_or_null));
}

void ScriptedDialogs::ask(const Json&, Done done) {
  done(next("ask", is_bool));
}

}  // namespace sealbook::shell
