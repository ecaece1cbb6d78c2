/*
 * Computes SHA-256 digests with OpenSSL and uses them to record which files a comparison read. One
 * hashing object underlies both the one-call digest of a byte string and the hash that follows a
 * view as it is consumed. Files are read whole and hashed from the bytes in memory, so digest and
 * content belong together. The facts gathered this way travel in a comparison's result, are
 * collected into one list with absolute paths, and are then written as JSON.
 */
#include "quellbrook/reading/fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/version.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook {

// Owns the OpenSSL context; freeing a null one is allowed, so this also holds when its creation
// failed.
struct Sha256::Context {
  EVP_MD_CTX* context = nullptr;
  ~Context() { EVP_MD_CTX_free(context); }
};

namespace {

void start(EVP_MD_CTX* context) {
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    throw InvalidValueError("Could not set up SHA-256 hashing");
  }
}

}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->context = EVP_MD_CTX_new();
  if (context_->context == nullptr) throw InvalidValueError("Could not set up SHA-256 hashing");
  start(context_->context);
}

// Moving hands over the context, so a moved-from object must not be used until it is assigned
// again.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  // Updating a SHA-256 context only copies and compresses blocks; it has no failure
  // of its own to report.
  if (!bytes.empty()) EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->context, digest, &length);
  // Finalising ends the context's use, so it is set up again at once and the object can hash a new
  // input from the beginning.
  start(context_->context);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first: byte 0x3F gives "3" and then "f".
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xF];
  }
  return out;
}

// Hashes up to end, counted from the start of the view and not from the last call. After
// take(100), take(50) does nothing and take(200) adds bytes 100 to 199, so no byte is hashed
// twice.
void ViewHash::take(std::size_t end) {
  end = std::min(end, bytes_.size());
  if (done_ >= end) return;
  hash_.update(bytes_.substr(done_, end - done_));
  done_ = end;
}

// Meant to be called once: the digest resets the hash, but done_ stays at the end of the view.
std::string ViewHash::finish() {
  take(bytes_.size());
  return hash_.hex_digest();
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

FingerprintedBytes read_fingerprinted(const std::filesystem::path& path) {
  auto fail = [&](std::error_code error) {
    std::string message = "Could not read " + path_text(path) + ": " + error.message();
    if (error == std::errc::no_such_file_or_directory) throw NotFoundError(message);
    throw FileSystemError(message);
  };
  std::error_code error;
  platform::ReadableFile file = platform::ReadableFile::open(path, error);
  if (error) fail(error);
  platform::FileFacts facts = file.facts(error);
  if (error) fail(error);
  if (facts.directory) fail(std::make_error_code(std::errc::is_a_directory));
  FingerprintedBytes out;
  char buffer[1 << 16];
  // A count of 0 ends the loop both at the end of the file and on a failure, so the error has to
  // be looked at afterwards.
  for (std::size_t got; (got = file.read(buffer, sizeof buffer, error)) > 0;) {
    out.bytes.append(buffer, got);
  }
  if (error) fail(error);
  out.input = InputFacts{facts.size, facts.modified};
  out.input.sha256 = sha256_hex(out.bytes);
  return out;
}

JsonValue fingerprints_json(const std::vector<Fingerprint>& files) {
  JsonArray entries;
  for (const Fingerprint& file : files) {
    entries.push_back(JsonValue::object({
        {"role", file.role},
        {"path", path_text(file.path)},
        {"size", file.input.size},
        {"modified", utc_timestamp(std::chrono::file_clock::to_sys(file.input.modified))},
        {"sha256", file.input.sha256.value_or("")},
    }));
  }
  return JsonValue::object(
      {{"schema_version", 1}, {"files", JsonValue(std::move(entries))}, {"version", VERSION}});
}

// Lists the left files, then the right ones, then those in more, which are not checked for
// duplicates.
std::vector<Fingerprint> comparison_fingerprints(const ComparisonResult& result,
                                                 const std::vector<Fingerprint>& more) {
  std::vector<Fingerprint> files;
  // A side of several sources gives every file it read, each once (a workbook may
  // have been read for several sheets); a database side has no bytes of its own to
  // take a fingerprint of.
  auto side = [&files](const char* role, const std::filesystem::path& path,
                       const std::optional<InputFacts>& input,
                       const std::vector<SourceFacts>& sources, bool database) {
    if (database) return;
    if (sources.empty()) {
      files.push_back({role, path, input.value_or(InputFacts{})});
      return;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
      bool seen = false;
      // Paths are compared as they were given, and the first entry for a path is the one kept.
      for (std::size_t j = 0; j < i; ++j) seen = seen || sources[j].path == sources[i].path;
      if (!seen) files.push_back({role, sources[i].path, sources[i].input});
    }
  };
  side("left", result.left_file, result.left_input, result.left_sources,
       result.left_database.has_value());
  side("right", result.right_file, result.right_input, result.right_sources,
       result.right_database.has_value());
  files.insert(files.end(), more.begin(), more.end());
  // A fingerprint names its file wherever it is read later.
  for (Fingerprint& file : files) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file.path, error);
    // If the absolute path cannot be found, the entry keeps the path it had instead of failing the
    // whole list.
    if (!error) file.path = absolute.lexically_normal();
  }
  return files;
}

}  // namespace quellbrook
