// An engine program of another build, as the program meets one beside it after an install that
// replaced the engine but not yet the running program (or the other way round): it answers every
// request in a wire version the program does not speak. Like the engines of the builds before
// `--version`, it cannot tell its version.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--serve") != 0) return 2;
  // An 'A' frame: type, the body's length (8, little-endian), and a wire version no build has.
  std::string frame(1, 'A');
  for (int i = 0; i < 8; ++i) frame += static_cast<char>(i == 0 ? 8 : 0);
  frame += std::string(8, '\x7f');
  char request[65536];
  for (;;) {
    const ssize_t n = ::read(3, request, sizeof request);
    if (n <= 0) return 0;
    if (::send(3, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
      return 0;
  }
}
