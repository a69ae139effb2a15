// The desktop program: program start owns the main thread until the window closes.
#include "shell/program_start.h"

int main(int argc, char** argv) {
  return sealbook::shell::run(argc, argv);
}
