/*
 * Finds the product configuration and turns it into a ProductConfig. load_product_config goes
 * through the candidates in order and hands the first regular file to read_config, which checks
 * the document and fills in the values over the struct's defaults. That first file decides: if it
 * is invalid the error is thrown, and the remaining candidates are not tried.
 */
#include "quellbrook/app/product_config.h"

#include <exception>
#include <system_error>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"

namespace fs = std::filesystem;

namespace quellbrook {
namespace {

constexpr const char* FILE_NAME = "product_config.json";

// version and channel: a text, or the default when absent or null.
std::string text_or_default(const JsonValue& document, const char* name,
                            const std::string& fallback) {
  const JsonValue* value = document.find(name);
  if (value == nullptr || value->is_null()) return fallback;
  // A value that is not a string is turned into text, not refused.
  return json_value_text(*value);
}

// update_manifest_url and update_public_key_pem: empty unless the value is true.
std::string text_if_true(const JsonValue& document, const char* name) {
  const JsonValue* value = document.find(name);
  if (value == nullptr || !json_truth(*value)) return {};
  return json_value_text(*value);
}

ProductConfig read_config(const fs::path& path) {
  // A leading byte-order mark is accepted here, unlike in the first-run state file.
  JsonValue document = parse_json(read_file_bytes(path), /*skip_bom=*/true);
  if (!document.is_object()) throw WrongTypeError("the top level is not a JSON object");
  const JsonValue* product = document.find("product");
  // Checked before any other member, so nothing is taken from a file that does not name this
  // product.
  if (product == nullptr || !product->is_string() || product->as_string() != PRODUCT_NAME) {
    throw InvalidValueError("product_config product mismatch");
  }
  ProductConfig config;
  // An absent member keeps the default 1. An explicit null is not treated as absent, as it is for
  // version and channel, but goes to json_whole_number.
  if (const JsonValue* schema = document.find("schema_version")) {
    config.schema_version = json_whole_number(*schema);
  }
  config.product = product->as_string();
  // The field is its own fallback, so the default stays in one place, the struct.
  config.version = text_or_default(document, "version", config.version);
  config.channel = text_or_default(document, "channel", config.channel);
  config.update_manifest_url = text_if_true(document, "update_manifest_url");
  config.update_public_key_pem = text_if_true(document, "update_public_key_pem");
  return config;
}

}  // namespace

std::vector<fs::path> product_config_candidates() {
  return product_config_candidates(resource_root());
}

std::vector<fs::path> product_config_candidates(const fs::path& root) {
  std::vector<fs::path> candidates;
  if (auto chosen = environment_path("QUELLBROOK_PRODUCT_CONFIG")) {
    candidates.push_back(expand_home(*chosen));
  }
  candidates.push_back(root / "quellbrook_assets" / FILE_NAME);
  candidates.push_back(root / "build_generated" / FILE_NAME);
  return candidates;
}

ProductConfig load_product_config() { return load_product_config(resource_root()); }

ProductConfig load_product_config(const fs::path& root) {
  for (const fs::path& candidate : product_config_candidates(root)) {
    std::error_code error;
    // A candidate that is missing, is a folder or cannot be examined is passed over, including one
    // named by the environment variable.
    if (!fs::is_regular_file(candidate, error)) continue;
    try {
      return read_config(candidate);
    } catch (const Error& failure) {
      // Nesting keeps the first error attached, so describe_error can list it as the cause in a
      // crash report.
      std::throw_with_nested(ConfigurationError(
          "Invalid product configuration: " + path_text(candidate) + ": " + failure.what()));
    }
  }
  return ProductConfig{};
}

}  // namespace quellbrook
