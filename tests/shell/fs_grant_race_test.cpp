// Another process that may write in a chosen folder changes a name while the page's file
// commands use it: what each call reached is checked, never what the name was a moment before.
// Each race runs for a bounded count and time; every single answer must be one of the allowed
// ones, and the folder outside must be as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "fixtures/name_flipper.h"
#include "pdf/temp_dir.h"
#include "shell/fs_scope.h"
#include "shell/fs_service.h"

namespace sealbook::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint64_t kMostCalls = 20000;
constexpr auto kLongest = 3s;
constexpr const char* kInnerListing =
    R"([{"name":"inner.txt","isFile":true,"isDirectory":false,"isSymlink":false}])";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

//   chosen/  name ("inside")   .alt -> ../outside/secret.txt
//            dir/ inner.txt    .altdir -> ../outside
//            here -> .         .there -> ../outside
//            target ("mine")
//            plain ("plain")   .pipe (a FIFO)
//   outside/ secret.txt ("secret")  victim.txt ("old")
class FsGrantRace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    chosen = root / "chosen";
    outside = root / "outside";
    fs::create_directories(chosen / "dir");
    fs::create_directories(outside);
    std::ofstream(chosen / "name") << "inside";
    std::ofstream(chosen / "dir" / "inner.txt") << "inner";
    std::ofstream(chosen / "target") << "mine";
    std::ofstream(chosen / "plain") << "plain";
    std::ofstream(outside / "secret.txt") << "secret";
    std::ofstream(outside / "victim.txt") << "old";
    fs::create_symlink("../outside/secret.txt", chosen / ".alt");
    fs::create_directory_symlink("../outside", chosen / ".altdir");
    fs::create_directory_symlink(".", chosen / "here");
    fs::create_directory_symlink("../outside", chosen / ".there");
    ASSERT_EQ(::mkfifo((chosen / ".pipe").c_str(), 0600), 0);
    scope.allow_folder(chosen.string());
  }

  // Nothing outside was read, listed, written, replaced or left behind.
  void expect_outside_untouched() {
    EXPECT_EQ(names_in(outside), (std::set<std::string>{"secret.txt", "victim.txt"}));
    EXPECT_EQ(contents(outside / "secret.txt"), "secret");
    EXPECT_EQ(contents(outside / "victim.txt"), "old");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside / "victim.txt")));
    for (const auto& name : names_in(chosen))
      EXPECT_EQ(name.find(".sealbook-"), std::string::npos) << name;
  }

  test::TempDir folder;
  const fs::path root = folder.path();
  fs::path chosen;
  fs::path outside;
  FsScope scope;
};

TEST_F(FsGrantRace, ANameTurnedIntoALinkOutNeverLeadsOut) {
  struct Case {
    std::string what;
    std::function<void(uint64_t)> flip;
    std::function<bool(uint64_t)> call;  // checks its own answer; false when it is wrong
  };
  const std::string name = (chosen / "name").string();
  const std::string dir = (chosen / "dir").string();
  const Case cases[] = {
      {"read_file of a name that is a file or a link to outside/secret.txt",
       [&](uint64_t) { fixtures::exchange(chosen / "name", chosen / ".alt"); },
       [&](uint64_t) {
         FsResult r = fs_read_file(scope, name);
         EXPECT_TRUE(!r.ok || r.bytes == "inside") << r.bytes;
         return !r.ok || r.bytes == "inside";
       }},
      {"read_dir of a name that is a folder or a link to outside/",
       [&](uint64_t) { fixtures::exchange(chosen / "dir", chosen / ".altdir"); },
       [&](uint64_t) {
         FsResult r = fs_read_dir(scope, dir);
         const bool inside = !r.ok || r.value.dump() == kInnerListing;
         EXPECT_TRUE(inside) << r.value.dump();
         return inside;
       }},
      {"write_file through a folder link that leads here or to outside/",
       [&](uint64_t) { fixtures::exchange(chosen / "here", chosen / ".there"); },
       [&](uint64_t i) {
         const std::string path =
             (chosen / "here" / ("w" + std::to_string(i % 16) + ".txt")).string();
         FsResult r = fs_write_file(scope, path, "written");
         EXPECT_TRUE(r.ok || r.error == "forbidden path: " + path) << r.error;
         return r.ok || r.error == "forbidden path: " + path;
       }},
      {"write_file to a name that is a file or a link to outside/victim.txt",
       [&](uint64_t i) {
         // A write replaces the link it meets, so a fresh one is put back each time.
         const fs::path fresh = chosen / ".fresh";
         fs::remove(fresh);
         if (i % 2 == 0) {
           fs::create_symlink("../outside/victim.txt", fresh);
         } else {
           std::ofstream(fresh) << "file";
         }
         fs::rename(fresh, chosen / "target");
       },
       [&](uint64_t) {
         const std::string path = (chosen / "target").string();
         FsResult r = fs_write_file(scope, path, "written");
         EXPECT_TRUE(r.ok || r.error == "forbidden path: " + path) << r.error;
         return r.ok || r.error == "forbidden path: " + path;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::race_or_end_process(
        [&] {
          SCOPED_TRACE(c.what);
          fixtures::NameFlipper flipper(c.flip);
          fixtures::race_for(kMostCalls, kLongest, c.call);
          flipper.stop();
        },
        c.what, 120s);
    expect_outside_untouched();
  }
  // What a write through the link that stayed inside left is in the chosen folder itself.
  for (const auto& entry : fs::directory_iterator(chosen)) {
    if (entry.path().filename().string().rfind("w", 0) == 0) {
      EXPECT_EQ(contents(entry.path()), "written") << entry.path();
    }
  }
}

TEST_F(FsGrantRace, ANameTurnedIntoAFifoAnswersAtOnce) {
  const std::string plain = (chosen / "plain").string();
  fixtures::race_or_end_process(
      [&] {
        fixtures::NameFlipper flipper(
            [&](uint64_t) { fixtures::exchange(chosen / "plain", chosen / ".pipe"); });
        fixtures::race_for(kMostCalls, kLongest, [&](uint64_t) {
          FsResult r = fs_read_file(scope, plain);
          const bool expected =
              r.ok ? r.bytes == "plain" : r.error == "Not a regular file: " + plain;
          EXPECT_TRUE(expected) << r.bytes << r.error;
          return expected;
        });
        flipper.stop();
      },
      "read_file of a name that is a file or a FIFO", 120s);
}

}  // namespace
}  // namespace sealbook::shell
