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

  // A random name beside the target, created exclusively so that two writers never
  // share a temporary file. It is registered for removal before it exists, so a
  // termination request never finds it there unregistered.
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    temporary_ = path_;
    temporary_ += "." + std::to_string(random()) + ".tmp";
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
