// A program that updates itself the way an install does: it renames a new file over its own
// path, then restarts through exec_program with the path it read at start. Run as
// `probe swap`; the new file prints "new program after". Should the old file run again
// instead, it prints "old program after".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/updater.h"

int main(int argc, char** argv) {
  const std::string self = sealbook::shell::executable_path();
  std::string stage = argc > 1 ? argv[1] : "";
  if (stage == "after") {
    std::puts("old program after");
    return 0;
  }
  if (stage != "swap") return 2;
  std::string staged = sealbook::shell::folder_of(self) + "/.probe-new";
  FILE* f = std::fopen(staged.c_str(), "w");
  if (f == nullptr) return 3;
  std::fputs("#!/bin/sh\necho \"new program $1\"\n", f);
  std::fclose(f);
  if (::chmod(staged.c_str(), 0755) != 0 || ::rename(staged.c_str(), self.c_str()) != 0) return 4;
  std::string failure = sealbook::shell::exec_program(self, {self, "after"});
  std::fprintf(stderr, "%s\n", failure.c_str());
  return 5;
}
