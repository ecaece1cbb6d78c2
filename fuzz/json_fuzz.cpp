// The JSON reader, with and without skipping a byte-order mark. Whatever it accepts
// must survive writing: the canonical text reads back to the same canonical text,
// and the pretty text to the same value.

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"

using namespace quellbrook;

namespace {

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "json round trip broken: %s\n", what);
    std::abort();
  }
}

void read_and_write(std::string_view bytes, bool skip_bom) {
  JsonValue value;
  try {
    value = parse_json(bytes, skip_bom);
  } catch (const Error&) {
    return;  // rejected input is the expected outcome for most bytes
  }
  const std::string canonical = to_canonical_json(value);
  check(to_canonical_json(parse_json(canonical, false)) == canonical, "canonical");
  // Pretty text indents every level, so it grows with the square of the nesting
  // depth; only the writer's own small documents are written that way.
  if (canonical.size() <= 4096) {
    check(to_canonical_json(parse_json(to_pretty_json(value), false)) == canonical, "pretty");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzing::input_bytes(data, size);
  read_and_write(bytes, true);
  read_and_write(bytes, false);
  return 0;
}
