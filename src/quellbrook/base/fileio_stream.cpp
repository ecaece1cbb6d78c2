// Piecewise atomic file writing: large reports are streamed to a temporary file and
// renamed over the target, so a reader never sees half a report.

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook {
namespace {

constexpr std::size_t BUFFER_SIZE = 1 << 16;
constexpr std::size_t WRITEBACK_STEP = std::size_t{32} << 20;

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

constexpr std::string_view MARK_START = ".qb";
constexpr std::string_view TEMPORARY_END = ".tmp";
constexpr std::size_t RANDOM_DIGITS = 12;

bool hexadecimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string_view temporary_name_mark(std::string_view name, std::string_view end) {
  if (!name.ends_with(end)) return {};
  name.remove_suffix(end.size());
  const std::size_t start = name.rfind(MARK_START);
  if (start == std::string_view::npos || start == 0) return {};
  std::string_view tail = name.substr(start + MARK_START.size());
  const std::size_t dash = tail.rfind('-');
  if (dash == std::string_view::npos || tail.size() - dash - 1 != RANDOM_DIGITS ||
      !hexadecimal(tail.substr(dash + 1))) {
    return {};
  }
  return tail.substr(0, dash);
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  return temporary_path_for(path, TEMPORARY_END);
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path, std::string_view end) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string random;
  auto bits = generator();
  for (std::size_t i = 0; i < RANDOM_DIGITS; ++i, bits >>= 4) random += DIGITS[bits & 0xF];
  const std::string mark = platform::process_mark();
  std::filesystem::path temporary = path;
  temporary += mark.empty() ? "." + random + std::string(end)
                            : std::string(MARK_START) + mark + "-" + random + std::string(end);
  return temporary;
}

void remove_ended_writers_files(const std::filesystem::path& folder) {
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  std::error_code error;
  std::filesystem::directory_iterator entries(where, error);
  for (std::filesystem::directory_iterator end; !error && entries != end;
       entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    const std::string name = platform::path_bytes(path.filename());
    const std::string_view mark = temporary_name_mark(name, TEMPORARY_END);
    if (mark.empty()) continue;
    std::error_code ignored;
    // Only plain files: a link or a folder of that name is no leftover of ours.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ignored))) continue;
    if (platform::process_ended(mark)) std::filesystem::remove(path, ignored);
  }
}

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

std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(at, error);
    if (status.type() != std::filesystem::file_type::not_found) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  return missing;
}

void remove_empty_folders(const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) return;
    if (!std::filesystem::is_empty(folder, error) || error) return;
    // remove() takes an empty folder only, so a file put there meanwhile keeps it.
    if (!std::filesystem::remove(folder, error)) return;
  }
}

InputFiles::InputFiles(std::vector<InputFile> files) {
  for (InputFile& file : files) {
    if (auto identity = platform::file_identity(file.path)) {
      identities_.emplace_back(identity->device, identity->file);
      files_.push_back(std::move(file));
    }
  }
}

const InputFile* InputFiles::replaced_by(const std::filesystem::path& output) const {
  auto identity = platform::file_identity(output);
  if (!identity) return nullptr;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (identities_[i] == std::pair{identity->device, identity->file}) return &files_[i];
  }
  return nullptr;
}

void InputFiles::check(const std::vector<std::filesystem::path>& outputs) const {
  for (const std::filesystem::path& output : outputs) {
    if (const InputFile* input = replaced_by(output)) {
      std::u8string text = output.u8string();
      throw FileSystemError("Output would replace the " + input->role + ": " +
                            std::string(text.begin(), text.end()));
    }
  }
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, Mode mode)
    : path_(std::move(path)), mode_(mode) {
  std::filesystem::path folder = path_.parent_path();
  if (!folder.empty()) make_folders(folder);

  remove_ended_writers_files(folder);
  // A random name beside the target, created exclusively so that two writers never
  // share a temporary file. It is registered for removal before it exists, so a
  // termination request never finds it there unregistered.
  for (int attempt = 0;; ++attempt) {
    temporary_ = temporary_path_for(path_);
    cleanup_ = platform::register_cleanup(temporary_);
    file_ = open_exclusive(temporary_);
    if (file_) break;
    std::error_code error = last_error();
    platform::unregister_cleanup(cleanup_);
    if (error != std::errc::file_exists || attempt > 100) throw_for("write", path_, error);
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
  platform::unregister_cleanup(cleanup_);
}

void AtomicFileWriter::put(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    throw_for("write", path_, last_error());
  }
  // A large file goes to disk while it is written, so that finish() waits for its
  // last pieces only.
  unsynced_ += bytes.size();
  if (unsynced_ >= WRITEBACK_STEP) {
    if (std::fflush(file_) != 0) throw_for("write", path_, last_error());
    platform::start_writeback(file_);
    unsynced_ = 0;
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

void AtomicFileWriter::finish() {
  if (finished_) return;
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
  finished_ = true;
}

std::filesystem::path AtomicFileWriter::commit() {
  commit_together({this});
  return path_;
}

void AtomicFileWriter::commit_together(const std::vector<AtomicFileWriter*>& writers) {
  for (AtomicFileWriter* writer : writers) writer->finish();
  // A folder at a target's name would stop the burst halfway.
  for (AtomicFileWriter* writer : writers) {
    std::error_code error;
    if (std::filesystem::symlink_status(writer->path_, error).type() ==
        std::filesystem::file_type::directory) {
      throw_for("write", writer->path_, std::make_error_code(std::errc::is_a_directory));
    }
  }
  // Nothing in the burst allocates, so a termination request that waits for it
  // cannot stop another thread inside the allocator while this one needs it.
  std::size_t failed = writers.size();
  std::error_code failure;
  {
    platform::TerminationHold hold;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      AtomicFileWriter& writer = *writers[i];
      failure = platform::replace_file(writer.temporary_, writer.path_);
      if (failure) {
        failed = i;
        break;
      }
      platform::unregister_cleanup(writer.cleanup_);
      writer.cleanup_ = -1;
      writer.committed_ = true;
    }
  }
  if (failed < writers.size()) throw_for("write", writers[failed]->path_, failure);
  std::filesystem::path synced;
  for (AtomicFileWriter* writer : writers) {
    std::filesystem::path folder = writer->path_.parent_path();
    if (folder == synced) continue;
    platform::sync_folder(folder);
    synced = folder;
  }
}

}  // namespace quellbrook
