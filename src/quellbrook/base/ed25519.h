#pragma once
// Ed25519 keys and signatures through OpenSSL's libcrypto, and strict base64: what
// the update check verifies its manifests with, and what signs and verifies
// sign-offs.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// OpenSSL's key type, so that this header needs none of OpenSSL's.
struct evp_pkey_st;

namespace quellbrook {

// The length of an Ed25519 signature in bytes.
inline constexpr std::size_t ED25519_SIGNATURE_BYTES = 64;

// Base64 of the standard alphabet (RFC 4648), padded to a multiple of four.
std::string encode_base64(std::string_view bytes);
// The reverse, strictly: the standard alphabet, then at most two "=" making the
// length a multiple of four. Throws InvalidValueError "unexpected character at
// position {n}" (white space and line breaks included) or "incorrect padding".
std::string decode_base64_strict(std::string_view text);

// A public key read from PEM text (SubjectPublicKeyInfo).
class PublicKey {
 public:
  // Throws InvalidValueError with OpenSSL's reason ("DECODER routines: unsupported")
  // for text that is no PEM public key.
  static PublicKey from_pem(std::string_view pem);
  bool is_ed25519() const;
  // Whether `signature` is this Ed25519 key's signature of `message` (false for a
  // signature of another length, or a key of another kind).
  bool verifies(std::string_view signature, std::string_view message) const;
  // The SHA-256 of the key's DER form (SubjectPublicKeyInfo), 64 lowercase hex
  // digits: what `openssl pkey -pubin -outform DER | sha256sum` prints. Throws
  // InvalidValueError when OpenSSL cannot write the key.
  std::string sha256() const;

 private:
  explicit PublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  friend class PrivateKey;
  std::shared_ptr<evp_pkey_st> key_;
};

// A private key read from PEM text (PKCS #8 or the algorithm's own form), held in
// OpenSSL's memory only: the text it was read from is not kept.
class PrivateKey {
 public:
  // Throws InvalidValueError with OpenSSL's reason for text that is no PEM private
  // key, and "the key is protected by a passphrase" for an encrypted one (no
  // passphrase is asked for).
  static PrivateKey from_pem(std::string_view pem);
  bool is_ed25519() const;
  PublicKey public_key() const;
  // The Ed25519 signature (ED25519_SIGNATURE_BYTES) of `message`. Throws
  // InvalidValueError when OpenSSL cannot sign.
  std::string sign(std::string_view message) const;

 private:
  explicit PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

// Overwrites the bytes of `text` before it is released, so that a key's PEM text
// does not linger in freed memory.
void wipe(std::string& text);

}  // namespace quellbrook
