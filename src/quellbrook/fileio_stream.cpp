// Piecewise atomic file writing: large reports are streamed to a temporary file and
// renamed over the target, so a reader never sees half a report.

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "quellbrook/errors.h"
#include "quellbrook/fileio.h"
#include "quellbrook/platform.h"

namespace quellbrook {
namespace {

constexpr std::size_t BUFFER_SIZE = 1 << 16;

[[noreturn]] void throw_for(const char* action, const std::filesystem::path& path,
                            std::error_code error) {
  std::string message =
      std::string("Could not ") + action + " " + path_text(path) + ": " + error.message();
  if (error == std::errc::no_such_file_or_directory) throw NotFoundError(message);
  if (error == std::errc::file_exists) throw AlreadyExistsError(message);
  throw FileSystemError(message);
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// "x": created exclusively, so an existing name (a link included) is never reused.
std::FILE* open_exclusive(const std::filesystem::path& path) {
  return platform::open_stdio_file(path, "wbx");
}

}  // namespace

std::filesystem::path make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && std::filesystem::is_directory(folder, error)) return folder;
  if (!error) error = std::make_error_code(std::errc::file_exists);
  // A file in the way shows up as "exists" for the last step and "not a directory"
  // for an earlier one; both mean the folder cannot be made there.
  if (error == std::errc::not_a_directory) error = std::make_error_code(std::errc::file_exists);
  throw_for("create", folder, error);
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, Mode mode)
    : path_(std::move(path)), mode_(mode) {
  std::filesystem::path folder = path_.parent_path();
  if (!folder.empty()) make_folders(folder);

  // A random name beside the target, created exclusively so that two writers never
  // share a temporary file.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    temporary_ = path_;
    temporary_ += "." + std::to_string(random()) + ".tmp";
    file_ = open_exclusive(temporary_);
    if (file_) break;
    if (errno != EEXIST || attempt > 100) throw_for("write", path_, last_error());
  }
  std::setvbuf(file_, nullptr, _IOFBF, BUFFER_SIZE);
  if (mode_ == Mode::External) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (committed_) return;
  if (file_) std::fclose(file_);
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

void AtomicFileWriter::put(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    throw_for("write", path_, last_error());
  }
}

void AtomicFileWriter::write(std::string_view bytes) {
  if (!file_) return;
  std::string_view end = platform::line_end();
  if (mode_ == Mode::Text && end != "\n") {
    for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n')) {
      put(bytes.substr(0, lf));
      put(end);
      bytes.remove_prefix(lf + 1);
    }
  }
  put(bytes);
}

std::filesystem::path AtomicFileWriter::commit() {
  if (file_) {
    bool flushed = std::fflush(file_) == 0 && platform::sync_stdio_file(file_);
    std::error_code error = last_error();
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) throw_for("write", path_, flushed ? last_error() : error);
  }
  if (mode_ == Mode::External) {
    // Another writer filled the file and closed it without syncing; without this a
    // crash of the system after the rename could leave an empty file in place.
    if (std::error_code error = platform::sync_file(temporary_)) throw_for("write", path_, error);
  }
  if (std::error_code error = platform::replace_file(temporary_, path_)) {
    throw_for("write", path_, error);
  }
  platform::sync_folder(path_.parent_path());
  committed_ = true;
  return path_;
}

}  // namespace quellbrook
