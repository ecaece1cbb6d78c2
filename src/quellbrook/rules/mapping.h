#pragma once
// Header mapping suggestions: which left column belongs to which right column, judged
// from the header texts alone (exact, alias and fuzzy pairs), plus two small guessers
// that pre-fill a rule row with a type and a key-candidate marker.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellbrook {

// How a header pair was found: the same normalized header, alias group members,
// similar canonical forms, or a header left over on its side.
enum class MappingMethod : std::uint8_t { exact, alias, fuzzy, unmatched_left, unmatched_right };
// "EXACT", "ALIAS", "FUZZY", "UNMATCHED_LEFT" or "UNMATCHED_RIGHT".
std::string_view to_text(MappingMethod method);

// One suggested pairing, or one header left over on either side.
struct HeaderMapping {
  std::string left;   // empty for UNMATCHED_RIGHT
  std::string right;  // empty for UNMATCHED_LEFT
  MappingMethod method = MappingMethod::exact;
  double score = 0.0;
  bool auto_accept = false;  // true for EXACT only
  friend bool operator==(const HeaderMapping&, const HeaderMapping&) = default;
};

inline constexpr double EXACT_SCORE = 1.0;
inline constexpr double ALIAS_SCORE = 0.92;
// A candidate pair needs at least this score; a score equal to it is accepted.
inline constexpr double ACCEPT_THRESHOLD = 0.72;

// The header after NFKC and full case folding, keeping only letters and characters
// with a numeric value: "P.O. No." gives "pono", "#" gives "".
std::string normalized_header(std::string_view header);

// The normalized header, replaced by its alias group's canonical member when it
// belongs to one ("Qty" and "Quantity" both give "count").
std::string canonical_header(std::string_view header);

// "date", "integer", "number" or "text", guessed from parts of the normalized header.
std::string infer_type(std::string_view header);

// True for headers that look like identifiers (Order ID, SKU, Phone Number).
bool likely_key(std::string_view header);

// Pairs the left headers with the right headers. Every header of either list is in
// exactly one returned mapping: left headers' mappings come in left order, then the
// unmatched right headers ordered by their case-folded text. Throws nothing.
std::vector<HeaderMapping> suggest_mappings(const std::vector<std::string>& left,
                                            const std::vector<std::string>& right);

// The gestalt similarity 2*M/T of two code point sequences, where M counts the
// characters of the longest common blocks found recursively on both sides and T is
// the sum of both lengths; 1.0 when both are empty. When `b` has 200 or more
// characters, characters frequent in `b` cannot seed a block (they may still extend
// one).
double similarity_ratio(std::u32string_view a, std::u32string_view b);

}  // namespace quellbrook
