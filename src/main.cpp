// The process entry point: hands the command line to the launcher.

#include <string>
#include <vector>

#include "quellbrook/portable.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return quellbrook::portable::main(arguments, nullptr);
}
