/*
 * Drives the settings, session, device-id and sync functions against a temporary store made afresh
 * for each test, then compares what they return with the raw text that SQL finds in the tables.
 * The functions take no store argument, so the TempStore object must exist before the first call.
 * Settings and session values share one table, which is why a general reset also removes the
 * device id, while clearing the session leaves it. Tokens are transformed on their way in and out,
 * so their tests also look at the stored text, the database files and the key file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "database/secret_protection.h"
#include "database/store.h"
#include "fixtures/temp_store.h"
#include "util/time.h"

using namespace sealbook;
using fixtures::TempStore;

namespace {

// A file that can't be opened yields an empty string rather than an error, so callers can pass
// paths that may not exist.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string stored_setting(const TempStore& store, const std::string& key) {
  return store.query_text("SELECT value FROM settings WHERE key = '" + key + "'");
}

}  // namespace

TEST(Settings, GetSaveLoadReset) {
  TempStore store;
  EXPECT_EQ(*db_get_setting("missing"), std::nullopt);
  EXPECT_TRUE(db_load_all_settings()->empty());
  ASSERT_TRUE(db_save_setting("empty", "").ok());
  // A stored empty text is a value; only an absent key gives nullopt.
  EXPECT_EQ(*db_get_setting("empty"), "");
  ASSERT_TRUE(db_save_setting("theme", "light").ok());
  ASSERT_TRUE(db_save_setting("theme", "dark").ok());
  // The second save must replace the row, not add another beside it.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM settings WHERE key = 'theme'"), 1);
  EXPECT_EQ(*db_get_setting("theme"), "dark");
  auto all = db_load_all_settings();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(all->at("theme"), "dark");
  EXPECT_EQ(store.query_int(
                "SELECT updated_at = datetime('now') OR updated_at > '2024' FROM settings LIMIT 1"),
            1);
  // A value that is not text is reported, not converted.
  store.exec("INSERT INTO settings (key, value) VALUES ('number', x'35')");
  auto number = db_get_setting("number");
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error().message(),
            "Database error: Invalid column type Blob at index: 0, name: value");
  // One unreadable row fails the whole load; the readable rows are not returned without it.
  EXPECT_FALSE(db_load_all_settings().ok());

  ASSERT_TRUE(db_reset_settings().ok());
  EXPECT_TRUE(db_load_all_settings()->empty());
}

TEST(Session, SaveAndClear) {
  TempStore store;
  ASSERT_TRUE(db_clear_auth_session().ok());  // on a new file: five empty rows
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM settings WHERE value = ''"), 5);
  // The token loaders treat empty text as no token, unlike db_get_setting, which would return ""
  // for the same row.
  EXPECT_EQ(*db_load_access_token(), std::nullopt);
  EXPECT_EQ(*db_load_refresh_token(), std::nullopt);

  // Taken before the session is saved, so the last check can show that signing out keeps the same
  // device id.
  auto device = db_get_or_create_device_id();
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(db_save_auth_session("acc", "ref", SessionAccount{-42, "a@b.c", false}).ok());
  // Account fields are stored as plain text: the number -42 becomes "-42" and the flag becomes
  // "false".
  EXPECT_EQ(stored_setting(store, "auth_user_id"), "-42");
  EXPECT_EQ(stored_setting(store, "auth_user_email"), "a@b.c");
  EXPECT_EQ(stored_setting(store, "auth_email_verified"), "false");
  EXPECT_EQ(*db_load_access_token(), "acc");
  EXPECT_EQ(*db_load_refresh_token(), "ref");

  ASSERT_TRUE(db_save_user_profile("new@b.c", true).ok());
  EXPECT_EQ(stored_setting(store, "auth_email_verified"), "true");
  ASSERT_TRUE(db_save_tokens("acc2", "").ok());
  EXPECT_EQ(*db_load_access_token(), "acc2");
  EXPECT_EQ(stored_setting(store, "auth_refresh_token"), "");  // the empty text is never protected
  EXPECT_EQ(*db_load_refresh_token(), std::nullopt);

  ASSERT_TRUE(db_clear_auth_session().ok());
  EXPECT_EQ(*db_load_access_token(), std::nullopt);
  EXPECT_EQ(*db_load_device_id(), *device);
}

TEST(Session, TokensAreProtectedAtRest) {
  TempStore store;
  const std::string access = "ACCESS-7f3e9c2b1a-unique-bytes",
                    refresh = "REFRESH-55aa77cc-unique-bytes";
  ASSERT_TRUE(db_save_tokens(access, refresh).ok());
  EXPECT_EQ(*db_load_access_token(), access);
  EXPECT_EQ(*db_load_refresh_token(), refresh);
  std::string stored = stored_setting(store, "auth_access_token");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(stored.rfind("prot1:", 0), 0u) << stored;

  reset_store_for_testing();  // close, so the file on disk is complete
  std::string bytes = file_bytes(store.database_path());
  // Recent pages may sit in a side file instead of the main one; a side file that doesn't exist
  // adds nothing.
  for (auto* wal : {"-wal", "-journal"}) bytes += file_bytes(store.database_path().string() + wal);
  // Without this, an unreadable file would let the searches below pass with nothing searched.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(access), std::string::npos);
  EXPECT_EQ(bytes.find(refresh), std::string::npos);
  EXPECT_EQ(bytes.find("ACCESS-"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(stat((store.root() / "config/sealbook/token.key").c_str(), &st), 0);
  // The mask drops the file-type bits, leaving the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
}

TEST(Session, StoredTokenForms) {
  TempStore store;
  ASSERT_TRUE(db_save_tokens("good-token", "other").ok());
  std::string good = stored_setting(store, "auth_access_token");

  struct Case {
    std::string name;
    std::string stored;
    std::optional<std::string> loaded;
  };
  std::string tampered = good;
  // The mark "prot1:" fills indexes 0 to 5, so index 10 is the fifth character after it. Swapping
  // it for another base64 letter keeps the form valid and changes only the content; the choice
  // between A and B guarantees a real change.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"legacy clear text", "legacy-token", "legacy-token"},
      {"empty", "", std::nullopt},
      {"protected", good, "good-token"},
      {"tampered", tampered, std::nullopt},
      {"marked but not base64", "prot1:***", std::nullopt},
      {"marked but short", "prot1:AAAA", std::nullopt},
  };
  for (const auto& c : cases) {
    // The general save writes the text as given, which lets each case plant an exact stored form.
    ASSERT_TRUE(db_save_setting("auth_access_token", c.stored).ok());
    auto loaded = db_load_access_token();
    // A damaged token is not an error: the call succeeds and reports that there is no token.
    ASSERT_TRUE(loaded.ok()) << c.name;
    EXPECT_EQ(*loaded, c.loaded) << c.name;
  }

  // Without its key (another user or machine) a protected value counts as no token.
  ASSERT_TRUE(db_save_setting("auth_access_token", good).ok());
  std::filesystem::remove(store.root() / "config/sealbook/token.key");
  EXPECT_EQ(*db_load_access_token(), std::nullopt);
  // Loading must not make a new key as a side effect; a new one could not open the old value
  // anyway.
  EXPECT_FALSE(std::filesystem::exists(store.root() / "config/sealbook/token.key"));
}

TEST(Session, ProtectionFailureWritesNothing) {
  TempStore store;
  ASSERT_TRUE(db_save_setting("auth_access_token", "before").ok());
  std::filesystem::create_directories(store.root() / "config");
  // A plain file at this path prevents the key's folder from being made, so protecting a token
  // fails. The parent folder has to be created first because ofstream doesn't create folders.
  std::ofstream(store.root() / "config/sealbook") << "a file where the folder should be";
  auto r = db_save_auth_session("a", "b", SessionAccount{1, "e", true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  // The failed save must leave the old token in place and add no account row, so no half-saved
  // session remains.
  EXPECT_EQ(stored_setting(store, "auth_access_token"), "before");
  EXPECT_EQ(stored_setting(store, "auth_user_id"), "<none>");
}

TEST(DeviceId, MadeOnceAsV4Uuid) {
  TempStore store;
  EXPECT_EQ(*db_load_device_id(), std::nullopt);
  auto first = db_get_or_create_device_id();
  ASSERT_TRUE(first.ok());
  // The third group starts with the version digit 4 and the fourth with 8, 9, a or b, the variant
  // bits of a random UUID. Only lower-case digits match.
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << *first;
  EXPECT_EQ(*db_get_or_create_device_id(), *first);
  EXPECT_EQ(*db_load_device_id(), *first);
  EXPECT_EQ(*get_or_create_device_id_text(), *first);

  ASSERT_TRUE(db_reset_settings().ok());
  auto second = db_get_or_create_device_id();
  ASSERT_TRUE(second.ok());
  // The id is an ordinary settings row, so the reset removes it and the next call makes a
  // different one.
  EXPECT_NE(*second, *first);

  ASSERT_TRUE(db_save_setting("auth_device_id", "").ok());
  // An existing row counts even when its text is empty: it is returned unchanged and no new id
  // replaces it.
  EXPECT_EQ(*db_get_or_create_device_id(), "");
  EXPECT_EQ(stored_setting(store, "auth_device_id"), "");
}

TEST(TextWrappers, GiveTheDisplayTextOfTheError) {
  // The store is left unopened, so each wrapper below must fail and hand over the message as a
  // plain string.
  TempStore store(false);
  const std::string unavailable = "Database error: Query is not read-only";
  EXPECT_EQ(clear_auth_session_text().error(), unavailable);
  EXPECT_EQ(save_auth_session_text("a", "b", {}).error(), unavailable);
  EXPECT_EQ(load_access_token_text().error(), unavailable);
  EXPECT_EQ(load_refresh_token_text().error(), unavailable);
  EXPECT_EQ(get_or_create_device_id_text().error(), unavailable);
  EXPECT_EQ(load_sync_cursor_text().error(), unavailable);
  EXPECT_EQ(save_sync_cursor_text("c").error(), unavailable);
  EXPECT_EQ(stamp_last_sync_time_text().error(), unavailable);
}

TEST(SyncState, KeysAndDefaults) {
  TempStore store;
  EXPECT_EQ(*db_load_sync_cursor(), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(*db_load_last_sync_time(), std::nullopt);
  EXPECT_EQ(*db_load_sync_enabled(), std::nullopt);
  ASSERT_TRUE(save_sync_cursor_text("").ok());
  // An empty cursor that was saved stays empty; the 1970 default stands in only for a missing row.
  EXPECT_EQ(*load_sync_cursor_text(), "");
  ASSERT_TRUE(db_save_sync_enabled(false).ok());
  EXPECT_EQ(*db_load_sync_enabled(), "false");
  ASSERT_TRUE(db_save_sync_enabled(true).ok());
  EXPECT_EQ(*db_load_sync_enabled(), "true");
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM sync_state WHERE key = 'sync_enabled'"), 1);
  // Sync values live in a table of their own, so none of these saves may touch settings.
  EXPECT_EQ(store.query_int("SELECT COUNT(*) FROM settings"), 0);
}

TEST(SyncState, LastSyncStampForms) {
  TempStore store;
  using namespace std::chrono;
  const auto base = sys_days{year{2025} / 1 / 1};
  struct Case {
    nanoseconds offset;
    const char* stamp;
  };
  // The fraction takes 0, 3, 6 or 9 digits, the shortest group that loses nothing. For example,
  // 123456700 ns is not a whole number of microseconds, so it needs all nine digits and keeps its
  // trailing zeros.
  const Case cases[] = {
      {nanoseconds{0}, "2025-01-01T00:00:00+00:00"},
      {milliseconds{500}, "2025-01-01T00:00:00.500+00:00"},
      {microseconds{123456}, "2025-01-01T00:00:00.123456+00:00"},
      {nanoseconds{123456700}, "2025-01-01T00:00:00.123456700+00:00"},
  };
  for (const auto& c : cases) {
    time_util::set_clock_for_testing([&] { return time_util::TimePoint(base + c.offset); });
    ASSERT_TRUE(stamp_last_sync_time_text().ok());
    EXPECT_EQ(*db_load_last_sync_time(), c.stamp);
  }
  // Drops the fixed clock, whose lambda refers to variables of this test and must not be called
  // after they are gone.
  time_util::set_clock_for_testing({});
}
