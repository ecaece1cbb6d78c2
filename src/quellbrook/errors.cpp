#include "quellbrook/errors.h"

namespace quellbrook {

std::string error_text(const Error& error) {
  return std::string(error.kind()) + ": " + error.what();
}

}  // namespace quellbrook
