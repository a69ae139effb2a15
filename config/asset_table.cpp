#include "config/asset_table.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>

#include "util/crypto.h"

namespace sealbook::assets {

namespace {

uint64_t mix64(uint64_t x) {
  // splitmix64's finaliser: FNV alone leaves the low bits too regular for small tables.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

struct SlotParts {
  size_t bucket;
  uint64_t f1;
  uint64_t f2;
};

SlotParts slot_parts(uint64_t hash, size_t bucket_count, size_t slot_count) {
  SlotParts p;
  p.bucket = static_cast<size_t>(hash % bucket_count);
  p.f1 = (hash >> 32) % slot_count;
  p.f2 = slot_count > 1 ? ((hash & 0xffffffffULL) % (slot_count - 1)) + 1 : 0;
  return p;
}

size_t place(const SlotParts& p, Displacement d, size_t slot_count) {
  return static_cast<size_t>((p.f1 + static_cast<uint64_t>(d.d0) * p.f2 + d.d1) % slot_count);
}

std::optional<size_t> find_slot(const AssetTable& t, std::string_view key) {
  if (t.slot_count == 0 || t.bucket_count == 0) return std::nullopt;
  SlotParts p = slot_parts(asset_hash(key, t.seed), t.bucket_count, t.slot_count);
  size_t slot = place(p, t.displacements[p.bucket], t.slot_count);
  const AssetSlot& s = t.slots[slot];
  if (s.key == nullptr || key != std::string_view(s.key)) return std::nullopt;
  return slot;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  out.resize(std::max<size_t>(size, 64));
  size_t avail_in = size;
  const uint8_t* next_in = data;
  size_t written = 0;
  BrotliDecoderResult r;
  for (;;) {
    size_t avail_out = out.size() - written;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // A truncated stream, trailing garbage or a corrupt block all count as absent.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string brotli_compress(const std::string& plain) {
  size_t cap = BrotliEncoderMaxCompressedSize(plain.size());
  if (cap == 0) cap = plain.size() + 1024;
  std::string out(cap, '\0');
  size_t out_size = cap;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(out_size);
  return out;
}

bool is_script_key(std::string_view key) {
  auto ends = [&](std::string_view s) {
    return key.size() >= s.size() && key.substr(key.size() - s.size()) == s;
  };
  return ends(".js") || ends(".mjs");
}

// Places every key; false when two keys of one bucket cannot be separated under this seed.
bool try_place(const std::vector<uint64_t>& hashes, uint64_t seed, size_t bucket_count,
               size_t slot_count, std::vector<Displacement>& disp, std::vector<size_t>& slot_of) {
  (void)seed;
  std::vector<std::vector<size_t>> buckets(bucket_count);
  std::vector<SlotParts> parts(hashes.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    parts[i] = slot_parts(hashes[i], bucket_count, slot_count);
    buckets[parts[i].bucket].push_back(i);
  }
  std::vector<size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
  std::vector<bool> taken(slot_count, false);
  disp.assign(bucket_count, Displacement{0, 0});
  slot_of.assign(hashes.size(), 0);
  for (size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (uint32_t d0 = 0; d0 < slot_count && !placed; ++d0) {
      for (uint32_t d1 = 0; d1 < slot_count && !placed; ++d1) {
        std::vector<size_t> chosen;
        bool fits = true;
        for (size_t m : members) {
          size_t s = place(parts[m], Displacement{d0, d1}, slot_count);
          if (taken[s] || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
            fits = false;
            break;
          }
          chosen.push_back(s);
        }
        if (!fits) continue;
        for (size_t k = 0; k < members.size(); ++k) {
          taken[chosen[k]] = true;
          slot_of[members[k]] = chosen[k];
        }
        disp[b] = Displacement{d0, d1};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

uint64_t asset_hash(std::string_view key, uint64_t seed) {
  uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return mix64(h ^ (seed * 0x9e3779b97f4a7c15ULL));
}

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
  auto slot = find_slot(table, key);
  if (!slot) return std::nullopt;
  const AssetSlot& s = table.slots[*slot];
  return brotli_decompress(s.stored, s.stored_size);
}

std::vector<std::pair<std::string_view, std::string_view>> asset_list(const AssetTable& table) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (size_t i = 0; i < table.slot_count; ++i) {
    const AssetSlot& s = table.slots[i];
    if (s.key == nullptr) continue;
    out.emplace_back(s.key,
                     std::string_view(reinterpret_cast<const char*>(s.stored), s.stored_size));
  }
  return out;
}

std::vector<std::string> asset_hashes(const AssetTable& table, std::string_view /*page_key*/) {
  return std::vector<std::string>(table.script_hashes,
                                  table.script_hashes + table.script_hash_count);
}

std::string script_hash(std::string_view plain) {
  auto digest = crypto::sha256(plain);
  std::string raw(digest.begin(), digest.end());
  return "'sha256-" + crypto::base64_encode(raw) + "'";
}

AssetTable PackedAssets::view() {
  slot_views_.clear();
  for (size_t i = 0; i < slot_keys.size(); ++i) {
    if (!has_slot(i)) {
      slot_views_.push_back(AssetSlot{nullptr, nullptr, 0});
    } else {
      slot_views_.push_back(AssetSlot{slot_keys[i].c_str(),
                                      reinterpret_cast<const unsigned char*>(slot_stored[i].data()),
                                      slot_stored[i].size()});
    }
  }
  hash_views_.clear();
  for (const auto& h : script_hashes) hash_views_.push_back(h.c_str());
  return AssetTable{seed,
                    displacements.data(),
                    displacements.size(),
                    slot_views_.data(),
                    slot_views_.size(),
                    hash_views_.data(),
                    hash_views_.size()};
}

std::optional<PackedAssets> pack_assets(const std::vector<PlainFile>& files, std::string* error) {
  auto fail = [&](std::string text) -> std::optional<PackedAssets> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (files.empty()) return fail("no files to embed");
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].key.empty()) return fail("empty asset key");
    if (!seen.emplace(files[i].key, i).second) return fail("duplicate asset key " + files[i].key);
  }
  const size_t slot_count = files.size();
  const size_t bucket_count = (files.size() + 3) / 4;
  PackedAssets packed;
  std::vector<size_t> slot_of;
  bool placed = false;
  for (uint64_t seed = 1; seed < 100000 && !placed; ++seed) {
    std::vector<uint64_t> hashes;
    for (const auto& f : files) hashes.push_back(asset_hash(f.key, seed));
    if (try_place(hashes, seed, bucket_count, slot_count, packed.displacements, slot_of)) {
      packed.seed = seed;
      placed = true;
    }
  }
  if (!placed) return fail("no perfect hash found for the asset keys");
  packed.slot_keys.assign(slot_count, "");
  packed.slot_stored.assign(slot_count, "");
  for (size_t i = 0; i < files.size(); ++i) {
    std::string stored = brotli_compress(files[i].bytes);
    if (stored.empty()) return fail("cannot compress " + files[i].key);
    packed.slot_keys[slot_of[i]] = files[i].key;
    packed.slot_stored[slot_of[i]] = std::move(stored);
  }
  std::vector<const PlainFile*> scripts;
  for (const auto& f : files) {
    if (is_script_key(f.key)) scripts.push_back(&f);
  }
  std::sort(scripts.begin(), scripts.end(), [](auto* a, auto* b) { return a->key < b->key; });
  for (const auto* f : scripts) packed.script_hashes.push_back(script_hash(f->bytes));
  return packed;
}

namespace {

std::string c_string_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string generated_source(const PackedAssets& packed) {
  std::string out;
  out += "// Generated by sealbook_asset_pack from the interface's built files. Do not edit.\n";
  out += "#include \"config/asset_table.h\"\n\nnamespace sealbook::assets {\nnamespace {\n\n";
  for (size_t i = 0; i < packed.slot_keys.size(); ++i) {
    if (!packed.has_slot(i)) continue;
    const std::string& bytes = packed.slot_stored[i];
    out += "const unsigned char kStored" + std::to_string(i) + "[] = {";
    for (size_t k = 0; k < bytes.size(); ++k) {
      if (k % 24 == 0) out += "\n";
      out += std::to_string(static_cast<unsigned char>(bytes[k]));
      out += ',';
    }
    out += "\n};\n";
  }
  out += "\nconst AssetSlot kSlots[] = {\n";
  for (size_t i = 0; i < packed.slot_keys.size(); ++i) {
    if (!packed.has_slot(i)) {
      out += "    {nullptr, nullptr, 0},\n";
    } else {
      std::string n = std::to_string(i);
      out += "    {" + c_string_literal(packed.slot_keys[i]) + ", kStored" + n +
             ", sizeof kStored" + n + "},\n";
    }
  }
  out += "};\n\nconst Displacement kDisplacements[] = {\n";
  for (const auto& d : packed.displacements) {
    out += "    {" + std::to_string(d.d0) + "u, " + std::to_string(d.d1) + "u},\n";
  }
  out += "};\n\nconst char* const kScriptHashes[] = {\n";
  for (const auto& h : packed.script_hashes) out += "    " + c_string_literal(h) + ",\n";
  if (packed.script_hashes.empty()) out += "    nullptr,\n";
  out += "};\n\nconst AssetTable kTable = {" + std::to_string(packed.seed) +
         "ull, kDisplacements, " + std::to_string(packed.displacements.size()) + ", kSlots, " +
         std::to_string(packed.slot_keys.size()) + ", kScriptHashes, " +
         std::to_string(packed.script_hashes.size()) + "};\n\n";
  out +=
      "}  // namespace\n\nconst AssetTable& embedded_assets() { return kTable; }\n\n}  // "
      "namespace sealbook::assets\n";
  return out;
}

}  // namespace sealbook::assets
