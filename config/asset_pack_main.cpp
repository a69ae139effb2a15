// sealbook_asset_pack <interface folder> <output.cpp>: the build step that turns the interface's
// built files into the embedded asset table. Writes the output only when its text changes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config/asset_table.h"

namespace fs = std::filesystem;
using sealbook::assets::PlainFile;

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 a failure while packing.
  if (argc != 3) {
    std::cerr << "usage: sealbook_asset_pack <interface folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "sealbook_asset_pack: not a folder: " << root << "\n";
    return 1;
  }
  std::vector<PlainFile> files;
  // The error_code overloads end the loop on a failed step instead of throwing; ec is checked
  // after the loop, so a partial listing is never packed.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Tests the input stream, not bytes: inserting an empty file sets failbit on bytes only, so
    // empty files are still accepted.
    if (!in) {
      std::cerr << "sealbook_asset_pack: cannot read " << it->path() << "\n";
      return 1;
    }
    // With root "dist", the file dist/js/app.js gets the key "/js/app.js"; generic_string() gives
    // forward slashes on Windows too.
    files.push_back({"/" + fs::relative(it->path(), root).generic_string(), bytes.str()});
  }
  if (ec) {
    std::cerr << "sealbook_asset_pack: " << ec.message() << "\n";
    return 1;
  }
  // Directory order is unspecified. Sorting makes the same files give the same table, which the
  // comparison with the old output relies on.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::string error;
  auto packed = sealbook::assets::pack_assets(files, &error);
  if (!packed) {
    std::cerr << "sealbook_asset_pack: " << error << "\n";
    return 1;
  }
  std::string source = sealbook::assets::generated_source(*packed);
  {
    // The block closes the old file before it is reopened for truncation. A missing output fails
    // to open and falls through to the write.
    std::ifstream old(argv[2], std::ios::binary);
    std::ostringstream current;
    current << old.rdbuf();
    if (old && current.str() == source) return 0;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << source;
  if (!out) {
    std::cerr << "sealbook_asset_pack: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
