// Delimited text: reading and decoding the file, then reading its records with the
// detected dialect (the cutting itself is in loader_csv_records.cpp). A UTF-8 file is
// mapped and read where it stands: values are seen in place, and only a value that
// reading changes is copied.

#include <unicode/ucnv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "quellbrook/base/text.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook::loader_detail {

namespace {

// Reads what an open file holds, for files the system will not map.
Buffer read_whole(const std::filesystem::path& path, platform::ReadableFile& file,
                  const platform::FileFacts& facts, const DelimitedFile::Watch& watch) {
  std::error_code error;
  Buffer buffer;
  std::size_t size = 0;
  try {
    buffer.reserve(static_cast<std::size_t>(facts.size) + 1);
    for (;;) {
      if (size == buffer.capacity()) buffer.reserve(2 * size);
      if (watch && size > 0) watch(size, std::max<std::uint64_t>(facts.size, size) + 1);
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
  return buffer;
}

// The offset of the first byte that does not belong to well-formed UTF-8, or npos
// when there is none; ASCII is passed over 64 and 8 bytes at a time.
std::size_t first_invalid_utf8(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
#if defined(__SSE2__)
    while (i + 64 <= size) {
      const auto* at = reinterpret_cast<const __m128i*>(data + i);
      __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                 _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
      if (_mm_movemask_epi8(any) != 0) break;
      i += 64;
    }
#endif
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

// Decodes text in an encoding the converter library knows ("windows-932",
// "windows-1252", "ISO-8859-1", "UTF-16LE", "ibm-850", "GBK", ...) to UTF-8 with LF
// line ends;
// nullopt when the bytes are not valid in it, with `bad_offset` set to where the
// first invalid sequence starts.
std::optional<Buffer> decode_with(const char* encoding, std::string_view bytes,
                                  std::size_t& bad_offset, const DelimitedFile::Watch& watch) {
  // The library's tables of code pages 932 and 850 rotate three single-byte controls
  // (1A, 1C, 7F); they are put back, as the systems that write these files read them.
  const bool rotated_controls =
      std::strcmp(encoding, "windows-932") == 0 || std::strcmp(encoding, "ibm-850") == 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(encoding, &status),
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
    if (watch && source < source_end) {
      watch(static_cast<std::uint64_t>(source - bytes.data()), bytes.size());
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
      if (rotated_controls) {
        if (c == 0x1C) {
          c = 0x1A;
        } else if (c == 0x7F) {
          c = 0x1C;
        } else if (c == 0x1A) {
          c = 0x7F;
        }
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

// first_invalid_utf8 in pieces of a few megabytes, with `watch` told after each.
std::size_t first_invalid_utf8_watched(std::string_view bytes, const platform::MappedFile* mapped,
                                       std::size_t offset, const DelimitedFile::Watch& watch,
                                       ViewHash* hash, bool release) {
  constexpr std::size_t PIECE = std::size_t{8} << 20;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = std::min(bytes.size(), at + PIECE);
    // A piece ends before an ASCII byte, which no multi-byte sequence holds.
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
    if (mapped) mapped->populate(offset + at, end - at);
    std::size_t bad = first_invalid_utf8(bytes.substr(at, end - at));
    if (bad != std::string_view::npos) return at + bad;
    // Hashed while the piece is still in the cache.
    if (hash) hash->take(offset + end);
    if (mapped && release) mapped->release(offset + at, end - at);
    at = end;
    if (watch && at < bytes.size()) watch(offset + at, offset + bytes.size());
  }
  return std::string_view::npos;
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
  error.set_remedy(Remedy::encoding, path_text(path));
  throw error;
}

// A file read in a declared encoding holds a byte that is not valid in it.
[[noreturn]] void throw_not_valid(const std::filesystem::path& path, std::string_view encoding,
                                  std::string_view bytes, std::size_t offset) {
  DataFileError error("Could not decode CSV as " + std::string(encoding) + " at byte " +
                      std::to_string(offset) + ": " + path_text(path));
  error.set_detail("The " + byte_at(bytes, offset) + " is not valid " + std::string(encoding) +
                   ".");
  error.set_remedy(Remedy::encoding, path_text(path));
  throw error;
}

// Decoded text never holds a NUL unless the file is not what it was read as:
// UTF-16 text without a byte-order mark reads as UTF-8 with a NUL after every ASCII
// character. `offset` is where the NUL's byte stands in the file, when known.
[[noreturn]] void throw_nul_header(const std::filesystem::path& path,
                                   std::optional<std::uint64_t> offset) {
  std::string detail = "The header row holds a NUL character";
  if (offset) detail += " at byte offset " + grouped_number(*offset);
  throw_undecodable(path, detail + ", as UTF-16 text read as UTF-8 does.");
}

[[noreturn]] void throw_header_too_long(const std::filesystem::path& path) {
  throw DataFileError("The header row is too long to read (" +
                      grouped_number(HEADER_ROW_LIMIT >> 20) + " MiB or more): " + path_text(path));
}

// UTF-16 without a byte-order mark is little-endian unless its bytes say otherwise:
// text that is mostly ASCII has its zero bytes first in each pair when big-endian.
bool looks_big_endian(std::string_view bytes) {
  std::size_t zero_first = 0, zero_second = 0;
  for (std::size_t i = 0; i + 1 < bytes.size() && i < 65536; i += 2) {
    zero_first += bytes[i] == '\0';
    zero_second += bytes[i + 1] == '\0';
  }
  return zero_first > zero_second;
}

// How the converter library names a declared encoding other than UTF-8, how
// messages name it, and how many bytes of byte-order mark it skips.
struct Declared {
  const char* converter;
  const char* name;
  std::size_t skip = 0;
};
Declared declared(TextEncoding encoding, std::string_view bytes) {
  switch (encoding) {
    case TextEncoding::cp932:
      return {"windows-932", "CP932"};
    case TextEncoding::windows_1252:
      return {"windows-1252", "Windows-1252"};
    case TextEncoding::latin_1:
      return {"ISO-8859-1", "Latin-1"};
    case TextEncoding::windows_1250:
      return {"windows-1250", "Windows-1250"};
    case TextEncoding::windows_1251:
      return {"windows-1251", "Windows-1251"};
    case TextEncoding::cp850:
      return {"ibm-850", "CP850"};
    case TextEncoding::mac_roman:
      return {"macintosh", "Mac Roman"};
    case TextEncoding::gbk:
      return {"GBK", "GBK"};
    case TextEncoding::utf_16: {
      std::string_view mark = bytes.substr(0, 2);
      bool marked = mark == "\xFE\xFF" || mark == "\xFF\xFE";
      bool big_endian = marked ? mark == "\xFE\xFF" : looks_big_endian(bytes);
      return {big_endian ? "UTF-16BE" : "UTF-16LE", "UTF-16", marked ? 2u : 0u};
    }
    case TextEncoding::utf_8:
      break;
  }
  return {"UTF-8", "UTF-8"};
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

// The first `characters` characters of a text as decoding gives them: each CR LF
// and each lone CR made LF.
std::string decoded_sample(std::string_view text, std::size_t characters) {
  std::string sample;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      if (seen == characters) break;
      ++seen;
    }
    if (c == '\r') {
      c = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    sample += c;
  }
  return sample;
}

// Where line `line` (counted from 1) of a text starts; the text's end when it has
// fewer lines.
std::size_t line_start(std::string_view text, std::int64_t line) {
  std::size_t pos = 0;
  for (std::int64_t passed = 1; passed < line && pos < text.size();) {
    if (std::size_t boundary = boundary_length(text.data(), pos, text.size())) {
      pos += boundary;
      ++passed;
    } else {
      ++pos;
    }
  }
  return pos;
}

// The number of lines of a text as line_start counts them: a last line without a
// boundary counts, an empty one after the last boundary does not.
std::int64_t line_count(std::string_view text) {
  std::int64_t lines = 0;
  std::size_t pos = 0;
  bool open_line = false;
  while (pos < text.size()) {
    if (std::size_t boundary = boundary_length(text.data(), pos, text.size())) {
      pos += boundary;
      ++lines;
      open_line = false;
    } else {
      ++pos;
      open_line = true;
    }
  }
  return lines + (open_line ? 1 : 0);
}

// The start of a text without its comment lines, which would speak for a dialect of
// their own: enough bytes for the dialect sample's characters, however wide they
// are. A line that is kept is looked at no further than that, so a huge line costs
// no more than a short one.
std::string dialect_sample(std::string_view text, std::string_view comment) {
  constexpr std::size_t LIMIT = 4 * DIALECT_SAMPLE_CHARACTERS;
  std::string sample;
  std::size_t pos = 0;
  while (pos < text.size() && sample.size() < LIMIT) {
    const bool skipped = text.substr(pos).starts_with(comment);
    std::size_t end = pos;
    std::size_t boundary = 0;
    while (end < text.size() && (skipped || end - pos < LIMIT) &&
           (boundary = boundary_length(text.data(), end, text.size())) == 0) {
      ++end;
    }
    if (!skipped) sample.append(text, pos, std::min(end + boundary - pos, LIMIT - sample.size()));
    pos = end + boundary;
  }
  return sample;
}

// The detected dialect with what the read options fix put over it. Blank skipping
// and doubled quotes were found for the detected delimiter and quote; for others
// the usual form holds (blanks kept, a doubled quote standing for one).
Dialect chosen_dialect(std::string_view sample, const ReadOptions& options) {
  Dialect dialect = detect_dialect(sample);
  if (options.delimiter && *options.delimiter != dialect.delimiter) {
    dialect.delimiter = *options.delimiter;
    dialect.skip_blanks = false;
  }
  if (options.quote && *options.quote != dialect.quote) {
    dialect.quote = *options.quote;
    dialect.doubled_quote = true;
  }
  // A delimiter given as the detected quote character leaves no quote character.
  if (dialect.quote == dialect.delimiter) dialect.quote = '\0';
  return dialect;
}

}  // namespace

// ---------------------------------------------------------------- files

DelimitedFile::DelimitedFile(const std::filesystem::path& path, const Watch& watch,
                             const ReadOptions& options, bool fingerprint, bool sequential)
    : path_(path), comment_(options.comment.value_or("")), sequential_(sequential) {
  auto [file, facts] = open_regular_input(path);
  input_ = InputFacts{facts.size, facts.modified};
  std::error_code error;

  std::string_view bytes;
  if (facts.regular && facts.size > 0) {
    mapped_ = platform::MappedFile::map(file, facts.size, error);
    if (!error) bytes = std::string_view(mapped_.data(), mapped_.size());
  }
  if (mapped_.data() == nullptr) {
    owned_ = read_whole(path, file, facts, watch);
    bytes = owned_.view();
  }
  // A UTF-8 byte-order mark is passed over where the text may be read as UTF-8.
  const bool maybe_utf8 = !options.encoding || *options.encoding == TextEncoding::utf_8;
  const std::size_t bom = maybe_utf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  if (!options.encoding || *options.encoding != TextEncoding::utf_16) {
    check_header_bytes(bytes, bom, options);
  }
  // Whatever the first walk over the bytes leaves unhashed is hashed before the
  // bytes are let go.
  std::optional<ViewHash> hash;
  if (fingerprint) hash.emplace(bytes);
  auto take_fingerprint = [&] {
    if (hash) input_.sha256 = hash->finish();
  };
  if (options.encoding && *options.encoding != TextEncoding::utf_8) {
    // A declared encoding is the only one tried.
    take_fingerprint();
    Declared encoding = declared(*options.encoding, bytes);
    std::size_t invalid = 0;
    std::optional<Buffer> decoded;
    try {
      decoded = decode_with(encoding.converter, bytes.substr(encoding.skip), invalid, watch);
    } catch (const std::bad_alloc&) {
      out_of_memory(path, "a file of " + grouped_number(bytes.size()) + " bytes");
    }
    check_intact();
    if (!decoded) throw_not_valid(path, encoding.name, bytes, encoding.skip + invalid);
    mapped_ = platform::MappedFile();
    owned_ = std::move(*decoded);
    text_ = owned_.data();
    size_ = owned_.size();
    format_.encoding = encoding_name(*options.encoding);
    read_header(options);
    return;
  }
  std::size_t not_utf8 =
      first_invalid_utf8_watched(bytes.substr(bom), mapped_.data() ? &mapped_ : nullptr, bom, watch,
                                 hash ? &*hash : nullptr, sequential);
  take_fingerprint();
  if (not_utf8 == std::string_view::npos) {
    check_intact();
    text_ = bytes.data() + bom;
    size_ = bytes.size() - bom;
    format_.encoding = "utf-8";
  } else {
    if (options.encoding) throw_not_valid(path, "UTF-8", bytes, bom + not_utf8);
    std::size_t not_cp932 = 0;
    std::optional<Buffer> decoded;
    try {
      decoded = decode_with("windows-932", bytes, not_cp932, watch);
    } catch (const std::bad_alloc&) {
      out_of_memory(path, "a file of " + grouped_number(bytes.size()) + " bytes");
    }
    check_intact();
    if (!decoded) {
      throw_undecodable(path, "Not UTF-8 from " + byte_at(bytes, bom + not_utf8) +
                                  ", not code page 932 from " + byte_at(bytes, not_cp932) + ".");
    }
    mapped_ = platform::MappedFile();
    owned_ = std::move(*decoded);
    text_ = owned_.data();
    size_ = owned_.size();
    format_.encoding = "cp932";
    format_.not_utf8_at = bom + not_utf8;
  }
  read_header(options);
}

void DelimitedFile::check_header_bytes(std::string_view bytes, std::size_t bom,
                                       const ReadOptions& options) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = bom;
  // Moves past the line at `pos` and its line end; false where the bytes stop
  // being ASCII or the text ends first.
  auto skip_line = [&] {
    for (; pos < size; ++pos) {
      if (static_cast<unsigned char>(data[pos]) >= 0x80) return false;
      if (std::size_t boundary = boundary_length(data, pos, size)) {
        pos += boundary;
        return true;
      }
    }
    return false;
  };
  for (std::int64_t line = 1; line < options.header_row.value_or(1); ++line) {
    if (!skip_line()) return;
  }
  const std::string_view comment = comment_;
  bool ascii_comment = std::all_of(comment.begin(), comment.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii_comment) return;
  while (!comment.empty() && bytes.substr(pos).starts_with(comment)) {
    if (!skip_line()) return;
  }
  // The header row's first line, as far as it is ASCII.
  const std::size_t start = pos;
  for (; pos < size; ++pos) {
    auto byte = static_cast<unsigned char>(data[pos]);
    if (byte == 0) throw_nul_header(path_, pos);
    if (byte >= 0x80 || boundary_length(data, pos, size) != 0) return;
    if (pos - start + 1 >= HEADER_ROW_LIMIT) throw_header_too_long(path_);
  }
}

std::size_t DelimitedFile::past_comment_lines(std::size_t at) {
  while (!comment_.empty() && std::string_view(text_ + at, size_ - at).starts_with(comment_)) {
    std::size_t boundary = 0;
    while (at < size_ && (boundary = boundary_length(text_, at, size_)) == 0) ++at;
    at += boundary;
    ++comment_lines_;
  }
  return at;
}

void DelimitedFile::read_header(const ReadOptions& options) {
  const std::filesystem::path& path = path_;
  std::string_view whole(text_, size_);
  position_ = size_;
  // The lines above the header row are skipped unseen.
  const std::int64_t header_row = options.header_row.value_or(1);
  const std::size_t from = line_start(whole, header_row);
  // A header row past the last line is a mistake in the options, not an empty file.
  if (header_row > 1 && from == size_) {
    const std::int64_t lines = line_count(whole);
    throw DataFileError("Header row " + grouped_number(static_cast<std::uint64_t>(header_row)) +
                        " is beyond the end of " + path_text(path) + ", which has " +
                        grouped_number(static_cast<std::uint64_t>(lines)) +
                        (lines == 1 ? " line" : " lines"));
  }
  std::string_view text = whole.substr(from);
  if (is_blank(text)) return;
  // Without comment lines the sample is read where the text stands: copying a whole
  // file for a few thousand characters would double its memory.
  const std::string sample =
      comment_.empty() ? decoded_sample(text, DIALECT_SAMPLE_CHARACTERS)
                       : decoded_sample(dialect_sample(text, comment_), DIALECT_SAMPLE_CHARACTERS);
  Dialect dialect = chosen_dialect(sample, options);
  format_.delimiter = dialect.delimiter;
  format_.quote = dialect.quote;
  reader_.emplace(text_, size_, dialect);
  // The first record is the header row, even an empty one. It is read from the text
  // cut at the limit, so that a row that reaches the cut costs no more than that.
  Record record;
  try {
    std::size_t at = past_comment_lines(from);
    format_.header_line = header_row + static_cast<std::int64_t>(comment_lines_);
    if (at < size_) {
      const std::size_t cut = size_ - at > HEADER_ROW_LIMIT ? at + HEADER_ROW_LIMIT : size_;
      position_ = RecordReader(text_, cut, dialect).read(at, record);
      if (position_ == cut && cut < size_) throw_header_too_long(path);
    }
    // A NUL in a data value may be real data and is kept; in the header it is not.
    for (std::size_t j = 0; j < record.size(); ++j) {
      std::string_view value = record.value(j);
      const void* nul = std::memchr(value.data(), 0, value.size());
      if (nul == nullptr) continue;
      // Text read where it stands in the mapped file tells the NUL's offset at once.
      bool in_place = mapped_.data() && value.data() >= mapped_.data() &&
                      value.data() < mapped_.data() + mapped_.size();
      throw_nul_header(path, in_place ? std::optional<std::uint64_t>(static_cast<const char*>(nul) -
                                                                     mapped_.data())
                                      : first_nul_offset(path));
    }
    std::size_t width = record.size();
    // Empty header cells at the row's end go with their columns when the options say
    // so; one header always stays, so a row of nothing but blanks is still refused.
    if (options.drop_trailing_empty_columns) {
      while (width > 1 && is_blank(record.value(width - 1))) --width;
      dropped_ = record.size() - width;
    }
    headers_.reserve(width);
    for (std::size_t j = 0; j < width; ++j) headers_.push_back(trim(record.value(j)));
  } catch (const std::bad_alloc&) {
    out_of_memory(path, "a header row of at least " +
                            grouped_number(std::max(record.size(), headers_.size())) + " fields");
  }
  validate_headers(headers_);
  if (headers_.empty()) position_ = size_;
}

bool DelimitedFile::next(Record& record, std::uint64_t& at) {
  // Read once, front to back: what lies well behind the record read now goes.
  constexpr std::size_t RELEASE_STEP = std::size_t{16} << 20;
  if (sequential_ && mapped_.data() && position_ >= released_ + 2 * RELEASE_STEP) {
    const std::size_t until = position_ - RELEASE_STEP;
    mapped_.release(static_cast<std::size_t>(text_ - mapped_.data()) + released_,
                    until - released_);
    released_ = until;
  }
  while ((position_ = past_comment_lines(position_)) < size_) {
    at = position_;
    position_ = reader_->read(position_, record, headers_.size() + dropped_, true);
    if (record.size() == 0) continue;  // an empty line is no record
    ++records_;
    for (std::size_t j = headers_.size(); j < record.size(); ++j) {
      if (record.value(j).empty()) continue;
      throw DataFileError("Blank column headers are not supported: column " +
                          std::to_string(j + 1) + " has no header, and row " +
                          std::to_string(records_ + 1) + " holds a value in it");
    }
    return true;
  }
  return false;
}

std::uint64_t DelimitedFile::estimated_records() const {
  constexpr std::size_t SAMPLE = std::size_t{1} << 20;
  const std::size_t end = std::min(size_, position_ + SAMPLE);
  std::size_t at = position_;
  std::uint64_t records = 0;
  Record record;
  while (at < end) {
    at = reader_->read(at, record, 1, true);
    ++records;
  }
  if (at <= position_) return 0;
  return static_cast<std::uint64_t>(static_cast<double>(records) *
                                    static_cast<double>(size_ - position_) /
                                    static_cast<double>(at - position_));
}

void DelimitedFile::check_intact() const {
  if (mapped_.damaged()) {
    throw FileSystemError("Could not read " + path_text(path_) + ": it changed while being read");
  }
}

namespace {

// The bytes as the encoding gives them, each byte that is not valid in it written as
// "\xHH" and the decoding taken up again after it.
std::string decoded_with_escapes(const char* converter, std::string_view bytes) {
  std::string out;
  while (!bytes.empty()) {
    std::size_t bad = 0;
    if (std::optional<Buffer> decoded = decode_with(converter, bytes, bad, {})) {
      out.append(decoded->data(), decoded->size());
      break;
    }
    std::size_t good = bad;
    std::optional<Buffer> before = decode_with(converter, bytes.substr(0, good), good, {});
    if (before) out.append(before->data(), before->size());
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(bytes[bad]));
    out += escape;
    bytes.remove_prefix(bad + 1);
  }
  return out;
}

}  // namespace

void read_delimited(const std::filesystem::path& path, const HeaderCheck& on_header,
                    DataTable::Impl& table, const ReadOptions& options, bool fingerprint) {
  DelimitedFile file(path, {}, options, fingerprint);
  table.headers = file.headers();
  table.text_format = file.format();
  table.input = file.input();
  if (!on_header(table.headers) || table.headers.empty()) return;

  std::size_t width = table.headers.size();
  Record record;
  std::uint64_t at = 0;
  try {
    table.text.reserve(static_cast<std::size_t>(file.size()) + 1);
    while (file.next(record, at)) {
      std::uint64_t start = table.text.size();
      table.row_starts.push_back(start);
      for (std::size_t j = 0; j < width; ++j) {
        if (j >= record.size()) {
          table.cell_ends.push_back(DataTable::Impl::ABSENT);
          continue;
        }
        std::string_view value = record.value(j);
        std::size_t end = table.text.size() + value.size();
        if (end > table.text.capacity()) table.text.reserve(2 * end);
        std::memcpy(table.text.data() + table.text.size(), value.data(), value.size());
        table.text.resize(end);
        if (end - start >= DataTable::Impl::ABSENT) {
          throw DataFileError("Row " + std::to_string(DataTable::row_number(table.row_count)) +
                              " is too long to read (4 GiB or more): " + path_text(path));
        }
        table.cell_ends.push_back(static_cast<std::uint32_t>(end - start));
      }
      ++table.row_count;
    }
  } catch (const std::bad_alloc&) {
    out_of_memory(
        path, grouped_number(table.row_count) + " rows of " + grouped_number(width) + " columns");
  }
  file.check_intact();
}

}  // namespace quellbrook::loader_detail

namespace quellbrook {

std::vector<std::string> first_lines(const std::filesystem::path& path, std::size_t count,
                                     const std::optional<TextEncoding>& encoding) {
  using namespace loader_detail;
  constexpr std::size_t PREFIX = 64 * 1024;
  constexpr std::size_t LINE_CHARACTERS = 300;
  if (file_kind(path) != FileKind::delimited) return {};
  OpenedInput input = open_regular_input(path);
  std::string bytes(PREFIX, '\0');
  std::size_t got = 0;
  std::error_code error;
  for (std::size_t n;
       got < PREFIX && (n = input.file.read(bytes.data() + got, PREFIX - got, error)) > 0;) {
    got += n;
  }
  if (error) throw_read_error(path, error);
  bytes.resize(got);

  std::string text;
  if (encoding && *encoding != TextEncoding::utf_8) {
    Declared chosen = declared(*encoding, bytes);
    text = decoded_with_escapes(chosen.converter, std::string_view(bytes).substr(chosen.skip));
  } else {
    text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  }

  std::vector<std::string> lines;
  std::size_t at = 0;
  while (lines.size() < count && at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    const bool last = end == std::string::npos;
    // A line cut by the end of the prefix is shown as far as it was read.
    std::string line = text.substr(at, last ? std::string::npos : end - at);
    // Cut between whole characters, counted as UTF-8 lead bytes.
    std::size_t characters = 0, cut = 0;
    for (; cut < line.size(); ++cut) {
      if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80 && characters++ == LINE_CHARACTERS)
        break;
    }
    if (cut < line.size()) line = line.substr(0, cut) + "\u2026";
    lines.push_back(std::move(line));
    if (last) break;
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

}  // namespace quellbrook
