// Delimited text: reading and decoding the file, then cutting the text into records
// with the detected dialect. Values are unquoted in place, so the decoded text
// becomes the table's value store without further copies.

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "quellbrook/loader_internal.h"
#include "quellbrook/platform.h"
#include "quellbrook/text.h"

namespace quellbrook::loader_detail {

namespace {

[[noreturn]] void throw_read_error(const std::filesystem::path& path, std::error_code error) {
  throw FileSystemError("Could not read " + path_text(path) + ": " + error.message());
}

struct FileBytes {
  Buffer bytes;
  InputFacts facts;
  const char* encoding = "utf-8";  // as TextFormat names it
};

// The whole file, and what its open handle said of it when it was opened.
FileBytes read_file(const std::filesystem::path& path) {
  std::error_code error;
  platform::ReadableFile file = platform::ReadableFile::open(path, error);
  if (error) throw_open_error(path, error);
  platform::FileFacts facts = file.facts(error);
  if (error) throw_read_error(path, error);
  if (facts.directory) throw_read_error(path, std::make_error_code(std::errc::is_a_directory));
  refuse_unless_regular(path, facts);

  FileBytes read{Buffer(), InputFacts{facts.size, facts.modified}};
  Buffer& buffer = read.bytes;
  std::size_t size = 0;
  try {
    buffer.reserve(static_cast<std::size_t>(facts.size) + 1);
    for (;;) {
      if (size == buffer.capacity()) buffer.reserve(2 * size);
      std::size_t got = file.read(buffer.data() + size, buffer.capacity() - size, error);
      if (error) throw_read_error(path, error);
      if (got == 0) break;
      size += got;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory(
        path, "a file of " + grouped_number(std::max<std::uint64_t>(facts.size, size)) + " bytes");
  }
  buffer.resize(size);
  return read;
}

// The offset of the first byte that does not belong to well-formed UTF-8, or npos
// when there is none; checked eight ASCII bytes at a time.
std::size_t first_invalid_utf8(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
    if (i == size) break;
    // An ASCII byte never continues a sequence, so a run of other bytes is checked alone.
    std::size_t run = i;
    while (run < size && static_cast<unsigned char>(data[run]) >= 0x80) ++run;
    if (!is_valid_utf8(bytes.substr(i, run - i))) {
      std::size_t pos = i;
      while (pos < run) {
        std::size_t at = pos;
        next_code_point(bytes, pos);
        if (!is_valid_utf8(bytes.substr(at, pos - at))) return at;
      }
    }
    i = run;
  }
  return std::string_view::npos;
}

// Drops the first `skip` bytes and turns CR LF and a lone CR into LF, in place.
void normalise_line_ends(Buffer& text, std::size_t skip) {
  char* data = text.data();
  std::size_t size = text.size();
  std::size_t written = 0;
  std::size_t read = skip;
  while (read < size) {
    const void* cr = std::memchr(data + read, '\r', size - read);
    std::size_t stop = cr ? static_cast<const char*>(cr) - data : size;
    if (written != read) std::memmove(data + written, data + read, stop - read);
    written += stop - read;
    read = stop;
    if (read < size) {
      data[written++] = '\n';
      ++read;
      if (read < size && data[read] == '\n') ++read;
    }
  }
  text.resize(written);
}

// Decodes code page 932 to UTF-8 with LF line ends; nullopt when the bytes are not
// valid in it, with `bad_offset` set to where the first invalid sequence starts.
std::optional<Buffer> decode_cp932(std::string_view bytes, std::size_t& bad_offset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("windows-932", &status),
                                                               ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);

  Buffer out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  std::size_t written = 0;
  std::array<UChar, 16384> chunk;
  const char* source = bytes.data();
  const char* source_end = source + bytes.size();
  char16_t high = 0;
  bool after_cr = false;
  do {
    UChar* target = chunk.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, source_end,
                   nullptr, true, &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
      char invalid[32];
      int8_t length = sizeof invalid;
      UErrorCode ignored = U_ZERO_ERROR;
      ucnv_getInvalidChars(converter.get(), invalid, &length, &ignored);
      bad_offset = static_cast<std::size_t>(source - bytes.data()) -
                   static_cast<std::size_t>(U_SUCCESS(ignored) ? length : 0);
      return std::nullopt;
    }
    std::size_t units = static_cast<std::size_t>(target - chunk.data());
    out.reserve(written + 3 * units + 4);
    std::string piece;
    for (std::size_t k = 0; k < units; ++k) {
      char32_t c = chunk[k];
      if (c >= 0xD800 && c <= 0xDBFF) {
        high = static_cast<char16_t>(c);
        continue;
      }
      if (c >= 0xDC00 && c <= 0xDFFF && high != 0) {
        c = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (c - 0xDC00);
        high = 0;
      }
      // The converter rotates three single-byte controls; put them back.
      if (c == 0x1C) {
        c = 0x1A;
      } else if (c == 0x7F) {
        c = 0x1C;
      } else if (c == 0x1A) {
        c = 0x7F;
      }
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (after_cr) c = '\n';
      piece.clear();
      append_utf8(piece, c);
      std::memcpy(out.data() + written, piece.data(), piece.size());
      written += piece.size();
    }
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  out.resize(written);
  return out;
}

// "byte offset 12 (0xE9)"
std::string byte_at(std::string_view bytes, std::size_t offset) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[offset]));
  return "byte offset " + grouped_number(offset) + " (" + hex + ")";
}

[[noreturn]] void throw_undecodable(const std::filesystem::path& path, std::string detail) {
  DataFileError error("Could not decode CSV: " + path_text(path));
  error.set_detail(std::move(detail));
  throw error;
}

// The decoded text of a delimited file: UTF-8 without byte-order mark, or code
// page 932, with LF line ends; and the file's facts.
FileBytes decode_file(const std::filesystem::path& path) {
  FileBytes file = read_file(path);
  Buffer& text = file.bytes;
  std::string_view bytes = text.view();
  std::size_t bom = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::size_t not_utf8 = first_invalid_utf8(bytes.substr(bom));
  if (not_utf8 == std::string_view::npos) {
    normalise_line_ends(text, bom);
    return file;
  }
  std::size_t not_cp932 = 0;
  try {
    if (auto decoded = decode_cp932(bytes, not_cp932)) {
      return FileBytes{std::move(*decoded), file.facts, "cp932"};
    }
  } catch (const std::bad_alloc&) {
    out_of_memory(path, "a file of " + grouped_number(bytes.size()) + " bytes");
  }
  throw_undecodable(path, "Not UTF-8 from " + byte_at(bytes, bom + not_utf8) +
                              ", not code page 932 from " + byte_at(bytes, not_cp932) + ".");
}

// The offset of the file's first NUL byte, read again for an error's detail: the
// decoded text no longer tells where its bytes stood.
std::optional<std::uint64_t> first_nul_offset(const std::filesystem::path& path) {
  std::error_code error;
  platform::ReadableFile file = platform::ReadableFile::open(path, error);
  if (error) return std::nullopt;
  std::array<char, 65536> chunk;
  std::uint64_t offset = 0;
  for (std::size_t got; (got = file.read(chunk.data(), chunk.size(), error)) > 0;) {
    if (const void* nul = std::memchr(chunk.data(), 0, got)) {
      return offset + static_cast<std::uint64_t>(static_cast<const char*>(nul) - chunk.data());
    }
    offset += got;
  }
  return std::nullopt;
}

// The byte length of the first `characters` characters of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t characters) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size(); ++pos) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      if (seen == characters) break;
      ++seen;
    }
  }
  return pos;
}

// The length of the line boundary starting at `pos`, or 0. The text holds no CR.
inline std::size_t boundary_length(const char* data, std::size_t pos, std::size_t size) {
  switch (static_cast<unsigned char>(data[pos])) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      return 1;
    case 0xC2:  // U+0085
      return pos + 1 < size && static_cast<unsigned char>(data[pos + 1]) == 0x85 ? 2 : 0;
    case 0xE2:  // U+2028, U+2029
      return pos + 2 < size && static_cast<unsigned char>(data[pos + 1]) == 0x80 &&
                     (static_cast<unsigned char>(data[pos + 2]) & 0xFE) == 0xA8
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

// The length of a line boundary ending text[from, to), or 0.
std::size_t trailing_boundary(const char* data, std::size_t from, std::size_t to) {
  if (to - from >= 3 && boundary_length(data, to - 3, to) == 3) return 3;
  if (to - from >= 2 && boundary_length(data, to - 2, to) == 2) return 2;
  if (to - from >= 1 && boundary_length(data, to - 1, to) == 1) return 1;
  return 0;
}

// Cuts decoded text into records. Values are written back into the same buffer,
// unquoted and back to back, so every record's values form one stretch of text.
//
// A record ends at a line boundary outside quotes. A quoted value keeps the line
// boundaries inside it; lenient rules apply: a quote inside an unquoted value is an
// ordinary character, characters after a closing quote join the value, and a
// quoted value still open at the end of the text holds the rest of the text.
class RecordReader {
 public:
  RecordReader(char* data, std::size_t size, const Dialect& dialect)
      : data_(data), size_(size), dialect_(dialect) {
    for (unsigned char c : {0x0A, 0x0B, 0x0C, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) stops_[c] = true;
    stops_[static_cast<unsigned char>(dialect.delimiter)] = true;
  }

  // Reads the next record; false at the end of the text. `start` receives where the
  // record's first value begins in the rewritten text, and `on_value(begin, end)` is
  // told where each value lies there as soon as it is read; when it returns false,
  // the value's text is forgotten at once. An empty line gives a record without
  // values.
  template <class OnValue>
  bool next_record(std::uint64_t& start, OnValue&& on_value) {
    if (read_ >= size_) return false;
    start = written_;
    if (std::size_t boundary = boundary_length(data_, read_, size_)) {
      read_ += boundary;
      return true;
    }
    for (;;) {
      std::size_t value_begin = written_;
      if (dialect_.skip_blanks) {
        while (read_ < size_ && data_[read_] == ' ') ++read_;
      }
      if (read_ < size_ && data_[read_] == dialect_.quote && !read_quoted()) {
        if (!on_value(value_begin, written_)) written_ = value_begin;
        return true;
      }
      std::size_t from = read_;
      std::size_t boundary = 0;
      while (read_ < size_) {
        unsigned char c = static_cast<unsigned char>(data_[read_]);
        if (stops_[c]) {
          if (c == static_cast<unsigned char>(dialect_.delimiter)) break;
          if ((boundary = boundary_length(data_, read_, size_)) != 0) break;
        }
        ++read_;
      }
      keep(from, read_);
      if (!on_value(value_begin, written_)) written_ = value_begin;
      if (read_ >= size_) return true;
      if (boundary != 0) {
        read_ += boundary;
        return true;
      }
      ++read_;  // the delimiter
    }
  }

  // next_record with `ends` receiving the end of each value; values after the first
  // `limit` are read past and forgotten, so a record of millions of values costs no
  // more than `limit` ends.
  bool next(std::uint64_t& start, std::vector<std::uint64_t>& ends,
            std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    ends.clear();
    return next_record(start, [&](std::uint64_t, std::uint64_t end) {
      if (ends.size() >= limit) return false;
      ends.push_back(end);
      return true;
    });
  }

 private:
  // Reads a quoted value from its opening quote up to its closing quote. Returns
  // false when the text ended inside it (the value then ends the record).
  bool read_quoted() {
    ++read_;
    std::size_t value_start = written_;
    for (;;) {
      const void* quote = std::memchr(data_ + read_, dialect_.quote, size_ - read_);
      std::size_t stop = quote ? static_cast<const char*>(quote) - data_ : size_;
      keep(read_, stop);
      read_ = stop;
      if (quote == nullptr) {
        // A boundary that ends the text joins no further line.
        written_ -= trailing_boundary(data_, value_start, written_);
        return false;
      }
      ++read_;
      if (!(dialect_.doubled_quote && read_ < size_ && data_[read_] == dialect_.quote)) return true;
      data_[written_++] = dialect_.quote;
      ++read_;
    }
  }

  void keep(std::size_t from, std::size_t to) {
    if (written_ != from) std::memmove(data_ + written_, data_ + from, to - from);
    written_ += to - from;
  }

  char* data_;
  std::size_t size_;
  Dialect dialect_;
  std::array<bool, 256> stops_{};
  std::size_t read_ = 0;
  std::size_t written_ = 0;
};

}  // namespace

std::vector<std::vector<std::string>> split_records(std::string_view text, const Dialect& dialect) {
  std::string copy(text);
  RecordReader reader(copy.data(), copy.size(), dialect);
  std::vector<std::vector<std::string>> records;
  std::uint64_t start = 0;
  std::vector<std::uint64_t> ends;
  while (reader.next(start, ends)) {
    auto& record = records.emplace_back();
    for (std::size_t j = 0; j < ends.size(); ++j) {
      std::uint64_t begin = j == 0 ? start : ends[j - 1];
      record.emplace_back(copy.data() + begin, ends[j] - begin);
    }
  }
  return records;
}

void read_delimited(const std::filesystem::path& path, bool header_only, DataTable::Impl& table) {
  FileBytes file = decode_file(path);
  table.input = file.facts;
  table.text_format = TextFormat{file.encoding};
  Buffer& text = file.bytes;
  std::string_view view = text.view();
  if (is_blank(view)) return;
  Dialect dialect = detect_dialect(view.substr(0, prefix_bytes(view, DIALECT_SAMPLE_CHARACTERS)));
  table.text_format->delimiter = dialect.delimiter;
  table.text_format->quote = dialect.quote;

  RecordReader reader(text.data(), text.size(), dialect);
  std::uint64_t start = 0;
  try {
    // The first record is the header row, even an empty one. Its values go straight
    // into the headers, room for which the first line's delimiters foretell: a
    // header row costs its text and one string per column, nothing more.
    std::string_view first_line = view.substr(0, view.find('\n'));
    table.headers.reserve(static_cast<std::size_t>(
                              std::count(first_line.begin(), first_line.end(), dialect.delimiter)) +
                          1);
    reader.next_record(start, [&](std::uint64_t begin, std::uint64_t end) {
      table.headers.push_back(trim(std::string_view(text.data() + begin, end - begin)));
      return true;
    });
  } catch (const std::bad_alloc&) {
    out_of_memory(path,
                  "a header row of at least " + grouped_number(table.headers.size()) + " fields");
  }
  std::vector<std::uint64_t> ends;
  // Decoded text never holds a NUL unless the file is not what it was read as:
  // UTF-16 text without a byte-order mark reads as UTF-8 with a NUL after every
  // ASCII character. A NUL in a data value may be real data and is kept.
  for (const auto& header : table.headers) {
    if (header.find('\0') == std::string::npos) continue;
    std::string detail = "The header row holds a NUL character";
    if (auto offset = first_nul_offset(path))
      detail += " at byte offset " + grouped_number(*offset);
    throw_undecodable(path, detail + ", as UTF-16 text read as UTF-8 does.");
  }
  validate_headers(table.headers);
  if (header_only || table.headers.empty()) return;

  std::size_t width = table.headers.size();
  try {
    while (reader.next(start, ends, width)) {
      if (ends.empty()) continue;  // an empty line is no record
      table.row_starts.push_back(start);
      for (std::size_t j = 0; j < width; ++j) {
        if (j >= ends.size()) {
          table.cell_ends.push_back(DataTable::Impl::ABSENT);
          continue;
        }
        std::uint64_t end = ends[j] - start;
        if (end >= DataTable::Impl::ABSENT) {
          throw DataFileError("Row " + std::to_string(DataTable::row_number(table.row_count)) +
                              " is too long to read (4 GiB or more): " + path_text(path));
        }
        table.cell_ends.push_back(static_cast<std::uint32_t>(end));
      }
      ++table.row_count;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory(
        path, grouped_number(table.row_count) + " rows of " + grouped_number(width) + " columns");
  }
  table.text = std::move(text);
}

}  // namespace quellbrook::loader_detail
