// The embedded web files: a read-only table from key ("/index.html") to the file's bytes as one
// Brotli stream, fixed at build time as a perfect-hash table (one hash and one key comparison per
// lookup). The build's packer makes it with pack_assets(); the program reads it with asset_get().
// Values only, never written after start: any thread may read it without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sealbook::assets {

struct AssetSlot {
  const char* key;  // nullptr: an empty slot
  const unsigned char* stored;
  size_t stored_size;
};

struct Displacement {
  uint32_t d0;
  uint32_t d1;
};

// A view of one table; the generated source defines the arrays it points at.
struct AssetTable {
  uint64_t seed;
  const Displacement* displacements;
  size_t bucket_count;
  const AssetSlot* slots;
  size_t slot_count;
  const char* const* script_hashes;  // global hashes, kind script
  size_t script_hash_count;
};

// The table the build made from the interface's files.
const AssetTable& embedded_assets();

// get: the file's plain bytes in a new buffer, or nullopt when the key is absent (or its stream
// does not decompress).
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

// list: every key with its stored (compressed) bytes, in table order.
std::vector<std::pair<std::string_view, std::string_view>> asset_list(const AssetTable& table);

// hashes: the global hashes, then those of the page (the pages carry no inline script: none).
std::vector<std::string> asset_hashes(const AssetTable& table, std::string_view page_key);

// "'sha256-" + base64 of the SHA-256 of the script's plain bytes + "'": 53 characters.
std::string script_hash(std::string_view plain);

// The table's hash of a key under a seed. Shared by the packer and the lookup.
uint64_t asset_hash(std::string_view key, uint64_t seed);

// A table built in memory (the packer writes it out as source; tests look keys up in it).
struct PackedAssets {
  uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::string> slot_keys;    // "" for an empty slot
  std::vector<std::string> slot_stored;  // Brotli streams
  std::vector<std::string> script_hashes;
  bool has_slot(size_t i) const { return !slot_keys[i].empty(); }
  // A view over this object's storage; valid while it lives and is not changed.
  AssetTable view();

 private:
  std::vector<AssetSlot> slot_views_;
  std::vector<const char*> hash_views_;
};

struct PlainFile {
  std::string key;  // "/" + relative path with "/" separators
  std::string bytes;
};

// Compresses every file (Brotli, best quality) and places the keys. Keys must be distinct and
// non-empty. Scripts (".js", ".mjs") get their hash in the global list.
std::optional<PackedAssets> pack_assets(const std::vector<PlainFile>& files, std::string* error);

// C++ source defining `embedded_assets()` for this table.
std::string generated_source(const PackedAssets& packed);

}  // namespace sealbook::assets
