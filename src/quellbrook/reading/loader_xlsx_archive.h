#pragma once
// The zip archive of a workbook, as the workbook reader reads it: parts looked up by
// name whatever their folder separators and letter case, each streamed with a cap on
// its inflated size. Not part of the loader's contract.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quellbrook/reading/loader.h"

namespace quellbrook::loader_detail {

// DataFileError "Could not read workbook {path}: {why}".
[[noreturn]] void workbook_damaged(const std::filesystem::path& path, const std::string& why);

// The archive reads through the handle that was asked what the file is, so a named
// pipe or a device is refused before anything waits on it, and the facts describe
// the file that is read.
class WorkbookArchive {
 public:
  // Opens the archive and indexes its entries. With `fingerprint`, the whole file is
  // hashed through the same handle before the archive reads it (input().sha256): an
  // archive is read out of order, and only in part. Throws FileSystemError when the
  // file cannot be read, DataFileError when it is no zip archive (naming a
  // password-protected workbook as such) or holds two entries of one name.
  WorkbookArchive(const std::filesystem::path& path, bool fingerprint);
  ~WorkbookArchive();
  WorkbookArchive(const WorkbookArchive&) = delete;
  WorkbookArchive& operator=(const WorkbookArchive&) = delete;

  const InputFacts& input() const { return input_; }

  bool has(const std::string& name) const;

  // Streams an entry's inflated bytes through `sink` (bytes, size, true at the end),
  // which returns false to stop. Fails with DataFileError when the entry is missing,
  // damaged, or inflates beyond `limit` or far beyond its compressed size.
  void stream(const std::string& name, std::uint64_t limit,
              const std::function<bool(const char*, std::size_t, bool)>& sink);

 private:
  void index_entries();

  std::filesystem::path path_;
  InputFacts input_;
  zip_t* zip_ = nullptr;
  std::unordered_map<std::string, zip_uint64_t> entries_;
  std::vector<char> chunk_;
};

}  // namespace quellbrook::loader_detail
