#pragma once
// Variable-length whole numbers: seven bits a byte, low bits first, the high bit set
// on every byte but the last. Small numbers take one byte.

#include <cstdint>
#include <string>

namespace quellbrook {

inline void append_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Reads the number at `at` and moves `at` past it; the bytes must hold all of it.
inline std::uint64_t read_varint(const char*& at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80 || shift >= 63) return value;
  }
}

}  // namespace quellbrook
