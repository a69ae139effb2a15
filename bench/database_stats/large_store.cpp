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

// Kept out of the build folder, which a clean build empties: $SEALBOOK_BENCH_DATA when it is
// set, else the system's temporary folder.
std::filesystem::path bench_folder() {
  const char* named = std::getenv("SEALBOOK_BENCH_DATA");
  if (named != nullptr && *named != '\0') return named;
  return std::filesystem::temp_directory_path() / "sealbook-bench";
}
std::filesystem::path template_path() {
  return bench_folder() / "large-store.sqlite";
}
std::filesystem::path body_path() {
  return bench_folder() / "large-restore-body.json";
}
std::filesystem::path backup_size_path() {
  return bench_folder() / "large-restore-body.size";
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "large store: %s\n", why.c_str());
  std::abort();
}

// Runs `make` in a child process and waits for it; its memory goes with it.
void make_in_child(const std::function<bool()>& make) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) give_up("fork failed");
  if (child == 0) _exit(make() ? 0 : 1);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    give_up("making it failed");
  }
}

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

void ensure_template() {
  if (std::filesystem::exists(template_path())) return;
  std::filesystem::create_directories(bench_folder());
  std::fprintf(stderr, "making the %lld-record store once in %s\n",
               static_cast<long long>(kLargeStoreRecords), bench_folder().c_str());
  make_in_child([] {
    fixtures::TempStore store;
    if (!seed_store(kLargeStoreRecords).ok()) return false;
    reset_store_for_testing();
    const auto partial = template_path().string() + ".partial";
    std::error_code ec;
    std::filesystem::copy_file(store.database_path(), partial,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(partial, template_path(), ec);
    return !ec;
  });
}

}  // namespace

void open_large_store_copy(fixtures::TempStore& store) {
  ensure_template();
  std::filesystem::create_directories(store.data_folder());
  std::error_code ec;
  std::filesystem::copy_file(template_path(), store.database_path(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) give_up("copying it failed: " + ec.message());
  if (auto opened = init_database(); !opened.ok()) give_up(opened.error().message());
}

std::string large_restore_body_path(uint64_t& backup_bytes) {
  if (!std::filesystem::exists(body_path()) || !std::filesystem::exists(backup_size_path())) {
    ensure_template();
    make_in_child([] {
      fixtures::TempStore store(/*open_now=*/false);
      open_large_store_copy(store);
      // Every record of the store in the backup: its soft-deleted ones come back to life.
      store.exec("UPDATE fit_tests SET deleted_at = NULL");
      auto made = server::build_backup_json();
      if (!made.ok()) return false;
      const uint64_t size = made->json_string.size();
      Json args = Json::object();
      args["backupJson"] = std::move(made->json_string);
      args["merge"] = false;
      return write_file(body_path(), args.dump()) &&
             write_file(backup_size_path(), std::to_string(size));
    });
  }
  std::ifstream size(backup_size_path());
  size >> backup_bytes;
  return body_path().string();
}

}  // namespace sealbook::bench
