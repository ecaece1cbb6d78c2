#pragma once
// Inside the compare unit: the keys of one side. Keys are kept as bytes in one store
// per side (no allocation per key) and paired by sorting, so that millions of rows
// cost a few large arrays, written in order, rather than millions of small objects
// or a table read at random.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/big_array.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/model/model.h"

namespace quellbrook::compare_detail {

inline constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

struct RowKey;

// How the keys of one rule set become bytes and back.
//
// A formed key is written as its identity, bytes that are equal exactly when the
// keys are equal (number components by value, so 100.0 and 1E+2 meet), followed by
// the spelling of every number component, which reports show. A key of one text,
// date or integer component is its text form alone.
class KeyCodec {
 public:
  explicit KeyCodec(const std::vector<PreparedRule>& keys);

  // A single component whose bytes are its text form.
  bool plain() const { return plain_; }
  // Writes a formed key (no blank components) to `out`, replacing what was there;
  // returns the size of its identity.
  std::uint32_t encode(const Key& key, std::string& out) const;
  // The key back from its bytes.
  Key decode(const char* bytes, std::uint32_t identity) const;
  // The order of two keys by the text forms of their components, compared one by
  // one (texts by code point): negative, zero or positive.
  int compare(const char* a, std::uint32_t a_identity, const char* b,
              std::uint32_t b_identity) const;
  // Whether pairing order differs from the order of text forms: when a number
  // component makes keys equal that are spelled apart (100 and 100.0).
  bool spelled() const { return spelled_; }
  // The first sixteen bytes of what pairing orders by, as two big-endian numbers
  // padded with zeros: when two prefixes differ, they order the keys as pair_order()
  // does.
  void prefix(const char* bytes, std::uint32_t identity, std::uint64_t (&out)[2]) const;
  // The order in which two sides' keys are walked to pair them: a total order in
  // which equal keys stand together. It is the order of text forms unless spelled().
  int pair_order(const RowKey& a, const char* a_store, const RowKey& b, const char* b_store) const;
  // pair_order of two keys given by their bytes, without prefixes.
  int pair_order(const char* a, std::uint32_t a_identity, const char* b,
                 std::uint32_t b_identity) const;
  // The first sixteen bytes of the text form of a key's first component, as
  // prefix() gives them: when two differ, they order the keys as compare() does.
  void text_prefix(const char* bytes, std::uint32_t identity, std::uint64_t (&out)[2]) const;
  // Writes a key given by its bytes as a row log writes keys (append_key).
  void append_log_key(const char* bytes, std::uint32_t identity, std::string& out) const;

 private:
  // The text forms of the components of an encoded key.
  void forms(const char* bytes, std::uint32_t identity, std::string_view* out) const;

  std::vector<RuleType> types_;
  bool plain_ = false;
  bool spelled_ = false;  // some component is a number and carries its spelling
};

// The key of one row, with where the side finds the row again and the start of the
// key's order beside it, so that most comparisons need nothing else.
struct RowKey {
  std::uint64_t prefix[2];
  std::uint64_t key_at;    // where its bytes start in the side's key store
  std::uint64_t locator;   // where the side's rows find the row again
  std::uint32_t key_size;  // bytes of the identity
  std::uint32_t row;       // the row's position among the side's rows
};

// The keys of one side: one per row with a usable key, kept as bytes in one store
// (no allocation per key), in file order until sorted. Sorting them brings the rows
// of a key together, which finds repeated keys without any lookup table.
class SideKeys {
 public:
  // Appends the key of the next row; `bytes` holds the identity followed by any
  // spellings.
  void add(const KeyCodec& codec, std::string_view bytes, std::uint32_t identity, std::uint32_t row,
           std::uint64_t locator);
  const char* store() const { return store_.data(); }

  BigArray<RowKey> keys;
  std::vector<RowResult> invalid;  // INVALID_KEY rows, in file order
  DuplicateMap duplicates;         // in the order keys were first found repeated

 private:
  BigBuffer store_;
};

}  // namespace quellbrook::compare_detail
