// The delimited-text reader on a file holding the input; the first byte picks .csv
// or .tsv. load_rows and load_table must agree, in rows or in the error.

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/reading/loader.h"

using namespace quellbrook;

namespace {

void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "delimited reader: %s\n", what);
    std::abort();
  }
}

// Order counts: rows are paired by index, and both the row number and the values must match.
bool same_rows(const std::vector<DataRow>& a, const std::vector<DataRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].row_number != b[i].row_number || a[i].values != b[i].values) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto csv = fuzzing::scratch_path("input.csv");
  static const auto tsv = fuzzing::scratch_path("input.tsv");
  // The lowest bit decides: 0x41 is odd and picks the .tsv path, 0x42 the .csv one.
  const auto& path = (data[0] & 1) ? tsv : csv;
  fuzzing::put_file(path, fuzzing::input_bytes(data + 1, size - 1));

  try {
    // The result is dropped; only a crash or an exception other than Error matters here.
    inspect_file(path);
  } catch (const Error&) {
  }
  std::optional<std::vector<DataRow>> rows;
  std::string rows_error;
  try {
    rows = load_rows(path);
  } catch (const Error& error) {
    rows_error = error_text(error);
  }
  try {
    DataTable table = load_table(path);
    // Has to precede the next line, which dereferences rows; check aborts when rows is empty.
    check(rows.has_value(), "load_table accepts what load_rows rejects");
    check(same_rows(table.rows(), *rows), "load_table and load_rows read different rows");
  } catch (const Error& error) {
    // A failed check in the try block aborts instead of throwing, so this handler sees only errors
    // from load_table itself.
    check(!rows.has_value(), "load_table rejects what load_rows accepts");
    check(error_text(error) == rows_error, "load_table and load_rows fail differently");
  }
  return 0;
}
