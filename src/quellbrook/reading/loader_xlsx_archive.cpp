// The workbook's zip archive, read with libzip through the handle the loader opened.

#include "quellbrook/reading/loader_xlsx_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "quellbrook/base/text.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook::loader_detail {

namespace {

constexpr std::uint64_t MiB = 1u << 20;
// Streamed parts may be large, but not absurdly more than their compressed size.
constexpr std::uint64_t BOMB_FLOOR = 256 * MiB;
constexpr std::uint64_t BOMB_RATIO = 200;

// True when the file is a compound document holding an encrypted package: how a
// password-protected workbook is stored. Such a file is no zip archive at all.
bool is_encrypted_workbook(const std::filesystem::path& path) {
  static constexpr unsigned char COMPOUND_MAGIC[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                                      0xA1, 0xB1, 0x1A, 0xE1};
  std::error_code error;
  platform::ReadableFile file = platform::ReadableFile::open(path, error);
  if (error) return false;
  unsigned char magic[8];
  if (file.read(reinterpret_cast<char*>(magic), 8, error) != 8 ||
      std::memcmp(magic, COMPOUND_MAGIC, 8) != 0) {
    return false;
  }
  // The stream's name, as the document's directory spells it (UTF-16LE).
  std::string name;
  for (char c : std::string_view("EncryptedPackage")) name += {c, '\0'};
  std::vector<char> chunk(1 << 16);
  std::string window;
  for (std::size_t got; (got = file.read(chunk.data(), chunk.size(), error)) > 0;) {
    window.append(chunk.data(), got);
    if (window.find(name) != std::string::npos) return true;
    window.erase(0, window.size() - std::min(window.size(), name.size() - 1));
  }
  return false;
}

// A part name as parts are looked up: some writers separate folders with
// backslashes, and part names compare without regard to ASCII letter case.
std::string part_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The SHA-256 of a whole stream, which is left at its start again.
std::string hash_stream(const std::filesystem::path& path, std::FILE* stream) {
  Sha256 hash;
  std::vector<char> chunk(1 << 16);
  for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), stream)) > 0;) {
    hash.update(std::string_view(chunk.data(), got));
  }
  if (std::ferror(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
    std::error_code error(errno, std::generic_category());
    std::fclose(stream);
    throw_read_error(path, error);
  }
  return hash.hex_digest();
}

}  // namespace

void workbook_damaged(const std::filesystem::path& path, const std::string& why) {
  throw DataFileError("Could not read workbook " + path_text(path) + ": " + why);
}

WorkbookArchive::WorkbookArchive(const std::filesystem::path& path, bool fingerprint)
    : path_(path) {
  auto [file, facts] = open_regular_input(path);
  input_ = InputFacts{facts.size, facts.modified};

  std::error_code error;
  std::FILE* stream = file.into_stdio(error);
  if (stream == nullptr) throw_read_error(path, error);
  if (fingerprint) input_.sha256 = hash_stream(path, stream);
  zip_error_t failure;
  zip_error_init(&failure);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &failure);
  if (source == nullptr) std::fclose(stream);
  zip_ = source ? zip_open_from_source(source, ZIP_RDONLY, &failure) : nullptr;
  if (zip_ == nullptr) {
    if (source) zip_source_free(source);
    int code = zip_error_code_zip(&failure);
    std::string message = zip_error_strerror(&failure);
    zip_error_fini(&failure);
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ) {
      throw FileSystemError("Could not read " + path_text(path) + ": " + message);
    }
    if (code == ZIP_ER_NOZIP && is_encrypted_workbook(path)) {
      workbook_damaged(path,
                       "it is encrypted (password-protected); save it without a password first");
    }
    workbook_damaged(path, code == ZIP_ER_NOZIP ? "not a zip archive" : message);
  }
  try {
    index_entries();
  } catch (...) {
    zip_discard(zip_);
    throw;
  }
}

WorkbookArchive::~WorkbookArchive() { zip_discard(zip_); }

bool WorkbookArchive::has(const std::string& name) const {
  return entries_.count(part_key(name)) > 0;
}

void WorkbookArchive::stream(const std::string& name, std::uint64_t limit,
                             const std::function<bool(const char*, std::size_t, bool)>& sink) {
  auto entry = entries_.find(part_key(name));
  if (entry == entries_.end()) workbook_damaged(path_, "the part " + name + " is missing");
  zip_uint64_t index = entry->second;
  zip_stat_t stat;
  zip_stat_init(&stat);
  zip_stat_index(zip_, index, 0, &stat);
  std::uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip_, index, 0),
                                                         zip_fclose);
  if (!file) {
    workbook_damaged(path_, "the part " + name + " cannot be opened: " + zip_strerror(zip_));
  }
  chunk_.resize(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    zip_int64_t got = zip_fread(file.get(), chunk_.data(), chunk_.size());
    if (got < 0) {
      workbook_damaged(path_, "the part " + name + " is damaged: " + zip_file_strerror(file.get()));
    }
    total += static_cast<std::uint64_t>(got);
    if (total > limit || (total > BOMB_FLOOR && total / BOMB_RATIO > compressed)) {
      workbook_damaged(path_, "the part " + name + " inflates beyond a sensible size");
    }
    if (!sink(chunk_.data(), static_cast<std::size_t>(got), got == 0) || got == 0) return;
  }
}

// Two entries of one name leave it open which one a reader takes, so such an
// archive counts as damaged rather than read from whichever comes first.
void WorkbookArchive::index_entries() {
  zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;
    if (!entries_.emplace(part_key(name), static_cast<zip_uint64_t>(i)).second) {
      workbook_damaged(path_, "it holds two entries named " + valid_utf8(name));
    }
  }
}

}  // namespace quellbrook::loader_detail
