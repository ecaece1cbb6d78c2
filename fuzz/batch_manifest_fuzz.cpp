// Batch-manifest reading from a file holding the input.

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/batch/batch.h"

using namespace quellbrook;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratch_path("manifest.json");
  fuzzing::put_file(path, fuzzing::input_bytes(data, size));
  try {
    BatchManifest manifest = load_batch_manifest(path);
    // Slugging shares the try with loading, so an Error from either is an ordinary rejection; any
    // other exception escapes and ends the run.
    for (const auto& job : manifest.jobs) slug(job.name);
  } catch (const Error&) {
  }
  return 0;
}
