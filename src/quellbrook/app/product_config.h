#pragma once
// The read-only product configuration shipped with the program: product name,
// release version and channel, the update manifest's address and the public key
// that verifies it. Read afresh on every call; built-in defaults when no file exists.

#include <gmpxx.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quellbrook/base/json.h"
#include "quellbrook/base/version.h"

namespace quellbrook {

inline constexpr const char* PRODUCT_NAME = "Quellbrook";

struct ProductConfig {
  mpz_class schema_version = 1;
  std::string product = PRODUCT_NAME;
  std::string version = VERSION;
  std::string channel = "development";
  std::string update_manifest_url;
  std::string update_public_key_pem;
};

// The files tried, in order: QUELLBROOK_PRODUCT_CONFIG (home-expanded, otherwise as
// given) when set and not empty, then quellbrook_assets/product_config.json and
// build_generated/product_config.json under the resource root.
std::vector<std::filesystem::path> product_config_candidates();
std::vector<std::filesystem::path> product_config_candidates(
    const std::filesystem::path& resource_root);

// Reads the first candidate that is a regular file (later ones are never looked at)
// and returns its values; all defaults when no candidate is a regular file. Throws
// ConfigurationError "Invalid product configuration: {path}: {message}" when that
// file cannot be read, is not UTF-8 JSON, its top level is not an object, its
// "product" is not exactly "Quellbrook", or its "schema_version" is no whole number.
// The underlying error is nested in the ConfigurationError.
ProductConfig load_product_config();
// The same with the candidates under the given resource root.
ProductConfig load_product_config(const std::filesystem::path& resource_root);

}  // namespace quellbrook
