// The command layer on any argument object: every command that stays inside the store and the
// files it is handed (no file writing, folder watching or network), through the real dispatcher,
// against a store in a temporary folder that is put back to three records before each input.
// Input: one byte picks the command, the rest is the argument text (JSON, or raw bytes when it
// is not JSON). "@FILES@" in the text names a folder holding report.pdf and report.csv.
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/dispatch.h"
#include "app/fake_app.h"
#include "database/store.h"
#include "fixtures/portacount_csv.h"
#include "fixtures/records.h"
#include "fixtures/report_pdf.h"
#include "fixtures/temp_store.h"
#include "fuzz_support.h"

using namespace sealbook;

namespace {

using enum CommandId;
const std::vector<CommandId> kCommands = {
    get_records,       get_record,         delete_record,     get_all_records,
    delete_records,    clear_database,     get_statistics,    get_record_count,
    get_analytics,     load_settings,      save_setting,      get_setting,
    reset_settings,    process_pdf,        process_pdf_batch, get_pdf_page_count,
    get_pdf_page_size, render_pdf_page,    get_watch_status,  preview_csv,
    import_csv,        get_sync_status,    set_sync_enabled,  create_local_backup,
    restore_backup,
};

struct World {
  fixtures::TempStore store;
  test_support::FakeApp app;
  std::string files = fuzz::work_folder().string();
};

World* world = nullptr;

// Puts the store back only when the last command changed it: most inputs only read.
void reset_store() {
  static int64_t clean_changes = -1;
  auto done = with_store_lock([](sqlite3* db) -> Result<void> {
    if (sqlite3_total_changes64(db) == clean_changes) return ok_result();
    // Speed over durability: the store is thrown away.
    if (sqlite3_exec(db,
                     "PRAGMA synchronous=OFF; DELETE FROM fit_tests; DELETE FROM settings;"
                     " DELETE FROM sync_state; DELETE FROM sqlite_sequence;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      return AppError::database(DbError::other(sqlite3_errmsg(db)));
    }
    for (int n = 1; n <= 3; ++n) {
      auto id = insert_record(db, fixtures::sample_record(n));
      if (!id.ok()) return std::move(id).error();
    }
    clean_changes = sqlite3_total_changes64(db);
    return ok_result();
  });
  if (!done.ok()) fuzz::property_failed("store reset");
}

std::string with_files(std::string text) {
  static constexpr std::string_view kMark = "@FILES@";
  for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
    text.replace(at, kMark.size(), world->files);
    at += world->files.size();
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::pin_pdfium();
  world = new World();  // lives for the process, as the program's own state does
  std::string error;
  if (!fixtures::write_fixture(fixtures::Fixture::TextLayer, world->files + "/report.pdf", &error)) {
    fuzz::property_failed(error.c_str());
  }
  fuzz::write_file(world->files + "/report.csv", fixtures::portacount_csv(3));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const CommandId id = kCommands[data[0] % kCommands.size()];
  std::string text = with_files(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  Payload payload = parsed.is_discarded() ? Payload(RawBytes{std::move(text)}) : Payload(std::move(parsed));

  reset_store();
  std::promise<std::string> answered;
  auto answer = answered.get_future();
  CommandCall call{std::string(command_name(id)), std::move(payload),
                   [&answered](const Answer& a) { answered.set_value(a.encode()); }};
  if (!dispatch_command(std::move(call), world->app)) fuzz::property_failed("command not taken");
  if (answer.get().empty()) fuzz::property_failed("an empty answer");
  return 0;
}
