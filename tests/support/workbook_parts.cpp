/*
 * Reads one entry of a zip archive into memory with libzip, in blocks of up to 64 KiB.
 */
#include <zip.h>

#include <stdexcept>

#include "support/test_support.h"

namespace quellbrook::testing {

std::string zip_entry(const std::filesystem::path& file, const std::string& name) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!archive) throw std::runtime_error("cannot open " + file.string());
  std::string bytes;
  if (zip_file_t* entry = zip_fopen(archive, name.c_str(), 0)) {
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(entry, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    zip_fclose(entry);
  } else {
    // The archive is a plain pointer that no destructor releases, so it is closed before the
    // exception leaves.
    zip_close(archive);
    throw std::runtime_error("no entry " + name);
  }
  zip_close(archive);
  return bytes;
}

}  // namespace quellbrook::testing
