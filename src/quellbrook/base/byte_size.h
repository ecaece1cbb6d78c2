#pragma once
// Amounts of memory or disk space as people write them: "1G", "512 MB", "1.5GiB".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quellbrook {

// The bytes a text names: a number (digits, optionally with a point and more
// digits), optionally a blank, then optionally a unit in any letter case: none or
// "B" for bytes; "K", "M", "G", "T" or "KiB", "MiB", "GiB", "TiB" for powers of
// 1024; "KB", "MB", "GB", "TB" for powers of 1000. A fraction of a byte is dropped.
// nullopt for any other text, for zero and for more than 2^63 bytes.
std::optional<std::uint64_t> parse_byte_size(std::string_view text);

// Bytes in decimal megabytes, rounded up, with grouped digits: "1,074 MB".
std::string megabytes_text(std::uint64_t bytes);

}  // namespace quellbrook
