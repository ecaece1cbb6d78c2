/*
 * Exercises how the product configuration is found, parsed and converted, by writing JSON into a
 * temporary folder and loading it back. The fixture points HOME into that folder and clears the
 * variable that names a chosen file, so results depend on what each test writes. Tests then put
 * scoped values over the variable to place a chosen file ahead of the two candidates under the
 * resource root. The last test reads the real source and build copies instead and parses their
 * update key with OpenSSL.
 */
#include "quellbrook/app/product_config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <exception>
#include <optional>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/version.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quellbrook::testing::ScopedCurrentPath;
using quellbrook::testing::ScopedEnv;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

namespace quellbrook {
namespace {

class ProductConfigTest : public ::testing::Test {
 protected:
  ProductConfigTest()
      : chosen_("QUELLBROOK_PRODUCT_CONFIG", std::nullopt),
        home_("HOME", (temp_ / "home").string()) {}

  // Nothing creates this folder up front; it exists once a test writes a file below it.
  fs::path root() const { return temp_ / "resources"; }
  fs::path shipped(const std::string& json) const {
    return temp_.write("resources/quellbrook_assets/product_config.json", json);
  }

  // Must stay the first member: home_ is built from temp_, and members are initialised in
  // declaration order. Destruction runs in reverse, so the environment guards go before the folder
  // does.
  TempDir temp_;
  ScopedEnv chosen_, home_;
};

TEST_F(ProductConfigTest, NoFileGivesTheDefaults) {
  // Not even the resource folder exists here, so a missing file has to mean defaults and not an
  // error.
  ProductConfig config = load_product_config(root());
  EXPECT_EQ(config.schema_version, 1);
  EXPECT_EQ(config.product, "Quellbrook");
  EXPECT_EQ(config.version, VERSION);
  EXPECT_EQ(config.channel, "development");
  EXPECT_EQ(config.update_manifest_url, "");
  EXPECT_EQ(config.update_public_key_pem, "");
}

TEST_F(ProductConfigTest, CandidateOrder) {
  // The leading "~" is replaced by HOME, which the fixture set to the "home" folder, giving
  // home/cfg.json below the temporary folder.
  ScopedEnv chosen("QUELLBROOK_PRODUCT_CONFIG", "~/cfg.json");
  auto candidates = product_config_candidates(root());
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], temp_ / "home" / "cfg.json");
  EXPECT_EQ(candidates[1], root() / "quellbrook_assets" / "product_config.json");
  EXPECT_EQ(candidates[2], root() / "build_generated" / "product_config.json");

  // A relative path is kept as given and read against the working folder.
  ScopedEnv relative("QUELLBROOK_PRODUCT_CONFIG", "rel/cfg.json");
  EXPECT_EQ(product_config_candidates(root())[0], fs::path("rel/cfg.json"));
  temp_.write("rel/cfg.json", R"({"product": "Quellbrook", "channel": "from-relative"})");
  // The working folder must change before the load, or "rel/cfg.json" would not resolve to the
  // file just written.
  ScopedCurrentPath cwd(temp_.path());
  EXPECT_EQ(load_product_config(root()).channel, "from-relative");

  // An empty value counts as no choice: the list shrinks to the two resource candidates and gains
  // no empty path.
  ScopedEnv empty("QUELLBROOK_PRODUCT_CONFIG", "");
  EXPECT_EQ(product_config_candidates(root()).size(), 2u);
}

TEST_F(ProductConfigTest, FirstRegularFileDecides) {
  shipped(R"({"product": "Quellbrook", "channel": "assets"})");
  temp_.write("resources/build_generated/product_config.json",
              R"({"product": "Quellbrook", "channel": "generated"})");
  EXPECT_EQ(load_product_config(root()).channel, "assets");

  // A missing or non-regular chosen file is skipped silently.
  ScopedEnv missing("QUELLBROOK_PRODUCT_CONFIG", (temp_ / "missing.json").string());
  EXPECT_EQ(load_product_config(root()).channel, "assets");
  ScopedEnv folder("QUELLBROOK_PRODUCT_CONFIG", temp_.path().string());
  EXPECT_EQ(load_product_config(root()).channel, "assets");

  // The variable still names a folder and the assets file is gone, so the search reaches the last
  // candidate.
  fs::remove(root() / "quellbrook_assets" / "product_config.json");
  EXPECT_EQ(load_product_config(root()).channel, "generated");
}

TEST_F(ProductConfigTest, InvalidChosenFileStopsTheSearch) {
  // A valid file waits at a later candidate. If the loader skipped a bad chosen file, it would
  // succeed here and reach ADD_FAILURE.
  shipped(R"({"product": "Quellbrook"})");
  struct Case {
    const char* name;
    std::string json;
    std::string message;  // after "Invalid product configuration: {path}: "; empty: any
  };
  // The product must be present, a string and equal in letter case. The other rows fail while
  // parsing or converting, so their exact text is left open.
  const Case cases[] = {
      {"other product", R"({"product": "Other"})", "product_config product mismatch"},
      {"no product", R"({"version": "1.0"})", "product_config product mismatch"},
      {"product not a string", R"({"product": ["Quellbrook"]})", "product_config product mismatch"},
      {"product differs in case", R"({"product": "quellbrook"})",
       "product_config product mismatch"},
      {"top level array", R"(["Quellbrook"])", ""},
      {"malformed", R"({"product": "Quellbrook",)", ""},
      {"bad UTF-8", "{\"product\": \"Quellbrook\", \"channel\": \"\xff\"}", ""},
      {"schema text", R"({"product": "Quellbrook", "schema_version": "two"})", ""},
      {"schema null", R"({"product": "Quellbrook", "schema_version": null})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = temp_.write("chosen.json", c.json);
    ScopedEnv chosen("QUELLBROOK_PRODUCT_CONFIG", file.string());
    std::string prefix = "Invalid product configuration: " + file.string() + ": ";
    // A plain try block is used because both the message and the nested cause are inspected.
    // std::rethrow_if_nested does nothing when no cause is attached, so the final check also fails
    // if the cause is missing.
    try {
      load_product_config(root());
      ADD_FAILURE() << "no error";
    } catch (const ConfigurationError& error) {
      std::string message = error.what();
      EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
      if (!c.message.empty()) {
        EXPECT_EQ(message, prefix + c.message);
      }
      EXPECT_GT(message.size(), prefix.size());
      // The underlying failure travels along as the nested cause.
      EXPECT_THROW(std::rethrow_if_nested(error), Error);
    }
  }
}

TEST_F(ProductConfigTest, MemberConversions) {
  struct Case {
    const char* name;
    std::string members;  // added after "product"
    mpz_class schema_version;
    std::string version, channel, url, key;
  };
  // Conversion depends on the member. A schema version is cut to an integer (2.9 gives 2) or read
  // from text (" 1_000 " gives 1000). For the channel, false becomes the text "False", but for the
  // URL and key, false-like values such as null, 0, [] and false become empty. A null version
  // falls back to VERSION.
  const Case cases[] = {
      {"strings unchanged",
       R"("version": " 1.0 ", "channel": "beta", "update_manifest_url": "https://x/m.json", "update_public_key_pem": "PEM")",
       1, " 1.0 ", "beta", "https://x/m.json", "PEM"},
      {"numbers as cell text",
       R"("schema_version": 2.9, "version": 1.50, "channel": 7, "update_manifest_url": 1e-05, "update_public_key_pem": 12)",
       2, "1.5", "7", "1e-05", "12"},
      {"booleans",
       R"("schema_version": true, "version": true, "channel": false, "update_manifest_url": true, "update_public_key_pem": false)",
       1, "True", "False", "True", ""},
      {"false-like values are empty", R"("update_manifest_url": null, "update_public_key_pem": 0)",
       1, VERSION, "development", "", ""},
      {"empty containers",
       R"("update_manifest_url": [], "update_public_key_pem": {}, "version": null)", 1, VERSION,
       "development", "", ""},
      {"zero real and empty text", R"("update_manifest_url": 0.0, "update_public_key_pem": "")", 1,
       VERSION, "development", "", ""},
      {"schema as text", R"("schema_version": " 1_000 ")", 1000, VERSION, "development", "", ""},
      {"schema 2 as text", R"("schema_version": "2")", 2, VERSION, "development", "", ""},
      {"schema negative, unknown members", R"("schema_version": -3, "extra": [1])", -3, VERSION,
       "development", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The members follow a comma, so a row must supply at least one; an empty string would leave a
    // trailing comma and malformed JSON.
    shipped(R"({"product": "Quellbrook", )" + c.members + "}");
    ProductConfig config = load_product_config(root());
    EXPECT_EQ(config.schema_version, c.schema_version);
    EXPECT_EQ(config.product, "Quellbrook");
    EXPECT_EQ(config.version, c.version);
    EXPECT_EQ(config.channel, c.channel);
    EXPECT_EQ(config.update_manifest_url, c.url);
    EXPECT_EQ(config.update_public_key_pem, c.key);
  }
}

TEST_F(ProductConfigTest, ByteOrderMarkIsSkipped) {
  shipped("\xEF\xBB\xBF{\"product\": \"Quellbrook\", \"channel\": \"bom\"}");
  EXPECT_EQ(load_product_config(root()).channel, "bom");
}

// The file in quellbrook_assets/ is read by the program run from its build and leaves
// the version out; the copy the build installs names the build's version and is
// otherwise the same.
TEST_F(ProductConfigTest, ShippedFileNamesTheReleaseAndAnEd25519Key) {
  // A missing file would not throw here but yield the defaults, whose empty key then fails the PEM
  // parse below.
  ProductConfig source = load_product_config(fs::path(QUELLBROOK_SOURCE_ROOT));
  ProductConfig installed = load_product_config(fs::path(QUELLBROOK_BUILD_ROOT) / "generated");
  for (const ProductConfig* config : {&source, &installed}) {
    SCOPED_TRACE(config == &source ? "source" : "installed");
    EXPECT_EQ(config->product, "Quellbrook");
    EXPECT_EQ(config->version, VERSION);
    EXPECT_FALSE(config->channel.empty());
    const std::string& pem = config->update_public_key_pem;
    // The BIO reads the string's bytes in place without copying, so pem has to outlive it. The
    // length is passed explicitly.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    // Freed before the assertion, because a failing ASSERT_NE returns from the test at once. The
    // parsed key does not depend on the BIO and is released separately.
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_id(key), EVP_PKEY_ED25519);
    EVP_PKEY_free(key);
  }
  EXPECT_EQ(installed.schema_version, source.schema_version);
  EXPECT_EQ(installed.channel, source.channel);
  EXPECT_EQ(installed.update_manifest_url, source.update_manifest_url);
  EXPECT_EQ(installed.update_public_key_pem, source.update_public_key_pem);
  // The raw text is searched, not the parsed configuration, so key material under a member the
  // loader ignores would be found too.
  std::string text = testing::read_file(fs::path(QUELLBROOK_SOURCE_ROOT) / "quellbrook_assets" /
                                        "product_config.json");
  // No private key is ever shipped.
  EXPECT_EQ(text.find("PRIVATE"), std::string::npos);
}

}  // namespace
}  // namespace quellbrook
