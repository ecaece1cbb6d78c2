// Review-register reading from a file holding the input. An accepted register must
// save and read back to the same register, and a run must be reviewable against it.

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/review/register.h"

using namespace quellbrook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratch_path("monthly.register.json");
  static const auto saved = fuzzing::scratch_path("saved.register.json");
  fuzzing::put_file(path, fuzzing::input_bytes(data, size));
  Register register_file;
  try {
    register_file = load_register(path);
  } catch (const Error&) {
    return 0;
  }
  const std::string read = to_canonical_json(register_to_json(register_file));
  save_register(register_file, saved);
  const std::string again = to_canonical_json(register_to_json(load_register(saved)));
  if (read != again) {
    std::fprintf(stderr, "register does not read back:\n%s\n%s\n", read.c_str(), again.c_str());
    std::abort();
  }
  // The entries in force and the last run are looked at even for a result without rows.
  review_result(ComparisonResult{}, register_file, "2026-12-15");
  return 0;
}
