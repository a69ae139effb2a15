/*
 * Checks random UUIDs, SHA-256 in hex and Base64 against a pattern, known answers and round trips.
 */
#include "util/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace sealbook;

TEST(Crypto, UuidIsVersion4AndFresh) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto id = crypto::uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so 100 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Crypto, Sha256KnownVectors) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Base64RoundTripAndRefusals) {
  // Lengths 0 to 6 cover every padding case; the explicit length 2 keeps the NUL byte.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff", 2)}) {
    auto enc = crypto::base64_encode(s);
    auto dec = crypto::base64_decode(enc);
    ASSERT_TRUE(dec.has_value()) << enc;
    EXPECT_EQ(*dec, s);
  }
  EXPECT_EQ(crypto::base64_encode("foobar"), "Zm9vYmFy");
  // Refused in turn: a length that is no multiple of four, padding before the end, and a character
  // outside the alphabet.
  EXPECT_FALSE(crypto::base64_decode("Zm9").has_value());
  EXPECT_FALSE(crypto::base64_decode("Zm=v").has_value());
  EXPECT_FALSE(crypto::base64_decode("Zm9*").has_value());
}
