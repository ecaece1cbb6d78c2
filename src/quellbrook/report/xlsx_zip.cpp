/*
 * Builds a zip archive in one forward pass, with no step back to patch a header. Opening a
 * ZipStream records the entry and emits its local header, each write is checksummed and deflated
 * into the ZipWriter's buffer, and close fills in the record and emits the data descriptor. The
 * directory is then built from those records. Streams share the writer's deflater, buffer and
 * offset, so one entry must be closed before the next is opened, and the last before finish.
 */
#include "quellbrook/report/xlsx_zip.h"

#include <limits>

#include "quellbrook/base/errors.h"

namespace quellbrook::xlsx {
namespace {

constexpr std::size_t OUTPUT_SIZE = 1 << 18;
// Entries stay below the sizes that would need the format's 64-bit extension, which
// not every spreadsheet program reads.
constexpr std::uint64_t ZIP_LIMIT = std::numeric_limits<std::uint32_t>::max();

constexpr std::uint16_t VERSION = 20;
constexpr std::uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr std::uint16_t METHOD_DEFLATE = 8;
constexpr std::uint16_t DOS_TIME = 0;       // 00:00:00
constexpr std::uint16_t DOS_DATE = 0x0021;  // 1980-01-01: the workbook carries its own dates

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

// Little-endian, low 32 bits only: 0x04034b50 goes out as 50 4B 03 04. Sizes and offsets must be
// checked against ZIP_LIMIT beforehand, as higher bits are dropped silently.
void put32(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

[[noreturn]] void too_large(const std::string& name) {
  throw InvalidValueError("Workbook part too large for the file format: " + name);
}

}  // namespace

ZipWriter::ZipWriter(ByteSink sink) : sink_(std::move(sink)) { output_.reserve(OUTPUT_SIZE); }

ZipWriter::~ZipWriter() = default;

// Small pieces gather in the buffer; one of OUTPUT_SIZE or more goes straight to the sink, after
// the flush that keeps the bytes in order. offset_ counts buffered bytes too, so it is the
// position in the archive, not the amount the sink has received.
void ZipWriter::emit(std::string_view bytes) {
  if (output_.size() + bytes.size() > OUTPUT_SIZE) flush_output();
  if (bytes.size() >= OUTPUT_SIZE) {
    sink_(bytes);
  } else {
    output_.insert(output_.end(), bytes.begin(), bytes.end());
  }
  offset_ += bytes.size();
}

void ZipWriter::flush_output() {
  if (output_.empty()) return;
  sink_(std::string_view(reinterpret_cast<const char*>(output_.data()), output_.size()));
  output_.clear();
}

void ZipWriter::add(const std::string& name, std::string_view bytes) {
  ZipStream entry(*this, name);
  entry.write(bytes);
  entry.close();
}

void ZipWriter::finish() {
  // Taken before the directory is emitted, because emit moves offset_ on.
  const std::uint64_t directory_start = offset_;
  std::string directory;
  for (const Entry& entry : entries_) {
    put32(directory, 0x02014b50);
    put16(directory, VERSION);  // made by
    put16(directory, VERSION);  // needed to extract
    put16(directory, FLAG_DATA_DESCRIPTOR);
    put16(directory, METHOD_DEFLATE);
    put16(directory, DOS_TIME);
    put16(directory, DOS_DATE);
    put32(directory, entry.crc);
    put32(directory, entry.compressed);
    put32(directory, entry.size);
    put16(directory, static_cast<std::uint16_t>(entry.name.size()));
    put16(directory, 0);  // extra field
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, entry.offset);
    directory += entry.name;
  }
  if (directory_start + directory.size() > ZIP_LIMIT) too_large("central directory");
  emit(directory);
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);  // this disk
  put16(end, 0);  // disk of the directory
  put16(end, static_cast<std::uint16_t>(entries_.size()));
  put16(end, static_cast<std::uint16_t>(entries_.size()));
  put32(end, directory.size());
  put32(end, directory_start);
  put16(end, 0);  // comment
  emit(end);
  flush_output();
}

ZipStream::ZipStream(ZipWriter& zip, std::string name) : zip_(zip), name_(std::move(name)) {
  if (zip_.offset_ > ZIP_LIMIT) too_large(name_);
  // The offset must be recorded before the header is emitted, since the directory points at the
  // header's first byte.
  zip_.entries_.push_back({name_, 0, 0, 0, zip_.offset_});
  std::string header;
  put32(header, 0x04034b50);
  put16(header, VERSION);
  put16(header, FLAG_DATA_DESCRIPTOR);
  put16(header, METHOD_DEFLATE);
  put16(header, DOS_TIME);
  put16(header, DOS_DATE);
  put32(header, 0);  // CRC, sizes: in the data descriptor
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<std::uint16_t>(name_.size()));
  put16(header, 0);
  header += name_;
  zip_.emit(header);

  zip_.deflater_.begin();
}

ZipStream::~ZipStream() = default;

void ZipStream::write(std::string_view bytes) {
  // The stream takes at most 4 GiB per call.
  constexpr std::size_t PIECE = std::size_t{1} << 30;
  // A 2.5 GiB input makes two calls of 1 GiB, and the remaining 0.5 GiB falls through to the code
  // below.
  while (bytes.size() > PIECE) {
    write(bytes.substr(0, PIECE));
    bytes.remove_prefix(PIECE);
  }
  crc_ = crc32(crc_, bytes);
  size_ += bytes.size();
  if (size_ >= ZIP_LIMIT) too_large(name_);
  deflate(bytes, false);
}

void ZipStream::deflate(std::string_view bytes, bool last) {
  std::vector<std::uint8_t>& output = zip_.output_;
  zip_.deflater_.feed(bytes, last);
  for (;;) {
    // Leaves the deflater at least one free byte. It writes directly into the buffer's tail, which
    // is then trimmed to what was produced; as this bypasses emit, offset_ is advanced here.
    if (output.size() == OUTPUT_SIZE) zip_.flush_output();
    std::size_t used = output.size();
    output.resize(OUTPUT_SIZE);
    Deflater::Step step = zip_.deflater_.produce(output.data() + used, OUTPUT_SIZE - used, name_);
    output.resize(used + step.produced);
    compressed_ += step.produced;
    zip_.offset_ += step.produced;
    if (step.done) break;
  }
  if (compressed_ >= ZIP_LIMIT) too_large(name_);
}

void ZipStream::close() {
  if (closed_) return;
  // Set before the last deflate, so a close that throws is not run again by a second call.
  closed_ = true;
  deflate({}, true);
  // The last record is this stream's own only while no later entry has been opened.
  ZipWriter::Entry& entry = zip_.entries_.back();
  entry.crc = crc_;
  entry.compressed = compressed_;
  entry.size = size_;
  std::string descriptor;
  put32(descriptor, 0x08074b50);
  put32(descriptor, crc_);
  put32(descriptor, compressed_);
  put32(descriptor, size_);
  zip_.emit(descriptor);
}

}  // namespace quellbrook::xlsx
