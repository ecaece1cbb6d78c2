#pragma once
// Unicode text services on UTF-8 strings: the program's whitespace set, trimming,
// full case folding, NFKC, character classes and line-boundary splitting.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellbrook {

// Unicode White_Space together with the separators U+001C..U+001F.
bool is_whitespace(char32_t c);
// Removes leading and trailing whitespace.
std::string trim(std::string_view text);
std::string_view trim_view(std::string_view text);
// True when the text is empty or only whitespace.
bool is_blank(std::string_view text);

// Unicode full case folding (Straße and STRASSE fold alike). Ill-formed bytes
// become U+FFFD here and in nfkc.
std::string case_fold(std::string_view text);
// NFKC normalization.
std::string nfkc(std::string_view text);

// General category L*.
bool is_letter(char32_t c);
// Any Numeric_Type other than None (², ½, Ⅰ, 一 included).
bool is_numeric(char32_t c);
// Nd digit value 0..9, or -1 when the character is not a decimal digit.
int decimal_digit_value(char32_t c);

// The line boundaries: LF, CR, CR LF, U+000B, U+000C, U+001C..U+001E, U+0085,
// U+2028, U+2029.
bool is_line_boundary(char32_t c);
// Splits at line boundaries; the boundaries are dropped, a final boundary does
// not start an empty line.
std::vector<std::string> split_lines(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values
// beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Decodes one code point at `pos` (< text.size()) and advances `pos`; an ill-formed
// sequence gives U+FFFD and is skipped.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values beyond
// U+10FFFF). to_utf32 and to_utf8 replace in the same way.
void append_utf8(std::string& out, char32_t c);
std::u32string to_utf32(std::string_view text);
std::string to_utf8(std::u32string_view text);
// The bytes with each ill-formed UTF-8 sequence (its maximal subpart) replaced by
// U+FFFD; well-formed text comes back unchanged.
std::string valid_utf8(std::string_view bytes);

// True when a text, set inside a left-to-right line, could change the order in
// which the text around it is shown: it holds a right-to-left letter or an Arabic
// digit (bidirectional classes R, AL and AN), or an explicit direction mark,
// embedding, override or isolate (U+200E, U+200F, U+061C, U+202A..U+202E,
// U+2066..U+2069). Such a text needs isolating; any other text never reorders its
// surroundings. Ill-formed bytes count as U+FFFD.
bool needs_bidi_isolation(std::string_view text);

// A whole number with a comma between each group of three digits: 10,000,000.
std::string grouped_number(std::uint64_t number);

// True for the characters a terminal may act on instead of showing: C0 controls,
// DEL, C1 controls and the bidirectional embeddings, overrides and isolates
// (U+202A..U+202E, U+2066..U+2069).
bool is_terminal_control(char32_t c);
// Appends the escape that messages show for a character or a stray byte: \t, \n
// and \r for those three, \xHH below U+0100, \uHHHH above (hex in lower case).
void append_escape(std::string& out, char32_t c);
// A text as it may be printed to a terminal: every character of is_terminal_control
// and each byte of an ill-formed UTF-8 sequence is written as its append_escape
// form, so a text from a data file cannot move the cursor, forge a status line or
// reorder what follows. Everything else, the backslash included, stays as it is.
std::string terminal_text(std::string_view text);
// A text of several lines (an error's detail) for a terminal: each line as
// terminal_text writes it, the lines ended by LF, so that the LFs between them stay
// line ends while every other control is escaped.
std::string terminal_lines(std::string_view text);

}  // namespace quellbrook
