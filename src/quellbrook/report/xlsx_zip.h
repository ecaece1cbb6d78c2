#pragma once
// The zip container of a workbook, written in one pass to a byte sink: each entry
// is deflated as it streams in and followed by a data descriptor, so nothing is
// ever written twice or read back. Not part of the engine's interface.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/report/xlsx_deflate.h"
#include "quellbrook/report/xlsx_writer.h"

namespace quellbrook::xlsx {

class ZipWriter;

// One entry being written. Throws InvalidValueError when the entry outgrows what
// the zip format holds without its 64-bit extension (4 GiB), and what the sink
// throws.
class ZipStream {
 public:
  ZipStream(ZipWriter& zip, std::string name);
  ~ZipStream();
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  void write(std::string_view bytes);
  // Ends the entry; no write may follow.
  void close();

 private:
  void deflate(std::string_view bytes, bool last);

  ZipWriter& zip_;
  std::string name_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t compressed_ = 0;
  bool closed_ = false;
};

// The archive: entries in order, then the central directory.
class ZipWriter {
 public:
  explicit ZipWriter(ByteSink sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A whole entry at once.
  void add(const std::string& name, std::string_view bytes);
  // Writes the central directory; the archive is complete afterwards.
  void finish();

 private:
  friend class ZipStream;
  struct Entry {
    std::string name;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t size;
    std::uint64_t offset;
  };

  void emit(std::string_view bytes);
  void flush_output();

  ByteSink sink_;
  std::uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  Deflater deflater_;
  std::vector<std::uint8_t> output_;
};

}  // namespace quellbrook::xlsx
