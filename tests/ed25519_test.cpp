/*
 * Checks strict base64 and Ed25519 signatures, the two pieces a signed update manifest depends on.
 * Two parameterised suites feed tables of cases to the base64 functions: one expects a round trip,
 * the other an exact error message. The last test loads a key pair from PEM text, signs with the
 * private key and verifies with the public one. It then takes a manifest through both pieces: the
 * signature is decoded from base64 and verified over the payload's canonical JSON.
 */
#include "quellbrook/base/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "quellbrook/base/json.h"
#include "support/signing.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::throws_error;

struct Base64Case {
  const char* name;
  std::string bytes;
  std::string text;
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

// The test vectors of RFC 4648, and bytes above 0x7F.
TEST_P(Base64Test, EncodesAndDecodesBack) {
  const Base64Case& c = GetParam();
  EXPECT_EQ(encode_base64(c.bytes), c.text);
  EXPECT_EQ(decode_base64_strict(c.text), c.bytes);
}

// HighBytes passes its length of 3, since the zero byte would otherwise end the literal early. Its
// 24 bits regroup into the values 63, 63, 56 and 0, which the base64 alphabet writes as //4A.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Test,
    ::testing::Values(Base64Case{"Empty", "", ""}, Base64Case{"One", "f", "Zg=="},
                      Base64Case{"Two", "fo", "Zm8="}, Base64Case{"Three", "foo", "Zm9v"},
                      Base64Case{"Six", "foobar", "Zm9vYmFy"},
                      Base64Case{"HighBytes", std::string("\xFF\xFE\x00", 3), "//4A"}),
    [](const auto& info) { return info.param.name; });

struct StrictCase {
  const char* name;
  std::string text;
  std::string error;
};

class Base64StrictTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(Base64StrictTest, RefusesWhatIsNotStrictBase64) {
  const StrictCase& c = GetParam();
  EXPECT_TRUE(throws_error([&] { decode_base64_strict(c.text); }, c.error));
}

// Positions in the messages count from 1, so the line break after the four characters Zm9v is at
// position 5. Zg needs exactly two pads: none and three are both refused.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Base64StrictTest,
    ::testing::Values(StrictCase{"LineBreak", "Zm9v\nYmFy",
                                 "InvalidValueError: unexpected character at position 5"},
                      StrictCase{"LeadingBlank", " Zm9v",
                                 "InvalidValueError: unexpected character at position 1"},
                      StrictCase{"MissingPadding", "Zg", "InvalidValueError: incorrect padding"},
                      StrictCase{"ThreePads", "Zg===", "InvalidValueError: incorrect padding"}),
    [](const auto& info) { return info.param.name; });

// A signature made here verifies with the public key of another program's making
// (the test support's), and fails with another key or another message.
TEST(Ed25519, SignsAndVerifies) {
  const testing::SigningKey made = testing::new_signing_key();
  const PrivateKey key = PrivateKey::from_pem(made.private_pem);
  const PublicKey public_key = PublicKey::from_pem(made.public_pem);
  EXPECT_TRUE(key.is_ed25519());
  EXPECT_EQ(key.public_key().sha256(), public_key.sha256());
  EXPECT_EQ(public_key.sha256().size(), 64u);
  const std::string signature = key.sign("facts");
  EXPECT_EQ(signature.size(), ED25519_SIGNATURE_BYTES);
  EXPECT_TRUE(public_key.verifies(signature, "facts"));
  EXPECT_FALSE(public_key.verifies(signature, "facts "));
  // A signature one byte short gives false; it does not throw.
  EXPECT_FALSE(public_key.verifies(signature.substr(1), "facts"));
  const PublicKey other = PublicKey::from_pem(testing::new_signing_key().public_pem);
  EXPECT_FALSE(other.verifies(signature, "facts"));
  EXPECT_NE(other.sha256(), public_key.sha256());

  // The update check's manifests verify with the same key.
  const JsonValue manifest =
      testing::sign_update_manifest(testing::update_payload("9.9.9"), made.private_pem);
  // The payload is written out again as canonical JSON, because the signature covers those exact
  // bytes.
  EXPECT_TRUE(public_key.verifies(decode_base64_strict(manifest.find("signature_b64")->as_string()),
                                  to_canonical_json(*manifest.find("payload"))));
}

}  // namespace
}  // namespace quellbrook
