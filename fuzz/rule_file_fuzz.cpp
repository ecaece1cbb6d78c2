// Rule-file reading from a file holding the input. An accepted rule set must write
// and read back to the same rule set.

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"
#include "quellbrook/rules/config.h"

using namespace quellbrook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratch_path("rules.json");
  fuzzing::put_file(path, fuzzing::input_bytes(data, size));
  Config config;
  try {
    config = load_config(path);
  } catch (const Error&) {
    return 0;
  }
  const std::string written = to_canonical_json(config_to_dict(config));
  const std::string again =
      to_canonical_json(config_to_dict(config_from_dict(config_to_dict(config))));
  if (written != again) {
    std::fprintf(stderr, "rule set does not read back:\n%s\n%s\n", written.c_str(), again.c_str());
    std::abort();
  }
  return 0;
}
