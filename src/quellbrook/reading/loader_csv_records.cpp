// Delimited text cut into records: a record ends at a line boundary outside quotes. A
// quoted value keeps the line boundaries inside it (as LF where the text has CR LF or
// CR); lenient rules apply: a quote inside an unquoted value is an ordinary character,
// characters after a closing quote join the value, and a quoted value still open at
// the end of the text holds the rest of the text.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "quellbrook/reading/loader_internal.h"

namespace quellbrook::loader_detail {

RecordReader::RecordReader(const char* text, std::size_t size, const Dialect& dialect)
    : text_(text), size_(size), dialect_(dialect) {
  for (unsigned char c : {0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0xC2, 0xE2}) stops_[c] = true;
  stops_[static_cast<unsigned char>(dialect.delimiter)] = true;
}

// Appends text[from, to) to the record's copy, making each CR LF and lone CR an LF
// when `line_ends` is set.
void RecordReader::copy_value(Record& record, std::size_t from, std::size_t to,
                              bool line_ends) const {
  if (!line_ends) {
    record.copy_.append(text_ + from, to - from);
    return;
  }
  while (from < to) {
    const void* cr = std::memchr(text_ + from, '\r', to - from);
    std::size_t stop = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - text_) : to;
    record.copy_.append(text_ + from, stop - from);
    from = stop;
    if (from < to) {
      record.copy_ += '\n';
      ++from;
      if (from < to && text_[from] == '\n') ++from;
    }
  }
}

std::uint64_t RecordReader::stop_mask(std::size_t base) const {
  std::uint64_t mask = 0;
  if (base + 64 > size_) {
    for (std::size_t i = base; i < size_; ++i) {
      if (stops_[static_cast<unsigned char>(text_[i])]) mask |= std::uint64_t{1} << (i - base);
    }
    return mask;
  }
#if defined(__SSE2__)
  // The delimiter, control characters and the lead bytes of U+0085, U+2028 and
  // U+2029 are candidates; the caller tells the real stops among them.
  const __m128i delimiter = _mm_set1_epi8(dialect_.delimiter);
  const __m128i lead_c2 = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i lead_e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  const __m128i top_bits = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i zero = _mm_setzero_si128();
  for (int part = 0; part < 4; ++part) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + base + 16 * part));
    __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, delimiter),
                                 _mm_cmpeq_epi8(_mm_and_si128(bytes, top_bits), zero));
    found = _mm_or_si128(
        found, _mm_or_si128(_mm_cmpeq_epi8(bytes, lead_c2), _mm_cmpeq_epi8(bytes, lead_e2)));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(found)))
            << (16 * part);
  }
#else
  for (std::size_t i = 0; i < 64; ++i) {
    if (stops_[static_cast<unsigned char>(text_[base + i])]) mask |= std::uint64_t{1} << i;
  }
#endif
  return mask;
}

std::size_t RecordReader::find_stop(std::size_t at, Block& block) const {
  while (at < size_) {
    std::size_t base = at - at % 64;
    if (base != block.base) {
      block.base = base;
      block.mask = stop_mask(base);
    }
    if (std::uint64_t later = block.mask >> (at - base)) {
      return at + static_cast<std::size_t>(__builtin_ctzll(later));
    }
    at = base + 64;
  }
  return size_;
}

std::size_t RecordReader::read(std::size_t at, Record& record, std::size_t limit,
                               bool read_past) const {
  record.text_ = text_;
  record.spans_.clear();
  record.copy_.clear();
  if (std::size_t boundary = boundary_length(text_, at, size_)) return at + boundary;
  // A value past the limit is forgotten as soon as it is read, so that a record of
  // millions of values costs no more than `limit` of them.
  auto forget_past_limit = [&] {
    if (record.spans_.size() <= limit) return;
    const Record::Span& span = record.spans_.back();
    if (span.size & Record::COPIED) record.copy_.resize(static_cast<std::size_t>(span.begin));
    record.spans_.pop_back();
  };
  Block block;
  for (;;) {
    if (record.spans_.size() == limit && !read_past) return at;
    if (dialect_.skip_blanks) {
      while (at < size_ && text_[at] == ' ') ++at;
    }
    bool quoted = at < size_ && text_[at] == dialect_.quote && dialect_.quote != '\0';
    if (quoted && !read_quoted(at, record)) {
      forget_past_limit();
      return at;
    }
    std::size_t from = at;
    std::size_t boundary = 0;
    while ((at = find_stop(at, block)) < size_) {
      if (text_[at] == dialect_.delimiter) break;
      if ((boundary = boundary_length(text_, at, size_)) != 0) break;
      ++at;
    }
    if (!quoted) {
      record.spans_.push_back({from, at - from});
    } else if (at > from) {
      // Characters after the closing quote join the value: it moves to the copy.
      Record::Span& span = record.spans_.back();
      if (!(span.size & Record::COPIED)) {
        std::size_t begin = record.copy_.size();
        record.copy_.append(text_ + span.begin, span.size);
        span = {begin, span.size | Record::COPIED};
      }
      record.copy_.append(text_ + from, at - from);
      span.size += at - from;
    }
    forget_past_limit();
    if (at >= size_) return at;
    if (boundary != 0) return at + boundary;
    ++at;  // the delimiter
  }
}

// Reads a quoted value from its opening quote at `at` up to its closing quote.
// Returns false when the text ended inside it (the value then ends the record).
bool RecordReader::read_quoted(std::size_t& at, Record& record) const {
  ++at;
  std::size_t begin = at;
  // The value stays in the text until a doubled quote or a CR makes it differ.
  bool copied = false;
  std::size_t copy_begin = record.copy_.size();
  for (;;) {
    const void* quote = std::memchr(text_ + at, dialect_.quote, size_ - at);
    std::size_t stop =
        quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - text_) : size_;
    bool line_ends = std::memchr(text_ + at, '\r', stop - at) != nullptr;
    if (!copied && line_ends) {
      copy_value(record, begin, at, false);
      copied = true;
    }
    if (copied) copy_value(record, at, stop, line_ends);
    at = stop;
    if (quote == nullptr) {
      // A boundary that ends the text joins no further line.
      if (copied) {
        std::size_t end = record.copy_.size();
        end -= trailing_boundary(record.copy_.data(), copy_begin, end);
        record.copy_.erase(end);
        record.spans_.push_back({copy_begin, (end - copy_begin) | Record::COPIED});
      } else {
        std::size_t end = size_ - trailing_boundary(text_, begin, size_);
        record.spans_.push_back({begin, end - begin});
      }
      return false;
    }
    ++at;
    if (!(dialect_.doubled_quote && at < size_ && text_[at] == dialect_.quote)) {
      if (copied) {
        record.spans_.push_back({copy_begin, (record.copy_.size() - copy_begin) | Record::COPIED});
      } else {
        record.spans_.push_back({begin, stop - begin});
      }
      return true;
    }
    // A doubled quote stands for one.
    if (!copied) {
      copy_value(record, begin, stop, false);
      copied = true;
    }
    record.copy_ += dialect_.quote;
    ++at;
  }
}

std::vector<std::vector<std::string>> split_records(std::string_view text, const Dialect& dialect) {
  RecordReader reader(text.data(), text.size(), dialect);
  std::vector<std::vector<std::string>> records;
  Record record;
  for (std::size_t at = 0; at < text.size();) {
    at = reader.read(at, record);
    auto& values = records.emplace_back();
    for (std::size_t j = 0; j < record.size(); ++j) values.emplace_back(record.value(j));
  }
  return records;
}

}  // namespace quellbrook::loader_detail
