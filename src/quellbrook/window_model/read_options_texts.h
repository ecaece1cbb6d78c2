#pragma once
// The widget-free half of the window's "Read options…" dialog and of the Files
// panel's line on how each file was read: read options as the texts the dialog
// shows and takes, and the reader's findings in words. The dialog only shows these
// texts; every decision on them is made here.

#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/model/model.h"

namespace quellbrook {

// The text a field shows for an option left to the automatic reading.
inline constexpr const char* AUTO_TEXT = "auto";

// The dialog's nine fields, one per read option. "auto" (or "") leaves an option
// to the automatic reading. Characters that cannot be seen are written in words:
// "Tab" and "space"; "none" is the empty quote or thousands separator (and, for
// the comment, no comment prefix). A header line is a whole number from 1. Empty
// trailing columns are "keep" (the default) or "drop".
struct ReadOptionsTexts {
  std::string encoding = AUTO_TEXT;
  std::string delimiter = AUTO_TEXT;
  std::string quote = AUTO_TEXT;
  std::string header_row = AUTO_TEXT;
  std::string comment = "none";
  std::string decimal_separator = AUTO_TEXT;
  std::string thousands_separator = AUTO_TEXT;
  std::string date_order = AUTO_TEXT;
  std::string trailing_empty_columns = "keep";
  friend bool operator==(const ReadOptionsTexts&, const ReadOptionsTexts&) = default;
};

// The texts a field offers, "auto" first, for a member of READ_OPTION_MEMBERS
// ("encoding", "delimiter", ...); empty for any other name. Throws nothing.
std::vector<std::string> read_option_choices(std::string_view member);

// The texts showing `options`: "auto" for every member that is not set ("none" for
// the comment). Throws nothing.
ReadOptionsTexts read_options_texts(const ReadOptions& options);

// The options the texts state. `side` ("left" or "right") names the file in
// messages. Throws InvalidValueError with the rule file's messages for the same
// values ("Unsupported delimiter 'ab' for the left file; expected ...", "The
// delimiter and quote of the left file must differ").
ReadOptions read_options_from_texts(const ReadOptionsTexts& texts, std::string_view side);

// How the reader read a file, in words: "UTF-8, delimiter Tab, quote none, header
// line 3" for delimited text, "Workbook: read options do not apply" for a workbook
// (no text format). Throws nothing.
std::string reading_in_words(const std::optional<TextFormat>& format);

// The first lines of the file at `path` (a path text of the Files panel) as the
// dialog shows them under `texts`: "First lines of {name}, as they stand in it:",
// then the lines numbered from 1, each as terminal_text shows it (so tabs read \t
// and bytes not valid in the encoding \xHH), the line the Header line text names
// marked "▸"; or one line saying why there is nothing to show (no file chosen, a
// workbook, the reader's message). Only the Encoding text changes what is read. Reads
// the file; throws nothing.
std::string first_lines_preview(const std::string& path, const ReadOptionsTexts& texts,
                                std::size_t count = 12);

// `status`, then " — " and the notices joined by "; " when there are any. Throws
// nothing.
std::string with_notices(const std::string& status, const std::vector<std::string>& notices);

}  // namespace quellbrook
