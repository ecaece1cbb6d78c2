// Deflate through ISA-L, whose level 1 compresses several times faster than zlib.
#include <isa-l.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/report/xlsx_deflate.h"

namespace quellbrook::xlsx {

// The stream points into level_buffer, ISA-L's working memory for level 1, so both live together
// here. last is kept because produce judges "done" differently for the final piece.
struct Deflater::State {
  isal_zstream stream{};
  std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
  bool last = false;
};

Deflater::Deflater() : state_(std::make_unique<State>()) {}

// Defined here and not in the header because unique_ptr needs the complete State to delete it.
Deflater::~Deflater() = default;

// isal_deflate_init puts the fields back to their defaults, so the level, its buffer and the raw
// format have to be set again after it for each stream.
void Deflater::begin() {
  isal_zstream& stream = state_->stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = state_->level_buffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(state_->level_buffer.size());
  stream.gzip_flag = IGZIP_DEFLATE;
  stream.flush = NO_FLUSH;
}

void Deflater::feed(std::string_view input, bool last) {
  isal_zstream& stream = state_->stream;
  // ISA-L takes a pointer to non-const bytes but only reads them, hence the cast.
  stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<std::uint32_t>(input.size());
  stream.end_of_stream = last ? 1 : 0;
  state_->last = last;
}

Deflater::Step Deflater::produce(std::uint8_t* output, std::size_t room, const std::string& part) {
  isal_zstream& stream = state_->stream;
  stream.next_out = output;
  stream.avail_out = static_cast<std::uint32_t>(room);
  int status = isal_deflate(&stream);
  Step step;
  step.produced = room - stream.avail_out;
  if (status != COMP_OK) {
    throw InvalidValueError("Cannot compress workbook part " + part + " (code " +
                            std::to_string(status) + ")");
  }
  // The final piece is done once the end of the stream is written out. Any other piece is done
  // when its input is used up and room is left over; a full output may mean that more is waiting.
  step.done = state_->last ? stream.internal_state.state == ZSTATE_END
                           : stream.avail_in == 0 && stream.avail_out > 0;
  return step;
}

std::uint32_t crc32(std::uint32_t crc, std::string_view bytes) {
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

DeflateLibrary deflate_library() {
  // ISA-L tells its version to the build only.
  return {"ISA-L", std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) +
                       "." + std::to_string(ISAL_PATCH_VERSION)};
}

}  // namespace quellbrook::xlsx
