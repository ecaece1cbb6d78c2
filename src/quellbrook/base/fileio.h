#pragma once
// File writing, time stamps, HTML escaping and path helpers shared by every unit.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quellbrook/platform/platform.h"

namespace quellbrook {

// Writes `text` in text mode (each LF becomes the platform's line end), creating
// parent folders first and replacing any existing file atomically: a temporary file
// in the same folder is written, flushed and renamed over the target. Returns the
// path written. Throws FileSystemError (NotFoundError, AlreadyExistsError) on
// failure, leaving an earlier file of that name intact.
std::filesystem::path write_text_file(const std::filesystem::path& path, std::string_view text);
// The same without line-end translation.
std::filesystem::path write_binary_file(const std::filesystem::path& path, std::string_view bytes);
// The bytes write_text_file writes for `text`: each LF the platform's line end.
std::string text_file_bytes(std::string_view text);

// Writes a file piece by piece with the same guarantees as write_text_file: parent
// folders are created, the bytes go to a temporary file in the target's folder
// (created exclusively, never through a link, and written only through the handle
// that created it), and commit() flushes it to disk and renames it over the target
// (a link standing at the target's name is replaced, not followed). A writer
// destroyed without commit() removes its temporary file and leaves any earlier file
// intact; so does a termination request (SIGINT, SIGTERM) while it lives.
// Throws FileSystemError (NotFoundError, AlreadyExistsError) from any step.
class AtomicFileWriter {
 public:
  enum class Mode {
    Binary,    // bytes as given
    Text,      // each LF becomes the platform's line end
    External,  // another writer fills temporary_path(); write() is not used
  };

  explicit AtomicFileWriter(std::filesystem::path path, Mode mode = Mode::Binary);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view bytes);
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& temporary_path() const { return temporary_; }
  // Flushes the written bytes to disk and closes the temporary file, which stays
  // until commit() or the writer's end. Repeating it does nothing.
  void finish();
  // Makes the written file the target and returns the target's path.
  std::filesystem::path commit();
  // Commits several writers as one set: each is finished, then all are renamed over
  // their targets in one quick burst during which a termination request waits, so
  // the set is replaced whole. Throws before any rename when a target is a folder.
  static void commit_together(const std::vector<AtomicFileWriter*>& writers);

 private:
  void put(std::string_view bytes);

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  Mode mode_;
  std::FILE* file_ = nullptr;
  std::size_t unsynced_ = 0;  // bytes written since the last start of writeback
  int cleanup_ = -1;
  bool finished_ = false;
  bool committed_ = false;
};

// The name of a new temporary file beside `path` for a writer of this process:
// "{name}.qb{mark}-{twelve hexadecimal digits}.tmp", the mark being this process's
// (platform::process_mark), so that a later run can tell whether its writer still
// runs; "{name}.{twelve hexadecimal digits}.tmp" where the system gives no mark.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);
// The same name with `end` (".work", say) in place of ".tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path, std::string_view end);
// The process mark in a name that temporary_path_for(path, end) gives; empty for any
// other name.
std::string_view temporary_name_mark(std::string_view name, std::string_view end);

// Removes from `folder` the temporary files that writers of ended processes left
// (a process ended by SIGKILL or a power cut cannot remove its own): plain files
// named as temporary_path_for names them whose mark says that their process has
// certainly ended. Nothing else is touched: a file of a writer that still runs, of a
// process that cannot be told (another machine, an earlier start of this one), of
// another program, or under another name stays. Every writer above calls it for its
// target's folder before it makes its own temporary file. Throws nothing.
void remove_ended_writers_files(const std::filesystem::path& folder);

// A file the program reads, named by the part it plays ("left input file").
struct InputFile {
  std::string role;
  std::filesystem::path path;
};

// The files a run reads, each known by what it is rather than by its name: the same
// file however it is reached (links, other spellings, hard links). A file that does
// not exist when the set is made is no one's.
class InputFiles {
 public:
  explicit InputFiles(std::vector<InputFile> files);
  // The input that writing `output` would replace, or null.
  const InputFile* replaced_by(const std::filesystem::path& output) const;
  // Throws FileSystemError "Output would replace the {role}: {output}" when one of
  // `outputs` is one of the inputs.
  void check(const std::vector<std::filesystem::path>& outputs) const;

 private:
  std::vector<InputFile> files_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> identities_;  // of files_, in order
};

// Creates a folder with all missing parents (an existing folder is fine) and returns
// it. Throws AlreadyExistsError when a file stands where a folder is needed, else
// FileSystemError.
std::filesystem::path make_folders(const std::filesystem::path& folder);

// The folders make_folders(folder) would create, innermost first; empty when the
// folder is there. Throws nothing: a path that cannot be asked about counts as there.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder);
// Removes each of `folders` that is an empty folder, in order (innermost first, as
// missing_folders lists them), so that a failed step takes away the folders it made
// and nothing that something else has put into them since. Throws nothing.
void remove_empty_folders(const std::vector<std::filesystem::path>& folders);

// Reads a whole file; throws NotFoundError / FileSystemError.
std::string read_file_bytes(const std::filesystem::path& path);

// Refuses what is not a plain file, as its open handle tells (a named pipe, a device,
// a socket): reading one may wait for ever or never end. Throws DataFileError "Not
// a regular file: {path}". Folders are left to the caller.
void refuse_unless_regular(const std::filesystem::path& path, const platform::FileFacts& facts);
// A file that could not be opened: DataFileError "Not a regular file: {path}" when a
// socket or the like stands there, else FileSystemError "Could not read {path}: ..."
// (NotFoundError when nothing is there).
[[noreturn]] void throw_open_error(const std::filesystem::path& path, std::error_code error);

// FileSystemError "Could not read {path}: {error}".
[[noreturn]] void throw_read_error(const std::filesystem::path& path, std::error_code error);

// An input file opened for reading, with what its handle told of it.
struct OpenedInput {
  platform::ReadableFile file;
  platform::FileFacts facts;
};
// Opens an input file and asks its handle what it is, so that the facts describe the
// file that is read and a named pipe or device is refused before anything waits on
// it. Throws as throw_open_error does, FileSystemError for a folder or a handle that
// cannot tell, and as refuse_unless_regular does.
OpenedInput open_regular_input(const std::filesystem::path& path);

// Reads a whole plain file through the handle open_regular_input opens, for files the
// program keeps for itself (a register, its settings), so that a pipe or a device
// standing at the name neither blocks nor fills memory. Throws as
// open_regular_input does, and FileSystemError when reading fails.
std::string read_regular_file(const std::filesystem::path& path);

// Now in UTC as YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00; the point and the six
// microsecond digits are left out when the microseconds are zero.
std::string utc_timestamp();
// The same text for a given time point (truncated to whole microseconds).
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// & < > " ' escaped as &amp; &lt; &gt; &quot; &#x27;.
std::string html_escape(std::string_view text);
// A value's text for an HTML page: escaped as html_escape does, and enclosed in
// <bdi>...</bdi> when needs_bidi_isolation says it could reorder the text around
// it (a right-to-left override in one value would otherwise turn the arrow and the
// next value around). Any other text gives exactly the bytes of html_escape.
std::string html_value(std::string_view text);

// A path as text for messages and text files (JSON, HTML, CSV, ERROR.txt, the
// terminal): in the platform's native form, always valid UTF-8. Bytes of a POSIX
// name that are not UTF-8, and lone surrogates of a Windows name, are shown as
// U+FFFD; any other path gives its UTF-8 text unchanged.
std::string path_text(const std::filesystem::path& path);
// A UTF-8 text as a path, on every platform (the reverse of path_text for names
// that are valid UTF-8).
std::filesystem::path path_from_text(std::string_view text);
// A path as a C library that opens files by a char name takes it: the native bytes
// on POSIX, UTF-8 on Windows. Nothing is replaced, so the name still opens the
// same file; never shown to anyone.
std::string library_path(const std::filesystem::path& path);

// A leading ~ or ~user becomes that user's home folder.
std::filesystem::path expand_home(const std::filesystem::path& path);
// Absolute and canonical with links followed; a missing tail is kept as given.
std::filesystem::path resolve_path(const std::filesystem::path& path);

}  // namespace quellbrook
