/*
 * Answers open, save and ask requests from a queue of prepared JSON values instead of showing a
 * dialog. Each request first records its arguments in the log, then takes the front answer, checks
 * that its shape fits the kind of dialog, and passes the answer or an error to the callback before
 * returning. The three kinds share one queue, so answers must be queued in the order in which the
 * page asks.
 */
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
  auto answers = parse(text.str());
  if (!answers.ok()) return script_error("the dialog answers file is not a JSON list");
  return answers;
}

// Exceptions are turned off, so malformed text comes back as a discarded value; valid JSON of
// another type, such as {}, is refused too.
Result<std::deque<Json>> ScriptedDialogs::parse(std::string_view text) {
  Json list = Json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_array())
    return script_error("the dialog answers are not a JSON list");
  return std::deque<Json>(list.begin(), list.end());
}

void ScriptedDialogs::add_answers(std::deque<Json> answers) {
  for (auto& a : answers) answers_.push_back(std::move(a));
}

void ScriptedDialogs::note(std::string_view kind, const Json& options) {
  // An ask's arguments come as the page sent them: not always an object.
  auto given = [&](const char* key) {
    if (!options.is_object()) return Json(nullptr);
    auto it = options.find(key);
    return it == options.end() ? Json(nullptr) : *it;
  };
  // True only for a JSON true: a missing key, 1 or "true" is logged as false.
  auto flag = [&](const char* key) { return given(key) == Json(true); };
  Json entry = {{"kind", kind},
                {"title", given("title")},
                {"filters", given("filters")},
                {"defaultPath", given("defaultPath")},
                {"multiple", flag("multiple")},
                {"directory", flag("directory")}};
  if (kind == "ask") entry["message"] = given("message");
  log_.push_back(std::move(entry));
}

Result<Json> ScriptedDialogs::next(std::string_view kind, bool (*fits)(const Json&)) {
  // Counts requests from zero, including those that find the queue empty: an unfit answer to the
  // second request is reported as answer 1.
  size_t index = taken_++;
  if (answers_.empty())
    return script_error("no scripted dialog answer left for " + std::string(kind));
  Json answer = std::move(answers_.front());
  answers_.pop_front();
  // The answer has already left the queue, so an unfit one is used up and the next request gets
  // the one after it.
  if (!fits(answer)) {
    return script_error("scripted dialog answer " + std::to_string(index) +
                        " is not an answer for " + std::string(kind));
  }
  return answer;
}

void ScriptedDialogs::open(const Json& options, Done done) {
  note("open", options);
  auto answer = next("open", is_open_answer);
  // A list for one file, or one path for many, is reshaped as the real dialog would answer.
  if (answer.ok()) {
    bool multiple = options.value("multiple", false) == true;
    if (multiple && answer->is_string()) answer = Json::array({*answer});
    // ["a", "b"] becomes "a", and an empty list becomes null, the same as a cancel.
    if (!multiple && answer->is_array())
      answer = answer->empty() ? Json(nullptr) : Json((*answer)[0]);
  }
  done(std::move(answer));
}

void ScriptedDialogs::save(const Json& options, Done done) {
  note("save", options);
  done(next("save", is_path_or_null));
}

void ScriptedDialogs::ask(const Json& args, Done done) {
  note("ask", args);
  done(next("ask", is_bool));
}

}  // namespace sealbook::shell
