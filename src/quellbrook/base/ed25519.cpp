#include "quellbrook/base/ed25519.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>

#include "quellbrook/base/errors.h"

namespace quellbrook {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The reason of OpenSSL's last failure; its error queue is emptied, so that no
// stale reason reaches a later message.
std::string openssl_reason() {
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* library = ERR_lib_error_string(code);
    const char* reason = ERR_reason_error_string(code);
    if (library != nullptr) text += library;
    if (reason != nullptr) text += (text.empty() ? "" : ": ") + std::string(reason);
  }
  ERR_clear_error();
  return text.empty() ? "unknown reason" : text;
}

std::shared_ptr<evp_pkey_st> held(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio memory_bio(std::string_view text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

// A passphrase is never asked for: an encrypted key fails to load.
int no_passphrase(char*, int, int, void*) { return -1; }

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += ALPHABET[(group >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += ALPHABET[(group >> 18) & 0x3F];
    out += ALPHABET[(group >> 12) & 0x3F];
    out += rest == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string decode_base64_strict(std::string_view text) {
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t data_length = text.size() - padding;
  for (std::size_t i = 0; i < data_length; ++i) {
    if (base64_value(text[i]) < 0) {
      throw InvalidValueError("unexpected character at position " + std::to_string(i + 1));
    }
  }
  if (padding > 2 || text.size() % 4 != 0) throw InvalidValueError("incorrect padding");
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_length; ++i) {
    buffer = (buffer << 6) | static_cast<std::uint32_t>(base64_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

PublicKey PublicKey::from_pem(std::string_view pem) {
  ERR_clear_error();
  Bio bio = memory_bio(pem);
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) throw InvalidValueError(openssl_reason());
  return PublicKey(held(key));
}

bool PublicKey::is_ed25519() const { return EVP_PKEY_id(key_.get()) == EVP_PKEY_ED25519; }

bool PublicKey::verifies(std::string_view signature, std::string_view message) const {
  if (!is_ed25519() || signature.size() != ED25519_SIGNATURE_BYTES) return false;
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest: Ed25519 hashes the message itself.
  const bool verified =
      context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  ERR_clear_error();
  return verified;
}

std::string PublicKey::sha256() const {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key_.get(), &der);
  if (length <= 0)
    throw InvalidValueError("cannot write the public key (" + openssl_reason() + ")");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  const bool hashed = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length,
                                 EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!hashed) throw InvalidValueError("cannot hash the public key (" + openssl_reason() + ")");
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < digest_length; ++i) {
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0xF];
  }
  return text;
}

PrivateKey PrivateKey::from_pem(std::string_view pem) {
  ERR_clear_error();
  Bio bio = memory_bio(pem);
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr;
  if (key == nullptr) {
    const std::string reason = openssl_reason();
    if (pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
        pem.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
      throw InvalidValueError("the key is protected by a passphrase");
    }
    throw InvalidValueError(reason);
  }
  return PrivateKey(held(key));
}

bool PrivateKey::is_ed25519() const { return EVP_PKEY_id(key_.get()) == EVP_PKEY_ED25519; }

PublicKey PrivateKey::public_key() const { return PublicKey(key_); }

std::string PrivateKey::sign(std::string_view message) const {
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(ED25519_SIGNATURE_BYTES, '\0');
  std::size_t length = signature.size();
  const bool signed_it =
      context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  if (!signed_it) throw InvalidValueError("cannot sign (" + openssl_reason() + ")");
  signature.resize(length);
  return signature;
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace quellbrook
