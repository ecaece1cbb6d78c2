#pragma once
// Fingerprints of the files a comparison reads: size, modification time and SHA-256,
// taken from the open file while it is read, so that a report can prove which
// inputs it was made from.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

// SHA-256 over bytes handed in piece by piece.
class Sha256 {
 public:
  // Throws InvalidValueError when the system's hashing cannot be set up.
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view bytes);
  // The 64 lowercase hexadecimal digits of the bytes handed in; the hasher then
  // starts again from nothing.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The SHA-256 of bytes in memory, taken in order as a reader walks them, so that
// each piece is hashed while it is still in the cache. The bytes must outlive it.
class ViewHash {
 public:
  explicit ViewHash(std::string_view bytes) : bytes_(bytes) {}
  // Hashes the bytes before `end` that are not hashed yet.
  void take(std::size_t end);
  // The digest of all the bytes; those left are hashed first.
  std::string finish();

 private:
  std::string_view bytes_;
  std::size_t done_ = 0;
  Sha256 hash_;
};

// The SHA-256 of a text, as hex_digest gives it.
std::string sha256_hex(std::string_view bytes);

// One file as the run read it. `input.sha256` is set.
struct Fingerprint {
  std::string role;  // "left", "right" or "rules"
  std::filesystem::path path;
  InputFacts input;
};

// Reads a whole (small) file through one open handle: its bytes, and the size and
// modification time the handle told with the SHA-256 of the bytes read. Throws
// NotFoundError when nothing is at the path, FileSystemError when it cannot be read.
struct FingerprintedBytes {
  std::string bytes;
  InputFacts input;
};
FingerprintedBytes read_fingerprinted(const std::filesystem::path& path);

// The fingerprints as fingerprints.json holds them: {"schema_version": 1, "files":
// [{"role", "path", "size", "modified" (UTC, as utc_timestamp writes it), "sha256"},
// ...] in the given order, "version": the program's version}.
JsonValue fingerprints_json(const std::vector<Fingerprint>& files);
// The fingerprints of a comparison's two inputs (which must carry a SHA-256; for a
// side of several sources, every file it read, in order, each once), then those in
// `more` (the rule file, when one was read), each with an absolute path.
std::vector<Fingerprint> comparison_fingerprints(const ComparisonResult& result,
                                                 const std::vector<Fingerprint>& more = {});

}  // namespace quellbrook
