/*
 * Converts read options to dialog texts and back, and words what the reader found. The way back
 * collects the fields that are not automatic into a JSON object and hands it to the rule file's
 * parser and check, which decide what is valid. The preview reuses that conversion on one field at
 * a time, so a mistake in one cannot keep the other from taking effect. A pair of small helpers
 * spells tabs and spaces as words in one direction and undoes it in the other.
 */
#include "quellbrook/window_model/read_options_texts.h"

#include <array>
#include <optional>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/model/read_options.h"
#include "quellbrook/reading/loader.h"

namespace quellbrook {

namespace {

constexpr const char* TAB_WORD = "Tab";
constexpr const char* SPACE_WORD = "space";
constexpr const char* NONE_WORD = "none";

// A character that cannot be seen in a field, in words; others as themselves.
std::string character_text(std::string_view text) {
  if (text == "\t") return TAB_WORD;
  if (text == " ") return SPACE_WORD;
  return std::string(text);
}

// The reverse of character_text; a typed "\t" is a tab, as in rule files.
std::string character_of(const std::string& text) {
  if (text == TAB_WORD || text == "\\t") return "\t";
  if (text == SPACE_WORD) return " ";
  return text;
}

// An emptied field counts the same as "auto", so clearing it hands the option back to the
// automatic reading.
bool is_automatic(const std::string& text) { return text.empty() || text == AUTO_TEXT; }

struct Word {
  std::string_view value;
  std::string_view words;
};

// The result views either the table's words or `value` itself when no entry matches, so it lives
// no longer than the caller's string. Callers copy it into a std::string at once.
std::string_view lookup(std::string_view value, std::initializer_list<Word> table) {
  for (const Word& word : table) {
    if (word.value == value) return word.words;
  }
  return value;
}

}  // namespace

std::vector<std::string> read_option_choices(std::string_view member) {
  if (member == "encoding") {
    std::vector<std::string> choices = {AUTO_TEXT};
    // The names come from encoding_name, as they do in read_options_texts, so an encoding that is
    // set shows in the same spelling as the entry offered here.
    for (TextEncoding encoding :
         {TextEncoding::utf_8, TextEncoding::cp932, TextEncoding::windows_1252,
          TextEncoding::latin_1, TextEncoding::utf_16, TextEncoding::windows_1250,
          TextEncoding::windows_1251, TextEncoding::cp850, TextEncoding::mac_roman,
          TextEncoding::gbk}) {
      choices.emplace_back(encoding_name(encoding));
    }
    return choices;
  }
  if (member == "delimiter") return {AUTO_TEXT, ",", TAB_WORD, ";", "|"};
  if (member == "quote") return {AUTO_TEXT, "\"", "'", NONE_WORD};
  if (member == "header_row") return {AUTO_TEXT, "1", "2", "3"};
  // The comment prefix has no automatic entry: the list opens with "none", the default in
  // ReadOptionsTexts, just as "keep" opens the list for trailing empty columns.
  if (member == "comment") return {NONE_WORD, "#"};
  if (member == "decimal_separator") return {AUTO_TEXT, ".", ","};
  if (member == "thousands_separator") return {AUTO_TEXT, ",", ".", SPACE_WORD, "'", NONE_WORD};
  if (member == "date_order") return {AUTO_TEXT, "YMD", "DMY", "MDY"};
  if (member == "trailing_empty_columns") return {"keep", "drop"};
  return {};
}

// Starts from the default texts and overwrites only the members that are set, so an unset option
// keeps its "auto", "none" or "keep".
ReadOptionsTexts read_options_texts(const ReadOptions& options) {
  ReadOptionsTexts texts;
  if (options.encoding) texts.encoding = encoding_name(*options.encoding);
  if (options.delimiter) texts.delimiter = character_text(std::string(1, *options.delimiter));
  // Three states must stay apart: an unset quote remains "auto", a NUL character means no quoting
  // and shows as "none", and another character shows as itself.
  if (options.quote) {
    texts.quote =
        *options.quote == '\0' ? NONE_WORD : character_text(std::string(1, *options.quote));
  }
  if (options.header_row) texts.header_row = std::to_string(*options.header_row);
  if (options.comment) texts.comment = character_text(*options.comment);
  if (options.decimal_separator)
    texts.decimal_separator = std::string(1, *options.decimal_separator);
  // Unset and empty differ here too: unset stays "auto", while an empty separator reads "none" and
  // a single blank reads "space".
  if (options.thousands_separator) {
    texts.thousands_separator = options.thousands_separator->empty()
                                    ? NONE_WORD
                                    : character_text(*options.thousands_separator);
  }
  if (options.date_order) texts.date_order = date_order_name(*options.date_order);
  if (options.drop_trailing_empty_columns) texts.trailing_empty_columns = "drop";
  return texts;
}

ReadOptions read_options_from_texts(const ReadOptionsTexts& texts, std::string_view side) {
  // The texts become the members a rule file would hold, so the dialog accepts
  // exactly what a rule file accepts and says so in the same words.
  JsonValue members = JsonValue::object();
  // `value` stands in for the text in fields that use words; without it the text goes in as typed.
  // The automatic test looks at the typed text and not at `value`, so a quote of "none" is still
  // set although its value is the empty string.
  auto put = [&members](std::string_view member, const std::string& text,
                        std::optional<std::string> value) {
    if (!is_automatic(text)) members.set(member, value ? std::move(*value) : text);
  };
  put("encoding", texts.encoding, std::nullopt);
  put("delimiter", texts.delimiter, character_of(texts.delimiter));
  put("quote", texts.quote, texts.quote == NONE_WORD ? std::string() : character_of(texts.quote));
  // Passed on as a string, "3" and not 3, which leaves the conversion and its error message to the
  // rule file's parser.
  put("header_row", texts.header_row, std::nullopt);
  // For the comment "none" means no member at all, whereas for the quote and the thousands
  // separator it becomes an empty string that is set.
  if (texts.comment != NONE_WORD) put("comment", texts.comment, character_of(texts.comment));
  put("decimal_separator", texts.decimal_separator, std::nullopt);
  put("thousands_separator", texts.thousands_separator,
      texts.thousands_separator == NONE_WORD ? std::string()
                                             : character_of(texts.thousands_separator));
  put("date_order", texts.date_order, std::nullopt);
  put("trailing_empty_columns", texts.trailing_empty_columns, std::nullopt);
  ReadOptions options = read_options_from_json(members, ReadOptions{}, side);
  check_read_options(options, side);
  return options;
}

std::string reading_in_words(const std::optional<TextFormat>& format) {
  if (!format) return "Workbook: read options do not apply";
  std::string encoding(lookup(format->encoding, {{"utf-8", "UTF-8"},
                                                 {"cp932", "CP932"},
                                                 {"windows-1252", "Windows-1252"},
                                                 {"latin-1", "Latin-1"},
                                                 {"utf-16", "UTF-16"},
                                                 {"windows-1250", "Windows-1250"},
                                                 {"windows-1251", "Windows-1251"},
                                                 {"cp850", "CP850"},
                                                 {"mac-roman", "Mac Roman"},
                                                 {"gbk", "GBK"}}));
  std::string delimiter(1, format->delimiter);
  // lookup may return a view of `delimiter` itself, so a separate string is built before the
  // assignment overwrites the characters.
  delimiter = std::string(lookup(
      delimiter,
      {{",", "Comma"}, {"\t", TAB_WORD}, {";", "Semicolon"}, {"|", "Pipe"}, {" ", "Space"}}));
  // A NUL quote is put in words, since copying it would place an invisible NUL character in the
  // sentence.
  std::string quote = format->quote == '\0' ? NONE_WORD : std::string(1, format->quote);
  return encoding + ", delimiter " + delimiter + ", quote " + quote + ", header line " +
         std::to_string(format->header_line);
}

std::string first_lines_preview(const std::string& path, const ReadOptionsTexts& texts,
                                std::size_t count) {
  if (path.empty()) return "No file chosen: pick the file in the Files panel to see its lines.";
  // Each text alone: an encoding is previewed even while another field is wrong.
  std::optional<TextEncoding> encoding;
  std::int64_t header_line = 1;
  try {
    // Fresh texts with the other fields at their defaults isolate this one. If it is rejected,
    // `encoding` stays empty and the file is read just as with "auto"; the message is dropped, so
    // the side name passed here is not shown.
    ReadOptionsTexts alone;
    alone.encoding = texts.encoding;
    encoding = read_options_from_texts(alone, "previewed").encoding;
  } catch (const Error&) {
  }
  try {
    ReadOptionsTexts alone;
    alone.header_row = texts.header_row;
    header_line = read_options_from_texts(alone, "previewed").header_row.value_or(1);
  } catch (const Error&) {
  }
  const std::filesystem::path file = path_from_text(path);
  std::vector<std::string> lines;
  try {
    lines = first_lines(file, count, encoding);
  } catch (const Error& error) {
    return message_with_detail(error);
  }
  if (lines.empty()) {
    return "No lines to show: the file is empty, or a workbook, which read options do not "
           "apply to.";
  }
  std::string out = "First lines of " + path_text(file.filename()) + ", as they stand in it:";
  const std::size_t width = std::to_string(lines.size()).size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const bool header = static_cast<std::int64_t>(i + 1) == header_line;
    out += "\n" + std::string(header ? "\u25B8 " : "  ") + std::string(width - number.size(), ' ') +
           number + "  " + terminal_text(lines[i]);
  }
  return out;
}

std::string with_notices(const std::string& status, const std::vector<std::string>& notices) {
  std::string out = status;
  // The first notice brings the dash and later ones a semicolon: "Done" with "a" and "b" becomes
  // "Done — a; b". Without notices the status comes back unchanged.
  for (std::size_t i = 0; i < notices.size(); ++i) {
    out += (i == 0 ? " \u2014 " : "; ") + notices[i];
  }
  return out;
}

}  // namespace quellbrook
