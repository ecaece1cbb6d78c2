// The decimal reader: parse and try_parse agree, and an accepted value reads back
// from its own text as the same value.

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "quellbrook/base/decimal.h"
#include "quellbrook/base/errors.h"

using namespace quellbrook;

namespace {

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "decimal check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::input_bytes(data, size);
  // try_parse answers bad syntax with nullopt and values beyond the limits with the
  // same error as parse.
  std::optional<Decimal> quick;
  std::string quick_error;
  try {
    quick = Decimal::try_parse(text);
  } catch (const Error& error) {
    quick_error = error_text(error);
  }
  std::optional<Decimal> value;
  std::string error_seen;
  try {
    value = Decimal::parse(text);
  } catch (const Error& error) {
    error_seen = error_text(error);
  }
  check(quick.has_value() == value.has_value(), "parse and try_parse disagree");
  check(quick_error.empty() || quick_error == error_seen, "try_parse fails differently");
  if (!value) return 0;
  check(quick->to_string() == value->to_string(), "parse and try_parse read differently");

  const std::string spelled = value->to_string();
  const Decimal again = Decimal::parse(spelled);
  check(again.to_string() == spelled, "text does not read back");
  if (!value->is_nan()) {
    check(again == *value, "value does not read back");
    check(value->compare(again) == 0, "order disagrees with equality");
    check(value->hash() == again.hash(), "equal values hash differently");
  }
  (void)(*value - again);
  return 0;
}
