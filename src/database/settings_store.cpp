// settings_store.cpp keeps the settings table: the interface's preferences, the account
// session (tokens protected at rest) and the device id; and the sync_state keys.

#include <sqlite3.h>

#include "database/secret_protection.h"
#include "database/sqlite_statement.h"
#include "database/store.h"
#include "util/crypto.h"
#include "util/time.h"

namespace sealbook {

namespace {

// Takes the key as parameter 1 and the value as parameter 2. A second write of a key updates its
// row in place and renews updated_at even when the value is unchanged. ON CONFLICT(key) needs a
// unique key column in the table.
constexpr std::string_view kSettingsUpsert =
    "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, datetime('now'))\n"
    "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = datetime('now')";
constexpr std::string_view kSyncStateUpsert =
    "INSERT INTO sync_state (key, value, updated_at) VALUES (?, ?, datetime('now'))\n"
    "         ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = datetime('now')";
// Pins both texts to the byte: 77 for the first line with its newline and 92 for the second make
// 169, and "sync_state" is two letters longer than "settings", so 171. Changing even a space means
// changing these counts too.
static_assert(kSettingsUpsert.size() == 169 && kSyncStateUpsert.size() == 171);

// The session is these two tokens and the three account keys below. db_save_auth_session and
// db_clear_auth_session must name the same five, or a value of the last account would outlive its
// session.
constexpr std::string_view kAccessTokenKey = "auth_access_token";
constexpr std::string_view kRefreshTokenKey = "auth_refresh_token";
constexpr std::string_view kUserIdKey = "auth_user_id";
constexpr std::string_view kUserEmailKey = "auth_user_email";
constexpr std::string_view kEmailVerifiedKey = "auth_email_verified";
// Not one of the session keys, so the device id stays when the session is cleared.
constexpr std::string_view kDeviceIdKey = "auth_device_id";

// Kept in sync_state, not in settings, so db_reset_settings leaves it alone.
constexpr std::string_view kSyncEnabledKey = "sync_enabled";

// The views point at literals, so they stay valid in the pair lists passed to write_settings.
std::string_view bool_text(bool v) {
  return v ? "true" : "false";
}

// Tells three outcomes apart: an error, no row (an empty optional) and a row, whose value may be
// the empty text. `sql` must take the key as its one parameter and give the value as column 0. A
// value not stored as text is an error, through column_string.
Result<std::optional<std::string>> read_key(sqlite3* db, std::string_view sql,
                                            std::string_view key) {
  auto stmt = sqlite::Statement::prepare(db, sql);
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_text(1, key); !r.ok()) return std::move(r).error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  auto value = stmt->column_string(0);
  if (!value.ok()) return std::move(value).error();
  return std::optional<std::string>(std::move(value).value());
}

Result<void> write_key(sqlite3* db, std::string_view upsert, std::string_view key,
                       std::string_view value) {
  auto stmt = sqlite::Statement::prepare(db, upsert);
  if (!stmt.ok()) return std::move(stmt).error();
  if (auto r = stmt->bind_text(1, key); !r.ok()) return r;
  if (auto r = stmt->bind_text(2, value); !r.ok()) return r;
  return stmt->run();
}

// The stored form of a token: protected, except the empty text.
Result<std::string> token_at_rest(const std::string& token) {
  // Empty text is stored as it is, and load_token reads it back as no token.
  if (token.empty()) return std::string();
  return secret_protection::protect(token);
}

// A stored token back as plain text; absent for no row, an empty value or one that cannot be
// decrypted here.
Result<std::optional<std::string>> load_token(std::string_view key) {
  return with_store_lock([&](sqlite3* db) -> Result<std::optional<std::string>> {
    auto stored = read_setting(db, key);
    // An error and a missing row both go back unchanged; below this line there is a value to look
    // at.
    if (!stored.ok() || !stored->has_value()) return stored;
    std::optional<std::string> token = std::move(**stored);
    // A value without the protected form is passed on as it stands. When unprotect gives nothing,
    // `token` itself becomes empty, which is why the next line tests it before looking inside.
    if (secret_protection::is_protected(*token)) token = secret_protection::unprotect(*token);
    // Clearing a session blanks the token rows and does not delete them, so an empty value has to
    // count as absent.
    if (token && token->empty()) token.reset();
    return token;
  });
}

// Writes the pairs in order, stopping at the first failure.
Result<void> write_settings(
    sqlite3* db, std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  // The pairs are views: the strings behind them must live until this returns.
  for (const auto& [key, value] : pairs) {
    if (auto r = write_setting(db, key, value); !r.ok()) return r;
  }
  return ok_result();
}

// Turns the typed error into the text form for callers of the _text functions; the value is moved
// through.
template <typename T>
TextResult<T> to_text(Result<T>&& r) {
  return TextResult<T>::from(std::move(r));
}

// A void result has no value to carry, so success is given as a monostate and only the error's
// message is kept.
TextStatus to_text(Result<void>&& r) {
  if (r.ok()) return TextStatus(std::monostate{});
  return TextStatus::failure(r.error().message());
}

}  // namespace

// ---- Settings ----

Result<std::optional<std::string>> read_setting(sqlite3* db, std::string_view key) {
  return read_key(db, "SELECT value FROM settings WHERE key = ?", key);
}

// Like read_setting, takes the open handle and no lock, so it can be used inside a with_store_lock
// callback. The db_ functions below take the lock themselves.
Result<void> write_setting(sqlite3* db, std::string_view key, std::string_view value) {
  return write_key(db, kSettingsUpsert, key, value);
}

// One unreadable key or value fails the whole load, so no partial map is returned. Values come as
// stored: tokens stay in their protected form here, unlike through load_token.
Result<std::unordered_map<std::string, std::string>> read_all_settings(sqlite3* db) {
  auto stmt = sqlite::Statement::prepare(db, "SELECT key, value FROM settings");
  if (!stmt.ok()) return std::move(stmt).error();
  std::unordered_map<std::string, std::string> all;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return std::move(row).error();
    if (!*row) break;
    auto key = stmt->column_string(0);
    if (!key.ok()) return std::move(key).error();
    auto value = stmt->column_string(1);
    if (!value.ok()) return std::move(value).error();
    all[std::move(key).value()] = std::move(value).value();
  }
  return all;
}

Result<std::optional<std::string>> db_get_setting(const std::string& key) {
  return with_store_lock([&](sqlite3* db) { return read_setting(db, key); });
}

Result<void> db_save_setting(const std::string& key, const std::string& value) {
  return with_store_lock([&](sqlite3* db) { return write_setting(db, key, value); });
}

Result<std::unordered_map<std::string, std::string>> db_load_all_settings() {
  return with_store_lock(read_all_settings);
}

// Empties the whole table, session keys and device id included, so the next
// db_get_or_create_device_id makes a new id. The sync_state keys stay.
Result<void> db_reset_settings() {
  return with_store_lock([](sqlite3* db) { return sqlite::execute(db, "DELETE FROM settings"); });
}

// ---- Session ----

Result<void> db_save_auth_session(const std::string& access_token, const std::string& refresh_token,
                                  const SessionAccount& account) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    // Both tokens are protected before the first write, so a failure to protect either one leaves
    // the stored session as it was.
    auto access = token_at_rest(access_token);
    if (!access.ok()) return std::move(access).error();
    auto refresh = token_at_rest(refresh_token);
    if (!refresh.ok()) return std::move(refresh).error();
    // A named string, since the pair list holds only a view of it; id 42 is stored as "42".
    const std::string user_id = std::to_string(account.id);
    return write_settings(db, {{kAccessTokenKey, *access},
                               {kRefreshTokenKey, *refresh},
                               {kUserIdKey, user_id},
                               {kUserEmailKey, account.email},
                               {kEmailVerifiedKey, bool_text(account.email_verified)}});
  });
}

// Replaces the token pair only; the user id, email and verified flag of the session stay. As
// above, nothing is written until both tokens are protected.
Result<void> db_save_tokens(const std::string& access_token, const std::string& refresh_token) {
  return with_store_lock([&](sqlite3* db) -> Result<void> {
    auto access = token_at_rest(access_token);
    if (!access.ok()) return std::move(access).error();
    auto refresh = token_at_rest(refresh_token);
    if (!refresh.ok()) return std::move(refresh).error();
    return write_settings(db, {{kAccessTokenKey, *access}, {kRefreshTokenKey, *refresh}});
  });
}

// Updates the account details without touching the tokens or the user id.
Result<void> db_save_user_profile(const std::string& email, bool email_verified) {
  return with_store_lock([&](sqlite3* db) {
    return write_settings(db,
                          {{kUserEmailKey, email}, {kEmailVerifiedKey, bool_text(email_verified)}});
  });
}

// Blanks the five rows and keeps them. The token loaders then report absent, but read_setting on
// the user id or email gives an empty text, not a missing value.
Result<void> db_clear_auth_session() {
  return with_store_lock([](sqlite3* db) {
    return write_settings(db, {{kAccessTokenKey, ""},
                               {kRefreshTokenKey, ""},
                               {kUserIdKey, ""},
                               {kUserEmailKey, ""},
                               {kEmailVerifiedKey, ""}});
  });
}

Result<std::optional<std::string>> db_load_access_token() {
  return load_token(kAccessTokenKey);
}
Result<std::optional<std::string>> db_load_refresh_token() {
  return load_token(kRefreshTokenKey);
}

// Only looks: absent when no id was made yet, and none is made here.
Result<std::optional<std::string>> db_load_device_id() {
  return with_store_lock([](sqlite3* db) { return read_setting(db, kDeviceIdKey); });
}

Result<std::string> db_get_or_create_device_id() {
  // The read and the write share one hold of the lock, so two callers cannot both find no id and
  // each store their own.
  return with_store_lock([](sqlite3* db) -> Result<std::string> {
    auto stored = read_setting(db, kDeviceIdKey);
    if (!stored.ok()) return std::move(stored).error();
    if (stored->has_value()) return std::move(**stored);
    std::string id = crypto::uuid_v4();
    // Checked before the write, so a failed generator never leaves a blank id that later calls
    // would return as the stored one.
    if (id.empty())
      return AppError::io(IoError::with_message("No random source for the device id"));
    // The id is handed out only once it is stored; otherwise the next call would make a different
    // one.
    if (auto r = write_setting(db, kDeviceIdKey, id); !r.ok()) return std::move(r).error();
    return id;
  });
}

TextStatus clear_auth_session_text() {
  return to_text(db_clear_auth_session());
}
TextStatus save_auth_session_text(const std::string& access_token, const std::string& refresh_token,
                                  const SessionAccount& account) {
  return to_text(db_save_auth_session(access_token, refresh_token, account));
}
TextResult<std::optional<std::string>> load_access_token_text() {
  return to_text(db_load_access_token());
}
TextResult<std::optional<std::string>> load_refresh_token_text() {
  return to_text(db_load_refresh_token());
}
TextResult<std::string> get_or_create_device_id_text() {
  return to_text(db_get_or_create_device_id());
}
// Gives the same id as get_or_create_device_id_text, and likewise creates it when there is none.
TextResult<std::string> device_id_for_telemetry_text() {
  return to_text(db_get_or_create_device_id());
}

// ---- Sync state ----

Result<std::optional<std::string>> read_sync_state(sqlite3* db, std::string_view key) {
  return read_key(db, "SELECT value FROM sync_state WHERE key = ?", key);
}

// The sync_state twin of write_setting: same parameters and same update in place, in the other
// table.
Result<void> write_sync_state(sqlite3* db, std::string_view key, std::string_view value) {
  return write_key(db, kSyncStateUpsert, key, value);
}

Result<void> db_save_sync_cursor(const std::string& cursor) {
  return with_store_lock([&](sqlite3* db) { return write_sync_state(db, kSyncCursorKey, cursor); });
}

Result<std::string> db_load_sync_cursor() {
  return with_store_lock([](sqlite3* db) -> Result<std::string> {
    auto stored = read_sync_state(db, kSyncCursorKey);
    if (!stored.ok()) return std::move(stored).error();
    // The default stands in only for a missing row; a cursor saved as empty text comes back empty.
    return stored->value_or(std::string(kDefaultSyncCursor));
  });
}

Result<void> db_save_last_sync_time(const std::string& stamp) {
  return with_store_lock(
      [&](sqlite3* db) { return write_sync_state(db, kLastSyncTimeKey, stamp); });
}

Result<std::optional<std::string>> db_load_last_sync_time() {
  return with_store_lock([](sqlite3* db) { return read_sync_state(db, kLastSyncTimeKey); });
}

Result<void> db_save_sync_enabled(bool enabled) {
  return with_store_lock(
      [&](sqlite3* db) { return write_sync_state(db, kSyncEnabledKey, bool_text(enabled)); });
}

// Gives the stored text, "true" or "false" as db_save_sync_enabled wrote it. Absent means no
// choice was ever saved, and the caller decides what that means.
Result<std::optional<std::string>> db_load_sync_enabled() {
  return with_store_lock([](sqlite3* db) { return read_sync_state(db, kSyncEnabledKey); });
}

TextResult<std::string> load_sync_cursor_text() {
  return to_text(db_load_sync_cursor());
}
TextStatus save_sync_cursor_text(const std::string& cursor) {
  return to_text(db_save_sync_cursor(cursor));
}

TextStatus stamp_last_sync_time_text() {
  // Made before the lock is taken; discarded when the save fails.
  std::string stamp = time_util::format_rfc3339(time_util::now_utc());
  return to_text(db_save_last_sync_time(stamp));
}

}  // namespace sealbook
