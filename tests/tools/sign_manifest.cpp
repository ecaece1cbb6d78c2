// quellbrook_sign_manifest PRIVATE_KEY_PEM VERSION
// Writes to standard output an update manifest for "Quellbrook" announcing VERSION,
// signed with the Ed25519 private key in the PEM file. Used to prove an installed
// program against a key pair made for the occasion.

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/signing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quellbrook_sign_manifest PRIVATE_KEY_PEM VERSION\n";
    return 2;
  }
  try {
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    std::ostringstream key;
    key << file.rdbuf();
    auto payload = quellbrook::testing::update_payload(argv[2]);
    std::cout << quellbrook::to_pretty_json(
        quellbrook::testing::sign_update_manifest(payload, key.str()));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "quellbrook_sign_manifest: " << error.what() << "\n";
    return 1;
  }
}
