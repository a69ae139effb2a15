/*
 * Pins down the values the program is built with: the application's configuration, the reading of
 * the update key's text and the default window icon. The tests share no state. The key tests build
 * their input with key_file, which wraps a key line the way the parser expects it, so that each
 * bad input differs from a good one in a single respect.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/minisign_key.h"
#include "config/window_icon.h"
#include "util/crypto.h"

namespace sealbook::config {
namespace {

TEST(AppConfig, IdentityAndWindow) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Sealbook");
  EXPECT_EQ(c.version, "0.6.6");
  EXPECT_EQ(c.identifier, "com.corvane.sealbook");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Sealbook");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_EQ(c.package.package_name, "sealbook");
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

TEST(AppConfig, UpdaterEndpointUsesTheSecureServer) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.server_base_url.rfind("https://", 0), 0u);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // The expected address is built from server_base_url, so the test checks how target,
  // architecture and version are filled in, whatever the host.
  EXPECT_EQ(fill_update_endpoint(c.updater.endpoints[0], "linux", "x86_64", "0.6.6"),
            c.server_base_url + "/api/update/linux/x86_64/0.6.6");
}

// The key is base64 twice over: key_line is already encoded, and the comment line and key line
// together are encoded again.
std::string key_file(const std::string& key_line) {
  return crypto::base64_encode("untrusted comment: minisign public key 0123456789ABCDEF\n" +
                               key_line + "\n");
}

TEST(MinisignKey, ParsesAWellFormedKeyFile) {
  // After "Ed" come 8 bytes of key id and 32 of key. Each byte's value is its own position, so a
  // wrong offset shows: key_id ends with 7, ed25519 starts with 8 and ends with 39.
  std::string raw = "Ed";
  for (int i = 0; i < 40; ++i) raw += static_cast<char>(i);
  auto key = parse_minisign_public_key(key_file(crypto::base64_encode(raw)));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key_id[0], 0);
  EXPECT_EQ(key->key_id[7], 7);
  EXPECT_EQ(key->ed25519[0], 8);
  EXPECT_EQ(key->ed25519[31], 39);
}

TEST(MinisignKey, AnythingElseGivesNoKey) {
  std::string good = "Ed" + std::string(40, 'k');
  // The "comment: x" row carries a good key, so only its first line can be the reason for refusal.
  const std::string texts[] = {
      "",
      "not base64!",
      crypto::base64_encode("no newline"),
      crypto::base64_encode("comment: x\n" + crypto::base64_encode(good) + "\n"),
      key_file(crypto::base64_encode("Xy" + std::string(40, 'k'))),  // other algorithm
      key_file(crypto::base64_encode("Ed" + std::string(39, 'k'))),  // short
      key_file("%%%"),
  };
  for (const auto& t : texts) EXPECT_FALSE(parse_minisign_public_key(t)) << t;
  // The build's default key text is not a key file: with it, nothing verifies.
  EXPECT_FALSE(
      parse_minisign_public_key("Zq7Xv2Lw9Kp4Tn8Rb3Hm6Yc1Jd5Gs0Ue7Wa2Fi9Ox4Qk8Vl3Nz6Bt1Er5Cy0Mh7Pj2"
                                "Ag9Du4Ks8Iw3Lo6Tf1Xb5Rn0Gq7Ye2Hv9Sm4Zc8Ji3Wa6"
                                "Nu1Pk5Dt0Lx7Bf2Oe9Rg4Vy8Cq3Mw6Hs1Kn5Ti0Ea"));
}

TEST(WindowIcon, SixteenBySixteenWithTransparentCorners) {
  const IconPixels& px = default_window_icon();
  EXPECT_EQ(px.size(), 1024u);
  // A pixel takes four bytes with alpha last, so pixel 15 has its alpha at 15 * 4 + 3 = 63.
  for (int corner : {0, 15, 15 * 16, 16 * 16 - 1}) EXPECT_EQ(px[corner * 4 + 3], 0) << corner;
  EXPECT_EQ(px[(8 * 16 + 0) * 4 + 3], 255);  // the middle of the left edge is opaque
}

}  // namespace
}  // namespace sealbook::config
