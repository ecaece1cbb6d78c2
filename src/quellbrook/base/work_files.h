#pragma once
// Work files: what a job too large for memory writes out to read back later. They
// live in a folder of their own beside the job's output (never in the system's
// temporary folder, which may be small or in memory), and go with it however the
// job ends: when their owners end, on a termination request (SIGINT, SIGTERM), or,
// after an end nothing can catch (SIGKILL, a power cut), at the next job that works
// beside the same output.
//
// A work file is a sequence of records, each its size (a varint) and its bytes. It is written once,
// front to back, then read from any offset by any number of readers at once.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quellbrook/base/varint.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook {

// The folder of one job's work files.
class WorkFolder {
 public:
  // Makes the folder "{name}.qb{mark}-{hex}.work" beside `output` (in its parent,
  // made with its parents when missing), after removing the work folders that ended
  // processes left there. Throws FileSystemError.
  explicit WorkFolder(const std::filesystem::path& output);
  // Removes the folder with whatever is left in it, and the parents it made.
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Says how much space the job's work files will take, about: it is named when the
  // disk fills. Throws FileSystemError "Not enough disk space for the work files in
  // {folder}: about {n} MB needed, {m} MB free" when the disk has less free.
  void need_space(std::uint64_t bytes);
  // Throws the error for a failed write of `file`: for a full disk (or a file size
  // limit) FileSystemError "Not enough disk space for the work files in {folder}:
  // about {n} MB needed", else "Could not write {file}: {reason}".
  [[noreturn]] void write_failed(const std::filesystem::path& file, std::error_code error) const;

 private:
  std::filesystem::path path_;
  std::vector<std::filesystem::path> made_;  // parents made for it, innermost first
  int cleanup_ = -1;
  std::uint64_t needed_ = 0;
};

// One work file: written with append() until finish(), then read with read_at().
// Removed when the object ends.
class WorkFile {
 public:
  // Creates the file `name` in `folder`, which must outlive it. Throws FileSystemError.
  WorkFile(WorkFolder& folder, std::string_view name);
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  // Appends one record. Throws as WorkFolder::write_failed does.
  void append(std::string_view record);
  // Appends bytes as they are, without a size: for a caller that frames records
  // itself (a record's size then its parts).
  void append_bytes(std::string_view bytes);
  // The bytes appended so far: the offset the next record starts at.
  std::uint64_t size() const { return size_; }
  // Ends the writing; the file can be read from now on. Throws as append() does.
  void finish();
  // Reads up to `bytes` from `offset`; fewer only at the end. Safe from any thread
  // once finished. Throws FileSystemError "Could not read {file}: {reason}".
  std::size_t read_at(std::uint64_t offset, char* into, std::size_t bytes) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  void put(std::string_view bytes);

  WorkFolder& folder_;
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  platform::ReadableFile reader_;
  std::uint64_t size_ = 0;
  std::uint64_t unsynced_ = 0;
  int cleanup_ = -1;
};

// Reads the records of a stretch of a work file in order, through a buffer of its
// own: each reader holds one, so several may walk one file at once.
class WorkFileReader {
 public:
  // The records in [begin, end) of `file`, which must be finished.
  WorkFileReader(const WorkFile& file, std::uint64_t begin, std::uint64_t end,
                 std::size_t buffer_bytes);
  // All of the file.
  WorkFileReader(const WorkFile& file, std::size_t buffer_bytes)
      : WorkFileReader(file, 0, file.size(), buffer_bytes) {}
  // The next record, valid until the next call; false at the end. Throws
  // FileSystemError when reading fails or the file ends inside a record.
  bool next(std::string_view& record);
  // Where the next record starts.
  std::uint64_t offset() const { return offset_ - (filled_ - at_); }

 private:
  // Makes at least `bytes` bytes from at_ on stand in the buffer (fewer at the end).
  void fill(std::size_t bytes);

  const WorkFile* file_;
  std::uint64_t offset_;  // of the file, where the buffer's filled part ends
  std::uint64_t end_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace quellbrook
