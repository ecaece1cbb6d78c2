/*
 * Works on UTF-8 text: trimming, folding, normalizing, classifying characters, splitting lines,
 * converting to and from UTF-32, and making text displayable on a terminal. ASCII is mostly
 * settled by plain byte comparisons, and other characters are decoded and looked up through ICU.
 * Input may be ill-formed: the decoders report that as a negative value and still advance, and
 * each caller decides whether to stop, keep the bytes, escape them or substitute U+FFFD. The
 * functions share no state and need no order of calls.
 */
#include "quellbrook/base/text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace quellbrook {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii(std::string_view text) {
  for (unsigned char byte : text) {
    if (byte >= 0x80) return false;
  }
  return true;
}

// Besides tab to carriage return and the space, this takes in the separators 1C to 1F, which ICU's
// White_Space property leaves out.
bool is_ascii_whitespace(unsigned char byte) {
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20);
}

// Decodes at `pos` without trusting the input: an ill-formed sequence gives a
// negative value and `pos` moves past its maximal subpart.
UChar32 decode_forward(std::string_view text, std::size_t& pos) {
  // ICU's macros index with int32_t, hence the casts. The position must lie before the end of the
  // text, since the macro reads a byte at once.
  int32_t i = static_cast<int32_t>(pos);
  int32_t length = static_cast<int32_t>(text.size());
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
  pos = static_cast<std::size_t>(i);
  return c;
}

// The mirror of decode_forward: reads the character that ends just before end and moves end to its
// first byte. Needs end above 0.
UChar32 decode_backward(std::string_view text, std::size_t& end) {
  int32_t i = static_cast<int32_t>(end);
  UChar32 c;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  end = static_cast<std::size_t>(i);
  return c;
}

// ICU puts U+FFFD in place of ill-formed sequences, so text that passes through here always comes
// back as valid UTF-8.
icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string fold_with_icu(std::string_view text) {
  // The whole string at once: full folding can change the length (ß -> ss).
  icu::UnicodeString folded = to_icu(text);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(folded);
}

}  // namespace

// ASCII must be decided by the function above, or 1C to 1F would be judged differently here and in
// trim_view. Values beyond U+10FFFF are no whitespace.
bool is_whitespace(char32_t c) {
  if (c < 0x80) return is_ascii_whitespace(static_cast<unsigned char>(c));
  return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Returns a part of the caller's text without copying, valid only as long as that text. Ill-formed
// bytes count as content and stop the trimming on either side.
std::string_view trim_view(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    unsigned char byte = static_cast<unsigned char>(text[begin]);
    if (byte < 0x80) {
      if (!is_ascii_whitespace(byte)) break;
      ++begin;
      continue;
    }
    // Decodes on a copy of the position, so that begin moves only once the character has proved to
    // be whitespace.
    std::size_t next = begin;
    UChar32 c = decode_forward(text, next);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::size_t end = text.size();
  // If everything was whitespace, begin already equals the size, this loop does not run and the
  // result is empty.
  while (end > begin) {
    unsigned char byte = static_cast<unsigned char>(text[end - 1]);
    if (byte < 0x80) {
      if (!is_ascii_whitespace(byte)) break;
      --end;
      continue;
    }
    std::size_t previous = end;
    UChar32 c = decode_backward(text, previous);
    // Decoding backward looks at the whole text, so a character reaching in front of begin must
    // not be taken.
    if (c < 0 || previous < begin || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

bool is_blank(std::string_view text) { return trim_view(text).empty(); }

std::string case_fold(std::string_view text) {
  // Pure ASCII folds byte by byte; the first other byte sends the whole text to ICU.
  std::string out(text);
  for (char& c : out) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Starts over from the untouched text, dropping the bytes folded so far in the copy.
    if (byte >= 0x80) return fold_with_icu(text);
    // One comparison covers both ends of A to Z: for smaller bytes the difference is negative and
    // wraps to a huge unsigned value. Setting bit 20 then turns 41 (A) into 61 (a).
    if (static_cast<unsigned>(byte - 'A') < 26u) c = static_cast<char>(byte | 0x20);
  }
  return out;
}

std::string nfkc(std::string_view text) {
  // ASCII is unchanged by every normalization form.
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not deleted here.
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("NFKC data unavailable");
  icu::UnicodeString normalized = normalizer->normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("NFKC normalization failed");
  return from_icu(normalized);
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return c <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// Wider than decimal digits: fractions such as ½ and Roman numeral characters also have a numeric
// type.
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return c <= 0x10FFFF &&
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Gives 0 to 9 for decimal digits of any script and -1 otherwise: U+0663 gives 3, while a
// superscript two gives -1 although is_numeric accepts it.
int decimal_digit_value(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
  if (c > 0x10FFFF || u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

bool is_line_boundary(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Boundaries are dropped, and a boundary at the very end starts no further line: "a", CR LF, "b",
// LF gives just "a" and "b". Two boundaries in a row give an empty line between them, and empty
// text gives no lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t here = pos;
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    UChar32 c = byte < 0x80 ? (++pos, byte) : decode_forward(text, pos);
    // Ill-formed bytes never end a line; they stay in it unchanged.
    if (c < 0 || !is_line_boundary(static_cast<char32_t>(c))) continue;
    lines.emplace_back(text.substr(start, here - start));
    // Takes CR LF as one boundary; otherwise the LF would add an empty line.
    if (c == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    // U8_NEXT rejects overlongs, surrogates and values beyond U+10FFFF.
    if (decode_forward(bytes, pos) < 0) return false;
  }
  return true;
}

// The position must lie before the end of the text. It always advances, even over ill-formed
// bytes, so loops built on it come to an end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  unsigned char byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) {
    ++pos;
    return byte;
  }
  UChar32 c = decode_forward(text, pos);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values beyond U+10FFFF have no UTF-8 form; replacing them first keeps the
  // output well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Four bits, then six and six: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string to_utf32(std::string_view text) {
  std::u32string out;
  // Every code point takes at least one byte, so the byte count is always room enough.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) out += next_code_point(text, pos);
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Valid input comes back unchanged. Otherwise each ill-formed piece becomes one U+FFFD, whose
// three bytes can make the result longer than the input.
std::string valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

// True at the first character that is right-to-left, an Arabic number or an explicit direction
// control. Ill-formed bytes are read as U+FFFD, which is neutral and does not count.
bool needs_bidi_isolation(std::string_view text) {
  if (is_ascii(text)) return false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_code_point(text, pos);
    if (c == 0x200E) return true;  // a left-to-right mark is class L, yet a mark all the same
    switch (u_charDirection(static_cast<UChar32>(c))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:
      case U_LEFT_TO_RIGHT_EMBEDDING:
      case U_LEFT_TO_RIGHT_OVERRIDE:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_POP_DIRECTIONAL_FORMAT:
      case U_LEFT_TO_RIGHT_ISOLATE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
      case U_POP_DIRECTIONAL_ISOLATE:
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string grouped_number(std::uint64_t number) {
  std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 has six left at index 1
    // and three at index 4, giving 1,234,567. Index 0 is excluded so that 123 gets no leading
    // comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Covers the C0 and C1 controls and DEL, and also the bidirectional embeddings, overrides and
// isolates, which can reorder the text shown around them. Tab and line feed are included.
bool is_terminal_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void append_escape(std::string& out, char32_t c) {
  static constexpr char HEX[] = "0123456789abcdef";
  switch (c) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
  }
  const int digits = c < 0x100 ? 2 : 4;
  out += digits == 2 ? "\\x" : "\\u";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += HEX[(c >> shift) & 0xF];
}

// Copies printable characters unchanged and escapes the rest, so the result stays on one line: a
// line feed in the text comes out as a backslash and an n.
std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    UChar32 c = byte < 0x80 ? (++pos, byte) : decode_forward(text, pos);
    if (c < 0) {
      // A terminal in another character set may read a stray byte as a control.
      for (std::size_t i = start; i < pos; ++i)
        append_escape(out, static_cast<unsigned char>(text[i]));
    } else if (is_terminal_control(static_cast<char32_t>(c))) {
      append_escape(out, static_cast<char32_t>(c));
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

// Keeps line feeds as real line breaks by cutting there before terminal_text would escape them.
// Every piece, the last included, gets a line feed, so empty text yields a single one; the CR of a
// CR LF pair shows up as an escape.
std::string terminal_lines(std::string_view text) {
  std::string out;
  while (true) {
    const std::size_t end = text.find('\n');
    out += terminal_text(text.substr(0, end));
    out += '\n';
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

}  // namespace quellbrook
