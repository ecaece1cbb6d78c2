#pragma once
// What the window tells the user to do about an error whose remedy is known: the
// field of the Read options dialog, the sheet field or the rule grid that puts it
// right, for the left or the right file.

#include <exception>
#include <string>

namespace quellbrook {

// The line the window shows under an error's message, or "" when the error names no
// remedy or concerns neither file: for the file `left_path` or `right_path` (the path
// texts of the Files panel) that the error names,
// - encoding: "Open Read options… of the left file and choose its Encoding
//   (windows-1252 or latin-1 for most Western European exports); the dialog shows
//   the file's first lines as they are."
// - header line or delimiter: "Open Read options… of the left file and set its
//   Header line or its Delimiter; the dialog shows the file's first lines as they
//   are."
// - sheet: "Pick a sheet in the Left sheet field."
// - columns: "Click Analyze columns to pair the columns of the left file again, or
//   pick another Left column in the rule's row."
// Throws nothing.
std::string remedy_hint(const std::exception_ptr& error, const std::string& left_path,
                        const std::string& right_path);

}  // namespace quellbrook
