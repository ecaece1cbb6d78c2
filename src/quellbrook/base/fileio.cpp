/*
 * Writes whole files by way of a temporary file and a rename, reads files into strings, and turns
 * times, values and paths into the text that messages and pages show. The text and binary writers
 * share write_atomically; the text one first translates line ends where the platform's differs
 * from LF. read_regular_file goes through open_regular_input, which asks the open handle what it
 * is before a byte is read, while read_file_bytes uses plain stdio. Failures become exceptions
 * whose messages show the path as path_text gives it.
 */
#include "quellbrook/base/fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;

// The two specific kinds derive from FileSystemError, so a caller that catches the base gets them
// as well; the message is the same for each kind.
[[noreturn]] void throw_file_error(const char* action, const fs::path& path,
                                   std::error_code error) {
  std::string message =
      std::string("Could not ") + action + " " + path_text(path) + ": " + error.message();
  if (error == std::errc::no_such_file_or_directory) throw NotFoundError(message);
  if (error == std::errc::file_exists) throw AlreadyExistsError(message);
  throw FileSystemError(message);
}

// Reads errno, so it must run before any other call that could change it. The callers below save
// its result, or pass it as an argument, before they clean up.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::FILE* open_file(const fs::path& path, const char* mode) {
  return platform::open_stdio_file(path, mode);
}

// Writes the bytes to a fresh temporary file beside the target and renames it over
// the target, so readers see either the old file or the complete new one.
fs::path write_atomically(const fs::path& path, std::string_view bytes) {
  fs::path folder = path.parent_path();
  std::error_code error;
  if (!folder.empty()) {
    fs::create_directories(folder, error);
    if (error) throw_file_error("write", path, error);
  }
  // Runs after the folders exist and before this call makes its own temporary file.
  remove_ended_writers_files(folder);

  fs::path temporary;
  std::FILE* file = nullptr;
  int cleanup = -1;
  // Only a name that is already taken leads to another try with a new random name; any other error
  // is thrown at once. After 16 taken names the loop ends with file still null.
  for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
    temporary = temporary_path_for(path);
    // Removed also when the process is asked to end meanwhile: registered before it
    // exists, so a termination request never finds it there unregistered.
    cleanup = platform::register_cleanup(temporary);
    // "x": never reuse or follow an existing name.
    file = open_file(temporary, "wbx");
    if (file != nullptr) break;
    std::error_code error = last_error();
    // A taken name belongs to another file. Its registration must go before the next try, or a
    // termination request would remove that file.
    platform::unregister_cleanup(cleanup);
    if (error != std::errc::file_exists) throw_file_error("write", path, error);
  }
  if (file == nullptr)
    throw_file_error("write", path, std::make_error_code(std::errc::file_exists));

  // Never returns, since throw_file_error throws. It captures by reference and so sees whether the
  // file is still open. The file is closed before the removal because Windows does not normally
  // delete an open file.
  auto fail = [&](std::error_code cause) {
    if (file != nullptr) std::fclose(file);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    platform::unregister_cleanup(cleanup);
    throw_file_error("write", path, cause);
  };
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    fail(last_error());
  // Synced before the rename, so a crash never leaves a half-written file in place.
  if (std::fflush(file) != 0 || !platform::sync_stdio_file(file)) fail(last_error());
  int closed = std::fclose(file);
  // fclose gives up the stream even when it reports an error, so the pointer is cleared first;
  // otherwise fail would close it a second time.
  file = nullptr;
  if (closed != 0) fail(last_error());

  error = platform::replace_file(temporary, path);
  if (error) fail(error);
  // From here the temporary name is gone and the target is complete, so there is nothing left to
  // remove on termination.
  platform::unregister_cleanup(cleanup);
  // The rename is an entry in the folder, which syncing the file itself does not cover.
  platform::sync_folder(folder);
  return path;
}

}  // namespace

std::string text_file_bytes(std::string_view text) {
  const std::string_view end = platform::line_end();
  if (end == "\n") return std::string(text);
  std::string translated;
  // Leaves room for one extra byte per 16 bytes of text: 1600 bytes reserve 1700, enough for 100
  // line ends of two bytes without growing.
  translated.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') {
      translated += end;
    } else {
      translated += c;
    }
  }
  return translated;
}

fs::path write_text_file(const fs::path& path, std::string_view text) {
  // Where the line end is LF already, the text is written as it stands, without a copy.
  if (platform::line_end() == "\n") return write_atomically(path, text);
  return write_atomically(path, text_file_bytes(text));
}

fs::path write_binary_file(const fs::path& path, std::string_view bytes) {
  return write_atomically(path, bytes);
}

std::string read_file_bytes(const fs::path& path) {
  std::FILE* file = open_file(path, "rb");
  if (file == nullptr) throw_file_error("read", path, last_error());
  std::string bytes;
  char buffer[1 << 16];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno; it is used only when ferror reported a
  // failure.
  std::error_code error = last_error();
  std::fclose(file);
  if (failed) throw_file_error("read", path, error);
  return bytes;
}

void refuse_unless_regular(const fs::path& path, const platform::FileFacts& facts) {
  if (!facts.regular && !facts.directory)
    throw DataFileError("Not a regular file: " + path_text(path));
}

void throw_open_error(const fs::path& path, std::error_code error) {
  // A socket cannot be opened at all; what stands there is told after the failure.
  std::error_code ignored;
  // Follows links, so a link to a socket counts as one. If status itself fails, the type matches
  // none of these and the error from opening is reported.
  auto type = fs::status(path, ignored).type();
  if (type == fs::file_type::socket || type == fs::file_type::fifo ||
      type == fs::file_type::character || type == fs::file_type::block) {
    throw DataFileError("Not a regular file: " + path_text(path));
  }
  std::string message = "Could not read " + path_text(path) + ": " + error.message();
  if (error == std::errc::no_such_file_or_directory) throw NotFoundError(message);
  throw FileSystemError(message);
}

void throw_read_error(const fs::path& path, std::error_code error) {
  throw FileSystemError("Could not read " + path_text(path) + ": " + error.message());
}

OpenedInput open_regular_input(const fs::path& path) {
  std::error_code error;
  OpenedInput input{platform::ReadableFile::open(path, error), {}};
  if (error) throw_open_error(path, error);
  input.facts = input.file.facts(error);
  if (error) throw_read_error(path, error);
  // refuse_unless_regular lets folders pass, so they are turned away here.
  if (input.facts.directory) {
    throw_read_error(path, std::make_error_code(std::errc::is_a_directory));
  }
  refuse_unless_regular(path, input.facts);
  return input;
}

std::string read_regular_file(const fs::path& path) {
  OpenedInput input = open_regular_input(path);
  std::error_code error;
  std::string bytes;
  char buffer[1 << 16];
  // A count of zero ends the loop both at the end of the file and on failure; the error code
  // checked afterwards tells them apart.
  for (std::size_t got; (got = input.file.read(buffer, sizeof buffer, error)) > 0;) {
    bytes.append(buffer, got);
  }
  if (error) throw_read_error(path, error);
  return bytes;
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970, so the time of day is never negative: one
  // microsecond before the epoch gives 1969-12-31T23:59:59.999999+00:00, not a negative time on
  // 1970-01-01.
  auto micros = floor<microseconds>(when);
  auto day = floor<days>(micros);
  year_month_day date{day};
  hh_mm_ss time{micros - day};
  char buffer[64];
  int length = std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  auto fraction = time.subseconds().count();
  // The six digits keep leading zeros: 5000 microseconds become ".005000".
  if (fraction != 0) {
    length +=
        std::snprintf(buffer + length, sizeof buffer - length, ".%06d", static_cast<int>(fraction));
  }
  return std::string(buffer, length) + "+00:00";
}

std::string utc_timestamp() { return utc_timestamp(std::chrono::system_clock::now()); }

std::string path_text(const fs::path& path) { return valid_utf8(platform::path_bytes(path)); }

fs::path path_from_text(std::string_view text) {
  // char8_t makes the path read the bytes as UTF-8; plain char would be read in the active code
  // page on Windows.
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string library_path(const fs::path& path) { return platform::path_bytes(path); }

std::string html_value(std::string_view text) {
  std::string escaped = html_escape(text);
  // The unescaped text is what gets tested.
  if (!needs_bidi_isolation(text)) return escaped;
  return "<bdi>" + escaped + "</bdi>";
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is enough for UTF-8, because no byte of a multibyte character equals one of
  // these five ASCII characters.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

fs::path expand_home(const fs::path& path) {
  // The bytes themselves, not the shown text: a name that is not UTF-8 must survive.
  std::string text = library_path(path);
  if (text.empty() || text.front() != '~') return path;
  std::size_t end = 1;
  while (end < text.size() && !platform::is_path_separator(text[end])) ++end;
  // For "~ann/x" end is 4, so home_of gets "ann" and "/x" is appended to the result; for "~" or
  // "~/x" end is 1 and the user's own home is taken.
  std::string home = end == 1 ? platform::own_home() : platform::home_of(text.substr(1, end - 1));
  // An unknown user or no known home leaves the path as given.
  if (home.empty()) return path;
  while (home.size() > 1 && platform::is_path_separator(home.back())) home.pop_back();
  // With "/" as home, "~/x" must become "/x" and not "//x". A bare "~" has nothing after it and
  // keeps "/".
  if (home.size() == 1 && platform::is_path_separator(home.front()) && end < text.size()) {
    home.clear();
  }
  return path_from_text(home + text.substr(end));
}

fs::path resolve_path(const fs::path& path) {
  std::error_code error;
  // An empty path stands for the current folder.
  fs::path absolute = path.empty() ? fs::current_path(error) : fs::absolute(path, error);
  if (!error) absolute = fs::weakly_canonical(absolute, error);
  if (error) throw_file_error("resolve", path, error);
  // "folder/" and "folder" name the same place.
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace quellbrook
