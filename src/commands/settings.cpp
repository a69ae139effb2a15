// The settings commands: load all, save one, get one, reset all. Values are texts stored and
// answered exactly as received. They run in the settings lane: the writes of a key are applied
// in the order they were sent, and a read sees every write sent before it. The account's two
// tokens share the table but never leave it through these commands: the page has no use for
// them and must not be able to read them.
#include <string_view>

#include "app/command_table.h"
#include "database/store.h"

namespace sealbook {
namespace {

bool is_token_key(std::string_view key) {
  return key == "auth_access_token" || key == "auth_refresh_token";
}

Answer load_settings(const CommandArgs&, AppHandle&) {
  auto all = db_load_all_settings();
  if (!all.ok()) return all.error();
  Json out = Json::object();
  for (const auto& [key, value] : *all) {
    if (!is_token_key(key)) out[key] = value;
  }
  return Answer::value(std::move(out));
}

Answer save_setting(const CommandArgs& args, AppHandle&) {
  auto key = args.text("key");
  if (!key) return key.error();
  auto value = args.text("value");
  if (!value) return value.error();
  auto saved = db_save_setting(*key, *value);
  if (!saved.ok()) return saved.error();
  return Answer::null();
}

Answer get_setting(const CommandArgs& args, AppHandle&) {
  auto key = args.text("key");
  if (!key) return key.error();
  if (is_token_key(*key)) return Answer::null();
  auto value = db_get_setting(*key);
  if (!value.ok()) return value.error();
  if (!value->has_value()) return Answer::null();
  return Answer::value(Json(std::move(**value)));
}

Answer reset_settings(const CommandArgs&, AppHandle&) {
  auto reset = db_reset_settings();
  if (!reset.ok()) return reset.error();
  return Answer::null();
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.set(CommandId::load_settings, load_settings);
  table.set(CommandId::save_setting, save_setting);
  table.set(CommandId::get_setting, get_setting);
  table.set(CommandId::reset_settings, reset_settings);
}

}  // namespace sealbook
