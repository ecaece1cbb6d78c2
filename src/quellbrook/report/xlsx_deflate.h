#pragma once
// The raw deflate streams and CRC-32 sums of the workbook's zip entries, from one of
// two libraries chosen when the program is built (QUELLBROOK_DEFLATE): ISA-L, the
// fast default, or zlib, which every system has. Both give valid streams of the same
// parts; the compressed bytes differ between them. Not part of the engine's
// interface.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quellbrook::xlsx {

// One raw deflate stream after another (no zlib or gzip wrapper), reusing its state.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Begins a new stream.
  void begin();

  // Takes `input` as the stream's next bytes; `last` ends the stream after them.
  // The bytes must stay in place until `produce` says it is done with them.
  void feed(std::string_view input, bool last);

  struct Step {
    std::size_t produced = 0;  // bytes written to the output
    bool done = false;         // all input taken (and, when last, the stream ended)
  };
  // Compresses what was fed into output[0, room); call again with fresh room until
  // done. Throws InvalidValueError naming `part` when the library fails.
  Step produce(std::uint8_t* output, std::size_t room, const std::string& part);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The CRC-32 of a zip entry, continued over `bytes` (at most 1 GiB at a time).
std::uint32_t crc32(std::uint32_t crc, std::string_view bytes);

// The library's name and version, as the version command prints them.
struct DeflateLibrary {
  std::string name;
  std::string version;
};
DeflateLibrary deflate_library();

}  // namespace quellbrook::xlsx
