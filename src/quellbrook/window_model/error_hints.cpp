/*
 * Rethrows a stored exception to read which remedy it suggests and which file it names, then
 * matches that file against the two panel paths. The remedy picks the sentence and the matched
 * side fills in its wording; an empty string means there is no advice.
 */
#include "quellbrook/window_model/error_hints.h"

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"

namespace quellbrook {

std::string remedy_hint(const std::exception_ptr& error, const std::string& left_path,
                        const std::string& right_path) {
  Remedy remedy = Remedy::none;
  std::string file;
  try {
    // The pointer must hold an exception: rethrowing a null one is undefined behaviour.
    std::rethrow_exception(error);
  } catch (const Error& e) {
    remedy = e.remedy();
    file = e.remedy_file();
  } catch (...) {
    return {};
  }
  // The reader names a file as the path it was handed, which is the panel's text.
  bool left = false;
  // The panel text takes the round trip through a path before it is compared, so a spelling that
  // the conversion changes can still match. Left is tested first and wins when both fields name
  // the same file.
  if (file == path_text(path_from_text(left_path))) {
    left = true;
  } else if (file != path_text(path_from_text(right_path))) {
    return {};
  }
  const std::string side = left ? "left" : "right";
  const std::string Side = left ? "Left" : "Right";
  const std::string first_lines = "; the dialog shows the file's first lines as they are.";
  switch (remedy) {
    case Remedy::encoding:
      return "Open Read options\u2026 of the " + side +
             " file and choose its Encoding (windows-1252 or latin-1 for most Western European "
             "exports)" +
             first_lines;
    case Remedy::header_line_or_delimiter:
      return "Open Read options\u2026 of the " + side +
             " file and set its Header line or its Delimiter" + first_lines;
    case Remedy::sheet:
      return "Pick a sheet in the " + Side + " sheet field.";
    case Remedy::columns:
      return "Click Analyze columns to pair the columns of the " + side +
             " file again, or pick another " + Side + " column in the rule's row.";
    case Remedy::none:
      break;
  }
  return {};
}

}  // namespace quellbrook
