// Update-manifest verification under a fixed Ed25519 key. The first byte picks the
// mode: even, the rest is a manifest file read with read_manifest; odd, the rest is
// a payload that gets signed with the fixed key, so the checks after the signature
// are reached too.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "quellbrook/app/update_check.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/json.h"

using namespace quellbrook;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "update manifest target: %s\n", what);
  std::abort();
}

// Made on the first call and kept for the life of the process, so callers must not free it. A
// fixed seed with Ed25519's deterministic signatures lets a failing input be replayed exactly.
EVP_PKEY* fixed_key() {
  static EVP_PKEY* key = [] {
    const unsigned char seed[32] = {7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5, 2,
                                    3, 5, 3, 6, 0, 2, 8, 7, 4, 7, 1, 3, 5, 2, 6, 6};
    EVP_PKEY* made = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    if (made == nullptr) fail("no key");
    return made;
  }();
  return key;
}

// Exports only the public half of fixed_key, so verification matches what signature_b64 signs.
const std::string& public_pem() {
  static const std::string pem = [] {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || PEM_write_bio_PUBKEY(bio, fixed_key()) != 1) fail("no PEM");
    char* bytes = nullptr;
    long length = BIO_get_mem_data(bio, &bytes);
    // The bytes belong to the BIO and carry no terminator, so they are copied by length before it
    // is freed.
    std::string text(bytes, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
  }();
  return pem;
}

std::string signature_b64(const std::string& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 hashes internally, so no digest is named and the message is signed in one call. The
  // length goes in as the buffer's capacity and comes back as the signature's size.
  if (context == nullptr ||
      EVP_DigestSignInit(context, nullptr, nullptr, nullptr, fixed_key()) != 1 ||
      EVP_DigestSign(context, signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    fail("cannot sign");
  }
  EVP_MD_CTX_free(context);
  // Base64 turns each started group of 3 bytes into 4 characters: 64 bytes make 22 groups, 88
  // characters, plus one for the terminator EVP_EncodeBlock adds but does not count.
  unsigned char text[4 * ((sizeof signature + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(text, signature, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto path = fuzzing::scratch_path("manifest.json");
  const std::string_view rest = fuzzing::input_bytes(data + 1, size - 1);
  JsonValue document;
  try {
    if (data[0] & 1) {
      JsonValue payload = parse_json(rest, true);
      // Signed before the payload is moved into the document on the next line.
      const std::string signature = signature_b64(to_canonical_json(payload));
      document = JsonValue::object({{"payload", std::move(payload)}, {"signature_b64", signature}});
    } else {
      fuzzing::put_file(path, rest);
      document = read_manifest(path.string());
    }
  } catch (const Error&) {
    return 0;
  }
  // Runs outside the try, so a refusal has to come back as a status; an exception here ends the
  // run.
  const UpdateStatus status = verify_update_document(document, public_pem());
  // Other refusals are normal for a made-up payload; only one that mentions the signature
  // contradicts the signing above.
  if ((data[0] & 1) && status.message.find("signature") != std::string::npos && !status.valid) {
    std::fprintf(stderr, "a payload signed with the key fails: %s\n", status.message.c_str());
    std::abort();
  }
  return 0;
}
