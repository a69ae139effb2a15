/*
 * Packs small sets of files in memory and checks what comes out: plain bytes by key, stored
 * streams in the listing, script hashes, and the shell's mapping of request paths to assets. Most
 * cases go from pack_assets through view() to asset_get or resolve_asset; the last one reads the
 * table built into the program.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/asset_server.h"

namespace sealbook {
namespace {

using assets::PlainFile;

std::vector<PlainFile> sample_files() {
  return {
      {"/index.html", "<!doctype html><title>start</title>"},
      {"/assets/index-abc.js", "console.log('script');"},
      {"/assets/index-abc.css", "body{color:red}"},
      {"/sealbook.svg", "<svg/>"},
      {"/other.svg", "<svg><g/></svg>"},
  };
}

class AssetTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto p = assets::pack_assets(sample_files(), &error);
    ASSERT_TRUE(p) << error;
    // The view is taken from the member after the move, not from the local result, which is gone
    // when SetUp returns.
    packed = std::move(*p);
    table = packed.view();
  }
  assets::PackedAssets packed;
  assets::AssetTable table{};
};

TEST_F(AssetTableTest, GetGivesPlainBytesAndListGivesStoredStreams) {
  for (const auto& f : sample_files()) {
    auto got = assets::asset_get(table, f.key);
    ASSERT_TRUE(got) << f.key;
    EXPECT_EQ(*got, f.bytes);
  }
  auto listed = assets::asset_list(table);
  ASSERT_EQ(listed.size(), 5u);
  for (const auto& [key, stored] : listed) {
    // The listing must hand out the packed form, so each stored stream has to differ from the
    // plain bytes under the same key.
    EXPECT_NE(assets::asset_get(table, key), std::optional<std::string>(std::string(stored)))
        << key;
  }
  // Keys match by exact case, and a missing key gives nullopt, with no fallback at this level.
  EXPECT_FALSE(assets::asset_get(table, "/INDEX.HTML"));
  EXPECT_FALSE(assets::asset_get(table, "/missing"));
}

TEST_F(AssetTableTest, ResolverOrder) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // Escapes are decoded before the lookup: %2F becomes "/" and %73 becomes "s", so both paths find
  // their own files instead of falling back to the start page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index", "/index.html"},                          // ".html" fallback
      {"/settings", "/index.html"},                       // last fallback: the router's route
      {"/assets/index-abc.js/", "/assets/index-abc.js"},  // one trailing "/" dropped
      {"/assets%2Findex-abc.css", "/assets/index-abc.css"},
      {"/%73ealbook.svg", "/sealbook.svg"},
      {"/INDEX.HTML", "/index.html"},  // case matters: only the last fallback finds it
  };
  for (const auto& c : cases) {
    auto r = shell::resolve_asset(table, c.path);
    ASSERT_TRUE(r.found) << c.path;
    EXPECT_EQ(r.key, c.key) << c.path;
  }
  auto js = shell::resolve_asset(table, "/assets/index-abc.js");
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "console.log('script');");
}

TEST(AssetResolver, WithoutStartPageTheErrorNamesThePath) {
  std::string error;
  auto p = assets::pack_assets({{"/a.css", "x"}}, &error);
  ASSERT_TRUE(p) << error;
  auto table = p->view();
  // With no "/index.html" packed, the last fallback fails too. The body then carries the error
  // text, with the path's leading "/" dropped.
  auto r = shell::resolve_asset(table, "/missing/page");
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.body, "asset not found: missing/page");
  // "/" is turned into the start page's name before the lookup, so the error names index.html and
  // not an empty path.
  EXPECT_EQ(shell::resolve_asset(table, "/").body, "asset not found: index.html");
}

TEST(AssetResolver, PercentDecodingReplacesInvalidUtf8) {
  // %41 gives "A" and %2f gives "/", in lower-case hex too; "%zz" and the lone "%" at the end are
  // no escapes and stay as they are.
  EXPECT_EQ(shell::percent_decode("%41%2f%zz%"), "A/%zz%");
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The expected
  // literal is split because a "b" straight after \xBD would be read as another hex digit.
  EXPECT_EQ(shell::percent_decode("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(AssetResolver, ContentTypes) {
  struct Case {
    std::string_view key, type;
  };
  // The .bin case stands for an extension without a type of its own, which falls back to plain
  // bytes.
  const Case cases[] = {{"/index.html", "text/html; charset=utf-8"},
                        {"/a.mjs", "text/javascript; charset=utf-8"},
                        {"/a.css", "text/css; charset=utf-8"},
                        {"/a.svg", "image/svg+xml"},
                        {"/a.bin", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(shell::content_type_for(c.key), c.type) << c.key;
}

TEST(AssetTable, ManyKeysAllFindTheirSlot) {
  std::vector<PlainFile> files;
  // Sizes run from 0 to 299 bytes, so file 0 also checks that an empty file is found as an empty
  // string and not taken for absent.
  for (int i = 0; i < 300; ++i)
    files.push_back({"/f/" + std::to_string(i) + ".txt", std::string(i, 'x')});
  std::string error;
  auto p = assets::pack_assets(files, &error);
  ASSERT_TRUE(p) << error;
  auto table = p->view();
  for (const auto& f : files) EXPECT_EQ(assets::asset_get(table, f.key), f.bytes) << f.key;
}

TEST(AssetTable, RefusesDuplicateAndEmptyKeys) {
  std::string error;
  EXPECT_FALSE(assets::pack_assets({{"/a", "1"}, {"/a", "2"}}, &error));
  EXPECT_EQ(error, "duplicate asset key /a");
  // The second refusal is of an empty list of files, not of an empty key.
  EXPECT_FALSE(assets::pack_assets({}, &error));
}

TEST(AssetTable, CorruptStreamCountsAsAbsent) {
  static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0x00};
  std::string error;
  auto p = assets::pack_assets({{"/a", "text"}}, &error);
  ASSERT_TRUE(p);
  // The length is passed because the data ends in a zero byte. The test relies on the only asset
  // lying in slot 0, and takes the view after the overwrite.
  p->slot_stored[0] = std::string(reinterpret_cast<const char*>(garbage), sizeof garbage);
  EXPECT_FALSE(assets::asset_get(p->view(), "/a"));
}

TEST(ScriptHash, FormAndSensitivity) {
  std::string h = assets::script_hash("console.log(1)");
  // 8 characters for 'sha256- with its opening quote, 44 for 32 bytes in base64 and 1 for the
  // closing quote make 53.
  EXPECT_EQ(h.size(), 53u);
  EXPECT_EQ(h.substr(0, 8), "'sha256-");
  EXPECT_EQ(h.back(), '\'');
  EXPECT_NE(h, assets::script_hash("console.log(2)"));
  // SHA-256 of the empty string, base64.
  EXPECT_EQ(assets::script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  std::string error;
  auto p = assets::pack_assets(sample_files(), &error);
  ASSERT_TRUE(p);
  auto table = p->view();
  auto hashes = assets::asset_hashes(table, "/index.html");
  // The sample page has no script in it, yet one hash is expected: that of the .js file packed
  // beside it.
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0], assets::script_hash("console.log('script');"));
}

TEST(EmbeddedAssets, StartPageIsThere) {
  auto page = shell::resolve_asset(assets::embedded_assets(), "/");
  ASSERT_TRUE(page.found);
  EXPECT_EQ(page.key, "/index.html");
  // The tag is searched for without its ">" so that attributes such as a language do not matter.
  EXPECT_NE(page.body.find("<html"), std::string::npos);
}

}  // namespace
}  // namespace sealbook
