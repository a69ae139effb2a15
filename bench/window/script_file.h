// Reads a script file for the window programs of this bench (header only: the bare window links
// nothing of the program). False when the file cannot be read.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline bool read_script_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return static_cast<bool>(in);
}
