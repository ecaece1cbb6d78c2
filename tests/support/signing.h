#pragma once
// Ed25519 keys and signed update manifests made by tests and by the packaged-program
// check, so that no release key is ever needed to exercise the update check.

#include <filesystem>
#include <string>

#include "quellbrook/base/json.h"

namespace quellbrook::testing {

// A fresh Ed25519 key pair as PEM texts (PKCS #8 private key, SubjectPublicKeyInfo
// public key).
struct SigningKey {
  std::string private_pem;
  std::string public_pem;
};
SigningKey new_signing_key();

// Other private keys in PEM: an Ed25519 key encrypted with `passphrase`, and an
// RSA key.
std::string encrypted_private_pem(const std::string& passphrase);
std::string rsa_private_pem();

// A fresh key pair in two files: "{name}.pem" (the private key, readable by its
// owner only) and "{name}.pub.pem" beside it in `folder`.
struct KeyFiles {
  std::filesystem::path private_key;
  std::filesystem::path public_key;
};
KeyFiles write_key_files(const std::filesystem::path& folder, const std::string& name);

// The manifest {"payload": payload, "signature_b64": ...} whose signature covers the
// payload's canonical JSON. Throws std::runtime_error when the key cannot be read or
// used.
JsonValue sign_update_manifest(const JsonValue& payload, const std::string& private_pem);

// A payload for "Quellbrook" announcing `version`.
JsonValue update_payload(const std::string& version);

}  // namespace quellbrook::testing
