/*
 * Spills a job's records to disk and reads them back. A WorkFolder owns a directory beside the
 * output. Each WorkFile in it is written through a buffered stdio stream, switched to reading by
 * finish(), and then read by offset, so a WorkFileReader keeps its own position and buffer and
 * shares none with other readers. Failed writes end in WorkFolder::write_failed, which adds the
 * estimate that need_space() stored. Paths are registered for cleanup before they are created and
 * unregistered after removal.
 */
#include "quellbrook/base/work_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "quellbrook/base/byte_size.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"

namespace quellbrook {

namespace {

namespace fs = std::filesystem;

// Used both to name new folders and to recognise leftovers, so the two stay in step.
constexpr std::string_view WORK_FOLDER_END = ".work";
constexpr std::size_t WRITE_BUFFER = std::size_t{1} << 20;
// Written bytes are sent on to the disk every so often, so that a large work file
// never holds much memory in dirty pages.
constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{32} << 20;

// Work folders that ended processes left beside an output: folders named as
// WorkFolder names them whose mark says their process has certainly ended.
void remove_ended_work_folders(const fs::path& folder) {
  // Best effort: a folder that cannot be listed, or a leftover that cannot be removed, does not
  // stop the new job.
  std::error_code error;
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
  for (fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::path& path = entries->path();
    const std::string name = platform::path_bytes(path.filename());
    const std::string_view mark = temporary_name_mark(name, WORK_FOLDER_END);
    if (mark.empty()) continue;
    std::error_code ignored;
    // A link of that name is no leftover of ours.
    if (!fs::is_directory(fs::symlink_status(path, ignored))) continue;
    if (platform::process_ended(mark)) fs::remove_all(path, ignored);
  }
}

// A quota error has no std::errc name, so it is compared by its raw number where the platform
// defines one.
bool disk_full(std::error_code error) {
  return error == std::errc::no_space_on_device || error == std::errc::file_too_large
#if defined(EDQUOT)
         || error.value() == EDQUOT
#endif
      ;
}

}  // namespace

WorkFolder::WorkFolder(const fs::path& output) {
  fs::path parent = output.parent_path();
  // Must come before make_folders, after which no parent would be missing and the destructor would
  // not know which ones to remove.
  made_ = missing_folders(parent);
  if (!parent.empty()) make_folders(parent);
  remove_ended_work_folders(parent);
  // Registered before it exists, so a termination request never finds it there
  // unregistered; removed by then only when its files have gone.
  for (int attempt = 0;; ++attempt) {
    path_ = temporary_path_for(output, WORK_FOLDER_END);
    cleanup_ = platform::register_cleanup(path_, true);
    std::error_code error;
    if (fs::create_directory(path_, error)) break;
    platform::unregister_cleanup(cleanup_);
    // create_directory gives false without an error when the directory already exists; that case
    // becomes file_exists so that it is retried.
    if (!error) error = std::make_error_code(std::errc::file_exists);
    if (error != std::errc::file_exists || attempt > 100) {
      // The destructor does not run when a constructor throws, so the parents are removed here.
      remove_empty_folders(made_);
      throw FileSystemError("Could not create " + path_text(path_) + ": " + error.message());
    }
  }
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  // The folder goes first: its parents cannot be empty while it stands, and a termination request
  // in between still finds it registered.
  fs::remove_all(path_, ignored);
  platform::unregister_cleanup(cleanup_);
  remove_empty_folders(made_);
}

void WorkFolder::need_space(std::uint64_t bytes) {
  // Kept even when the check passes, since the disk may fill later; an unknown amount of free
  // space counts as enough.
  needed_ = bytes;
  std::optional<std::uint64_t> free = platform::free_disk_space(path_);
  if (free && *free < bytes) {
    throw FileSystemError("Not enough disk space for the work files in " + path_text(path_) +
                          ": about " + megabytes_text(bytes) + " needed, " + megabytes_text(*free) +
                          " free");
  }
}

void WorkFolder::write_failed(const fs::path& file, std::error_code error) const {
  if (disk_full(error)) {
    std::string message = "Not enough disk space for the work files in " + path_text(path_);
    if (needed_ > 0) message += ": about " + megabytes_text(needed_) + " needed";
    throw FileSystemError(message);
  }
  throw FileSystemError("Could not write " + path_text(file) + ": " + error.message());
}

WorkFile::WorkFile(WorkFolder& folder, std::string_view name)
    : folder_(folder), path_(folder.path() / fs::path(std::string(name))) {
  cleanup_ = platform::register_cleanup(path_);
  // The x asks for a file that does not exist yet, so an existing one is not overwritten.
  file_ = platform::open_stdio_file(path_, "wbx");
  if (file_ == nullptr) {
    // errno is read first, before the calls below can change it.
    std::error_code error(errno, std::generic_category());
    platform::unregister_cleanup(cleanup_);
    folder_.write_failed(path_, error);
  }
  // Has to precede any write to the stream. With this buffer, a disk error may surface in a later
  // put() or in finish().
  std::setvbuf(file_, nullptr, _IOFBF, WRITE_BUFFER);
}

WorkFile::~WorkFile() {
  if (file_) std::fclose(file_);
  // The read handle is let go before the removal, as some systems refuse to delete an open file.
  reader_ = platform::ReadableFile();
  std::error_code ignored;
  fs::remove(path_, ignored);
  platform::unregister_cleanup(cleanup_);
}

void WorkFile::put(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    folder_.write_failed(path_, std::error_code(errno, std::generic_category()));
  }
  size_ += bytes.size();
  unsynced_ += bytes.size();
  if (unsynced_ >= WRITEBACK_STEP) {
    // Bytes still in the stdio buffer are unknown to the system, so they are flushed before
    // writeback starts.
    if (std::fflush(file_) != 0) {
      folder_.write_failed(path_, std::error_code(errno, std::generic_category()));
    }
    platform::start_writeback(file_);
    unsynced_ = 0;
  }
}

void WorkFile::append(std::string_view record) {
  // Ten bytes hold 64 bits at seven a byte. A 300-byte record gets the size bytes AC 02; an empty
  // one is a single zero byte.
  char size[10];
  char* end = size;
  for (std::uint64_t value = record.size();; value >>= 7) {
    *end++ = static_cast<char>((value & 0x7F) | (value >= 0x80 ? 0x80 : 0));
    if (value < 0x80) break;
  }
  put(std::string_view(size, static_cast<std::size_t>(end - size)));
  put(record);
}

void WorkFile::append_bytes(std::string_view bytes) { put(bytes); }

void WorkFile::finish() {
  if (file_ == nullptr) return;
  const bool flushed = std::fflush(file_) == 0;
  const std::error_code error(errno, std::generic_category());
  // Closed even after a failed flush, and file_ is cleared before throwing so that the destructor
  // does not close it again.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) folder_.write_failed(path_, error);
  std::error_code opened;
  reader_ = platform::ReadableFile::open(path_, opened);
  if (opened) throw FileSystemError("Could not read " + path_text(path_) + ": " + opened.message());
}

std::size_t WorkFile::read_at(std::uint64_t offset, char* into, std::size_t bytes) const {
  std::size_t done = 0;
  while (done < bytes) {
    std::error_code error;
    std::size_t got = reader_.read_at(offset + done, into + done, bytes - done, error);
    if (error) throw FileSystemError("Could not read " + path_text(path_) + ": " + error.message());
    // One read may return less than asked, so the loop goes on until nothing more comes; a short
    // count therefore means the end of the file.
    if (got == 0) break;
    done += got;
  }
  return done;
}

// `begin` must be where a record starts, such as a size() taken between appends. The minimum of 64
// lets the ten bytes of a size fit without growing.
WorkFileReader::WorkFileReader(const WorkFile& file, std::uint64_t begin, std::uint64_t end,
                               std::size_t buffer_bytes)
    : file_(&file), offset_(begin), end_(end), buffer_(std::max<std::size_t>(buffer_bytes, 64)) {}

void WorkFileReader::fill(std::size_t bytes) {
  if (filled_ - at_ >= bytes) return;
  // What is left moves to the front; a record larger than the buffer grows it.
  std::memmove(buffer_.data(), buffer_.data() + at_, filled_ - at_);
  filled_ -= at_;
  at_ = 0;
  // At least doubles, so growing is rare: a 64-byte buffer asked for 100 bytes becomes 128.
  if (buffer_.size() < bytes) buffer_.resize(std::max(bytes, 2 * buffer_.size()));
  while (filled_ < bytes && offset_ < end_) {
    // Asks for all the free room, not just what is missing, so many later calls need no read; it
    // stops at end_.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - filled_, end_ - offset_));
    const std::size_t got = file_->read_at(offset_, buffer_.data() + filled_, wanted);
    if (got == 0) break;
    filled_ += got;
    offset_ += got;
  }
}

bool WorkFileReader::next(std::string_view& record) {
  // Ten bytes cover the longest size; near the end fewer may come, and none at all is a proper
  // end.
  fill(10);
  if (at_ == filled_) return false;
  const char* start = buffer_.data() + at_;
  const char* at = start;
  // The size's bytes must all be there before it is read.
  std::size_t size_bytes = 0;
  while (size_bytes < filled_ - at_ && (static_cast<unsigned char>(start[size_bytes]) & 0x80))
    ++size_bytes;
  if (size_bytes >= filled_ - at_) {
    throw FileSystemError("Could not read " + path_text(file_->path()) +
                          ": it ends inside a record");
  }
  const std::uint64_t size = read_varint(at);
  // at_ moves past the size before the next fill, which may shift or reallocate the buffer and
  // leave `start` and `at` stale; the record is located from at_ afterwards.
  at_ += static_cast<std::size_t>(at - start);
  fill(static_cast<std::size_t>(size));
  if (filled_ - at_ < size) {
    throw FileSystemError("Could not read " + path_text(file_->path()) +
                          ": it ends inside a record");
  }
  record = std::string_view(buffer_.data() + at_, static_cast<std::size_t>(size));
  at_ += static_cast<std::size_t>(size);
  return true;
}

}  // namespace quellbrook
