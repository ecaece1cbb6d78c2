// Deflate through zlib, for systems without ISA-L.
#include <zlib.h>

#include "quellbrook/base/errors.h"
#include "quellbrook/report/xlsx_deflate.h"

namespace quellbrook::xlsx {
namespace {

// Raw deflate, as zip entries hold it: a negative window size leaves out zlib's
// header and trailer.
constexpr int RAW_WINDOW_BITS = -15;
// The value zlib itself uses by default, on its scale of 1 to 9.
constexpr int MEMORY_LEVEL = 8;

}  // namespace

// started tells whether zlib holds memory for the stream, and ended whether the current stream has
// been closed.
struct Deflater::State {
  z_stream stream{};
  bool started = false;
  bool last = false;
  bool ended = false;
};

Deflater::Deflater() : state_(std::make_unique<State>()) {}

// deflateEnd frees what deflateInit2 allocated, so it runs only if begin has succeeded once.
Deflater::~Deflater() {
  if (state_->started) deflateEnd(&state_->stream);
}

// The first call allocates zlib's state; later calls reset it, which keeps the memory and the
// settings.
void Deflater::begin() {
  State& state = *state_;
  int status = state.started ? deflateReset(&state.stream)
                             : deflateInit2(&state.stream, Z_BEST_SPEED, Z_DEFLATED,
                                            RAW_WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    throw InvalidValueError("Cannot start compressing a workbook part (code " +
                            std::to_string(status) + ")");
  }
  state.started = true;
  state.ended = false;
}

void Deflater::feed(std::string_view input, bool last) {
  z_stream& stream = state_->stream;
  // zlib's next_in may be declared without const, though deflate only reads the bytes.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  state_->last = last;
}

Deflater::Step Deflater::produce(std::uint8_t* output, std::size_t room, const std::string& part) {
  State& state = *state_;
  z_stream& stream = state.stream;
  stream.next_out = output;
  stream.avail_out = static_cast<uInt>(room);
  // Once the stream has ended, a further call skips deflate and reports zero bytes and done.
  // Z_FINISH has to be repeated on every call until the end is reached.
  int status = state.ended ? Z_STREAM_END : deflate(&stream, state.last ? Z_FINISH : Z_NO_FLUSH);
  Step step;
  step.produced = room - stream.avail_out;
  // Z_BUF_ERROR only says that no progress was possible this time.
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
    throw InvalidValueError("Cannot compress workbook part " + part + " (code " +
                            std::to_string(status) + ")");
  }
  state.ended = status == Z_STREAM_END;
  // A full output may hide pending bytes, so a piece that is not the last counts as done only with
  // room left.
  step.done = state.last ? state.ended : stream.avail_in == 0 && stream.avail_out > 0;
  return step;
}

std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
  // The leading :: picks zlib's function; without it the name would mean this one.
  return static_cast<std::uint32_t>(
      ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

DeflateLibrary deflate_library() { return {"zlib", zlibVersion()}; }

}  // namespace quellbrook::xlsx
