// The updater's readers on any bytes: byte 0 picks the manifest reader (loopback http allowed
// or not), the .minisig reader with a check against a fixed key, or the version reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "shell/updater.h"
#include "util/crypto.h"

using namespace sealbook;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto manifest = shell::parse_update_manifest(text, (data[0] & 0x10) != 0);
      if (manifest.ok()) {
        if (!shell::parse_semver(manifest->version)) fuzz::property_failed("manifest version");
        if (manifest->url.rfind("https://", 0) != 0 && manifest->url.rfind("http://", 0) != 0)
          fuzz::property_failed("manifest url scheme");
      } else if (manifest.error().message().empty()) {
        fuzz::property_failed("empty manifest error");
      }
      break;
    }
    case 1: {
      auto signature = crypto::parse_minisign_signature(text);
      if (signature) {
        crypto::MinisignKey key{};
        key.key_id = signature->key_id;
        // A zero key never verifies anything a fuzzer can make.
        if (crypto::minisign_verify(key, *signature, text) == crypto::MinisignCheck::Valid)
          fuzz::property_failed("a signature verified against the zero key");
        (void)shell::verify_update_package(key, *signature, "0.6.7", text);
      }
      break;
    }
    default: {
      size_t cut = text.find('\n');
      auto a = shell::parse_semver(text.substr(0, cut));
      auto b = cut == std::string_view::npos ? a : shell::parse_semver(text.substr(cut + 1));
      if (a && b && shell::compare_semver(*a, *b) != -shell::compare_semver(*b, *a))
        fuzz::property_failed("version order not antisymmetric");
      if (a && shell::compare_semver(*a, *a) != 0) fuzz::property_failed("version not equal to itself");
      break;
    }
  }
  return 0;
}
