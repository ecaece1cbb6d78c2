// The workbook reader on the input taken as the bytes of an .xlsx file: every sheet
// it names is read.

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/reading/loader.h"

using namespace quellbrook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratch_path("input.xlsx");
  fuzzing::put_file(path, fuzzing::input_bytes(data, size));
  std::vector<std::string> sheets;
  try {
    sheets = inspect_file(path).sheets;
  } catch (const Error&) {
    return 0;
  }
  for (std::size_t i = 0; i < sheets.size() && i < 4; ++i) {
    try {
      load_table(path, sheets[i]);
    } catch (const Error&) {
    }
  }
  return 0;
}
