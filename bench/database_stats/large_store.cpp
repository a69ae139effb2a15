/*
 * Makes large stores and restore bodies once, keeps them in a folder that outlasts the run, and
 * hands out copies or paths. A file that exists is reused without a look at its contents, so a
 * change to the seeding or the backup format shows only after the kept files are deleted. The
 * making runs in a forked child, which can return results only through files and its exit status.
 * Any failure aborts the process, so callers get no error to check.
 */
#include "database_stats/large_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/command.h"
#include "database/store.h"
#include "database_stats/seed_stats_db.h"
#include "server/backup_file.h"

namespace sealbook::bench {
namespace {

// Kept out of the build folder, which a clean build empties: $SEALBOOK_BENCH_DATA_DIR when it
// is set, else the system's temporary folder.
std::filesystem::path bench_folder() {
  if (const char* chosen = std::getenv("SEALBOOK_BENCH_DATA_DIR");
      chosen != nullptr && *chosen != '\0')
    return chosen;
  return std::filesystem::temp_directory_path() / "sealbook-bench-data";
}
// The default size has no suffix: 500,000 records give large-store.sqlite, 100,000 give
// large-store-100000.sqlite.
std::string count_name(int64_t records) {
  return records == kLargeStoreRecords ? std::string() : "-" + std::to_string(records);
}
std::filesystem::path template_path(int64_t records) {
  return bench_folder() / ("large-store" + count_name(records) + ".sqlite");
}
std::filesystem::path body_path(int64_t records) {
  return bench_folder() / ("large-restore-body" + count_name(records) + ".json");
}
std::filesystem::path backup_size_path(int64_t records) {
  return bench_folder() / ("large-restore-body" + count_name(records) + ".size");
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "large store: %s\n", why.c_str());
  std::abort();
}

// Runs `make` in a child process and waits for it; its memory goes with it.
void make_in_child(const std::function<bool()>& make) {
  // Output still buffered would be copied into the child by the fork, so it is written out first.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) give_up("fork failed");
  // _exit skips the exit handlers and static destructors copied from the parent. Objects local to
  // `make` are already destroyed by then, as it has returned.
  if (child == 0) _exit(make() ? 0 : 1);
  int status = 0;
  // A child that aborts in give_up ends by a signal, so WIFEXITED is false and the parent gives up
  // as well.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    give_up("making it failed");
  }
}

// Writes beside the target and renames at the end, so a run stopped midway leaves only the
// .partial file and the existence tests do not take it for a finished one. The inner block closes
// the stream before the rename.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  const auto partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  return !ec;
}

void ensure_template(int64_t records) {
  if (std::filesystem::exists(template_path(records))) return;
  std::filesystem::create_directories(bench_folder());
  std::fprintf(stderr, "making the %lld-record store once in %s\n", static_cast<long long>(records),
               bench_folder().c_str());
  make_in_child([records] {
    fixtures::TempStore store;
    if (!seed_store(records).ok()) return false;
    // The store is closed before its file is copied, so the copy does not race an open connection.
    reset_store_for_testing();
    const auto partial = template_path(records).string() + ".partial";
    std::error_code ec;
    std::filesystem::copy_file(store.database_path(), partial,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(partial, template_path(records), ec);
    return !ec;
  });
}

}  // namespace

void open_large_store_copy(fixtures::TempStore& store, int64_t records) {
  ensure_template(records);
  std::filesystem::create_directories(store.data_folder());
  std::error_code ec;
  std::filesystem::copy_file(template_path(records), store.database_path(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) give_up("copying it failed: " + ec.message());
  // Opened only after the copy is in place, so that init_database finds the seeded file instead of
  // starting a new one.
  if (auto opened = init_database(); !opened.ok()) give_up(opened.error().message());
}

std::string large_restore_body_path(uint64_t& backup_bytes, int64_t records) {
  if (!std::filesystem::exists(body_path(records)) ||
      !std::filesystem::exists(backup_size_path(records))) {
    // Made here in the parent, so the child's open_large_store_copy finds the template and does
    // not fork again.
    ensure_template(records);
    make_in_child([records] {
      fixtures::TempStore store(/*open_now=*/false);
      open_large_store_copy(store, records);
      // Every record of the store in the backup: its soft-deleted ones come back to life.
      store.exec("UPDATE fit_tests SET deleted_at = NULL");
      auto made = server::build_backup_json();
      if (!made.ok()) return false;
      // Taken before the next lines move the text away.
      const uint64_t size = made->json_string.size();
      Json args = Json::object();
      args["backupJson"] = std::move(made->json_string);
      args["merge"] = false;
      // The size file is written last and only if the body was; a missing one of the two makes
      // both again.
      return write_file(body_path(records), args.dump()) &&
             write_file(backup_size_path(records), std::to_string(size));
    });
  }
  // Read from the file even just after the making, because the child's variables are not visible
  // here.
  std::ifstream size(backup_size_path(records));
  size >> backup_bytes;
  return body_path(records).string();
}

}  // namespace sealbook::bench
