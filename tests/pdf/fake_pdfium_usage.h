// How the scripted PDFium (fake_pdfium.cpp) has been used in this process: its FAKE_usage
// counts, read through a load of its own. Any thread.
#pragma once

#include <dlfcn.h>

namespace sealbook::test {

struct FakeUsage {
  int inits = 0;
  int destroys = 0;
  int destroys_with_open_documents = 0;
  int overlaps = 0;  // calls begun while another was still inside the library
  bool operator==(const FakeUsage&) const = default;
};

// All zero when the library cannot be loaded.
inline FakeUsage fake_usage() {
  // This load keeps the file, and so its counts, for the rest of the process.
  static void* const file = dlopen(SEALBOOK_TEST_FAKE_PDFIUM, RTLD_NOW | RTLD_LOCAL);
  using Read = void (*)(int*, int*, int*, int*);
  auto read = file ? reinterpret_cast<Read>(dlsym(file, "FAKE_usage")) : nullptr;
  FakeUsage u;
  if (read != nullptr) read(&u.inits, &u.destroys, &u.destroys_with_open_documents, &u.overlaps);
  return u;
}

inline FakeUsage fake_usage_since(const FakeUsage& before) {
  FakeUsage now = fake_usage();
  return {now.inits - before.inits, now.destroys - before.destroys,
          now.destroys_with_open_documents - before.destroys_with_open_documents,
          now.overlaps - before.overlaps};
}

}  // namespace sealbook::test
