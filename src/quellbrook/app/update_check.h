#pragma once
// The update check the user asks for: fetches a small signed JSON manifest (over
// HTTP(S) or from a file), verifies its Ed25519 signature with the product
// configuration's public key and compares the announced version with the program's.
// Nothing is downloaded or installed; nothing is kept between calls.

#include <gmpxx.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/base/version.h"

namespace quellbrook {

struct UpdateStatus {
  bool valid = false;
  bool update_available = false;
  std::string latest_version;
  std::string message;
  std::string download_url;
  std::string sha256;
};

// Loads the product configuration (its ConfigurationError is the only error that
// escapes), reads the manifest from `source` when given and not empty (else from
// the configured address), trimmed, and verifies it. Every problem with the
// manifest is reported in the returned status.
UpdateStatus check_for_update(const std::optional<std::string>& source = std::nullopt);

// Verifies a parsed manifest {"payload": {...}, "signature_b64": "..."} against the
// PEM public key and compares its "latest_version" with `current_version`. Never
// throws for a bad document or key.
UpdateStatus verify_update_document(const JsonValue& document, std::string_view public_key_pem,
                                    std::string_view current_version = VERSION);

// Reads a manifest: a target starting with http:// or https:// (any letter case) is
// fetched with one GET (User-Agent "Quellbrook-update-check/1", redirects to
// http/https only, certificates verified, body cut at 1,000,000 bytes, no wait for
// data longer than `idle_limit`, the whole transfer ended after `total_limit`);
// anything else is a file path (leading tilde expanded), read only when it is a
// plain file of at most 1,000,000 bytes. The bytes are parsed as JSON, a byte-order
// mark skipped. Throws FileSystemError for transfer and file failures (a time-out,
// a larger or non-regular file included; NotFoundError when nothing is there),
// InvalidValueError for bad UTF-8 or JSON.
JsonValue read_manifest(const std::string& target,
                        std::chrono::milliseconds idle_limit = std::chrono::seconds(8),
                        std::chrono::milliseconds total_limit = std::chrono::seconds(30));

// A version text as numbers: trimmed, split at every ".", each piece the number its
// decimal digits (any script) spell, 0 when it has none. Compare with <.
std::vector<mpz_class> version_tuple(std::string_view version);

}  // namespace quellbrook
