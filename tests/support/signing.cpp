/*
 * Makes throwaway Ed25519 and RSA keys through OpenSSL and signs update manifests. Keys travel as
 * PEM text: the generators write into in-memory BIOs and return their contents, write_key_files
 * puts a fresh pair on disk, and sign_update_manifest parses a private PEM back into a key.
 * OpenSSL objects are held by unique_ptr with the matching free function, so a throw on failure
 * releases them.
 */
#include "support/signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quellbrook::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The pointer obtained here belongs to the BIO, so the bytes are copied into a string before the
// caller's BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string base64(const std::string& bytes) {
  // Each started group of three bytes becomes four characters, and EVP_EncodeBlock also writes a
  // terminating null: a 64-byte signature needs 4 * 22 + 1 = 89. The returned length, 88, leaves
  // out the null, and the resize trims to it.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

SigningKey new_signing_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  Bio private_bio(BIO_new(BIO_s_mem()), BIO_free);
  Bio public_bio(BIO_new(BIO_s_mem()), BIO_free);
  // With no cipher given the private PEM is unencrypted, so sign_update_manifest can read it
  // without a passphrase.
  if (!private_bio || !public_bio ||
      PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1 ||
      PEM_write_bio_PUBKEY(public_bio.get(), key.get()) != 1) {
    throw std::runtime_error("Ed25519 key could not be written");
  }
  return {bio_text(private_bio.get()), bio_text(public_bio.get())};
}

std::string encrypted_private_pem(const std::string& passphrase) {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), passphrase.data(),
                                    static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
    throw std::runtime_error("an encrypted key could not be written");
  }
  return bio_text(bio.get());
}

std::string rsa_private_pem() {
  // The function is variadic and reads the RSA size as a size_t, so the cast is needed; a bare int
  // would be passed with the wrong type.
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)),
          EVP_PKEY_free);
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("an RSA key could not be written");
  }
  return bio_text(bio.get());
}

KeyFiles write_key_files(const std::filesystem::path& folder, const std::string& name) {
  const SigningKey key = new_signing_key();
  KeyFiles files{folder / (name + ".pem"), folder / (name + ".pub.pem")};
  // Opening an ofstream does not create missing folders, so this has to come before the loop.
  std::filesystem::create_directories(folder);
  for (const auto& [path, text] : {std::pair{files.private_key, key.private_pem},
                                   std::pair{files.public_key, key.public_pem}}) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing first brings buffered write errors to light here; a file that could not be opened
    // fails the same check.
    if (!out.flush()) throw std::runtime_error("a key file could not be written");
  }
  std::filesystem::permissions(
      files.private_key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return files;
}

JsonValue sign_update_manifest(const JsonValue& payload, const std::string& private_pem) {
  // The BIO reads the string in place without copying it, so private_pem must stay alive and
  // unchanged while bio is in use.
  Bio bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), BIO_free);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
          EVP_PKEY_free);
  // A null key covers both a failed BIO and text that does not parse. A key from rsa_private_pem
  // parses but is turned away by its type.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    throw std::runtime_error("not an Ed25519 private key");
  }
  // The signature covers exactly this text, so whoever verifies it must serialise the payload to
  // the same bytes.
  std::string message = to_canonical_json(payload);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
  // size goes in as the buffer's capacity, 64, and comes out as the bytes written.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  signature.resize(size);
  return JsonValue::object({{"payload", payload}, {"signature_b64", base64(signature)}});
}

// The download host ends in .invalid, a domain reserved never to resolve, so following it reaches
// no real server.
JsonValue update_payload(const std::string& version) {
  return JsonValue::object({{"product", "Quellbrook"},
                            {"latest_version", version},
                            {"download_url", "https://example.invalid/quellbrook"},
                            {"sha256", ""}});
}

}  // namespace quellbrook::testing
