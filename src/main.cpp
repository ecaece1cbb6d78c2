// The process entry point: hands the command line to the launcher.

#include <string>
#include <vector>

#include "quellbrook/launcher/portable.h"

#ifdef QUELLBROOK_HAVE_GUI
#include "quellbrook/gui/gui.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
#ifdef QUELLBROOK_HAVE_GUI
  return quellbrook::portable::main(arguments, quellbrook::gui_main,
                                    quellbrook::window_libraries());
#else
  return quellbrook::portable::main(arguments, nullptr);
#endif
}
