#pragma once
// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quellbrook::fuzzing {

// The fuzz input as bytes.
inline std::string_view input_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A file path private to this process, ending in `name` (its extension picks the
// reader), in a folder made on first use and removed when the process ends.
std::filesystem::path scratch_path(const std::string& name);

// Writes `bytes` to `path`, replacing it; aborts when that fails, since a target that
// cannot hand its input to the reader tests nothing.
void put_file(const std::filesystem::path& path, std::string_view bytes);

// A file of the fuzz data folder (templates the targets build their inputs from).
std::string data_file(const std::string& name);

}  // namespace quellbrook::fuzzing
