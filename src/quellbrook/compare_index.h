#pragma once
// Inside the compare unit: the key index of one side. Keys are kept as bytes in one
// store per side (no allocation per key) and found through an open-addressing table,
// so that millions of rows cost a few large arrays rather than millions of small
// objects.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quellbrook/big_array.h"
#include "quellbrook/compare_cells.h"
#include "quellbrook/model.h"

namespace quellbrook::compare_detail {

inline constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

struct SortedKey;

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
  int pair_order(const SortedKey& a, const char* a_store, const SortedKey& b,
                 const char* b_store) const;

 private:
  // The text forms of the components of an encoded key.
  void forms(const char* bytes, std::uint32_t identity, std::string_view* out) const;

  std::vector<RuleType> types_;
  bool plain_ = false;
  bool spelled_ = false;  // some component is a number and carries its spelling
};

// One distinct key of a side with the first row that has it.
struct SideEntry {
  std::uint64_t key_at = 0;    // where its bytes start in the side's key store
  std::uint64_t locator = 0;   // where the side's rows find the row again
  std::uint32_t key_size = 0;  // bytes of the identity
  std::uint32_t hash = 0;
  std::uint32_t row = 0;  // the row's position among the side's rows
};

// A side's key in the order of all keys: its entry with the start of its text form
// beside it, so that most comparisons need nothing else.
struct SortedKey {
  std::uint64_t prefix[2];
  std::uint64_t key_at;
  std::uint64_t locator;
  std::uint32_t key_size;
  std::uint32_t row;
};

// The key index of one side: its distinct keys in the order first seen, the rows
// whose key could not be formed, and the keys that repeat.
class SideIndex {
 public:
  explicit SideIndex(bool left) : left_(left) {}

  bool left() const { return left_; }
  std::size_t size() const { return entries_.size(); }
  const SideEntry& entry(std::uint32_t i) const { return entries_[i]; }
  SideEntry& entry(std::uint32_t i) { return entries_[i]; }
  const char* key_bytes(const SideEntry& entry) const { return keys_.data() + entry.key_at; }

  // Makes room for about `count` keys, so the table need not grow while filling.
  void expect(std::size_t count);
  // Where the table slot of a hash lies, to fetch it into the cache ahead of a find
  // or add.
  const void* slot_address(std::uint32_t hash) const {
    return slots_.empty() ? nullptr : &slots_[hash & (slots_.size() - 1)];
  }
  // The entry holding a key (its identity bytes), or NONE.
  std::uint32_t find(std::uint32_t hash, std::string_view identity) const;
  // Enters a key not yet present with its first row; `bytes` holds the identity
  // followed by any spellings. Returns the new entry.
  std::uint32_t add(std::uint32_t hash, std::string_view bytes, std::uint32_t identity,
                    std::uint32_t row, std::uint64_t locator);
  // Every key of the side in the order of their text forms. The entries and their
  // lookup table are given back on the way; the key bytes stay.
  BigArray<SortedKey> sorted_keys(const KeyCodec& codec);
  const char* key_store() const { return keys_.data(); }

  std::vector<RowResult> invalid;  // INVALID_KEY rows, in file order
  DuplicateMap duplicates;         // in the order keys were first found repeated
  // Entry -> its place in `duplicates`.
  std::unordered_map<std::uint32_t, std::size_t> duplicate_places;

 private:
  void grow();
  void place(std::uint64_t slot);

  bool left_;
  BigArray<SideEntry> entries_;
  BigBuffer keys_;
  // Open addressing over entry numbers; each slot keeps 32 bits of the hash beside
  // the entry, so that most probes never touch the entry itself. Zero is empty.
  BigArray<std::uint64_t> slots_;
};

// A 32-bit hash of identity bytes.
std::uint32_t key_hash(std::string_view identity);

}  // namespace quellbrook::compare_detail
