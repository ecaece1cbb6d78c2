#pragma once
// For the window's tests only (they link the widget toolkit): the one application
// object every window needs, made once per test program.

#include <QApplication>

namespace quellbrook::testing {

inline void ensure_application() {
  static int argc = 1;
  static char name[] = "quellbrook_test";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

}  // namespace quellbrook::testing
