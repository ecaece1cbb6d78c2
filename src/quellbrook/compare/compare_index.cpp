/*
 * Turns the key of a row into bytes, orders such byte keys and gathers them for one side of a
 * comparison. A codec encodes a formed key into a buffer; the side's add() copies those bytes into
 * its store and keeps a fixed-size record with their offset, the identity's size and a
 * sixteen-byte prefix. Ordering looks at the prefixes first and goes to the stored bytes when
 * these leave it open. The bytes do not record their component types, so keys must be read with
 * the types they were written with.
 */
#include "quellbrook/compare/compare_index.h"

#include <algorithm>
#include <cstring>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/varint.h"
#include "quellbrook/model/row_log.h"

namespace quellbrook::compare_detail {

namespace {

void put_size(std::string& out, std::size_t size) { append_varint(out, size); }

// The first sixteen bytes of `text` as two big-endian numbers, padded with zeros.
void big_endian_prefix(std::string_view text, std::uint64_t (&out)[2]) {
  // For "ab" the words are 0x6162000000000000 and 0. The first byte lands highest, so the words
  // order as the bytes do, except that the padding hides trailing zero bytes.
  for (std::size_t word = 0; word < 2; ++word) {
    std::uint64_t value = 0;
    for (std::size_t i = 8 * word; i < 8 * word + 8; ++i) {
      value <<= 8;
      // Without the cast, a byte above 0x7F could be sign-extended and overwrite the bytes before
      // it with ones.
      if (i < text.size()) value |= static_cast<unsigned char>(text[i]);
    }
    out[word] = value;
  }
}

// Leaves `at` just past the part, so that repeated calls walk the parts; the view points into the
// key's own bytes.
std::string_view take_part(const char*& at) {
  const auto size = static_cast<std::size_t>(read_varint(at));
  std::string_view part(at, size);
  at += size;
  return part;
}

// Walks the text forms of an encoded key, component by component.
class Forms {
 public:
  Forms(const char* bytes, std::uint32_t identity) : at_(bytes), spelling_(bytes + identity) {}
  std::string_view next(RuleType type) {
    // The identity is stepped over for a number too, or the next component would read this one's
    // part.
    std::string_view identity = take_part(at_);
    return type == RuleType::number ? take_part(spelling_) : identity;
  }

 private:
  const char* at_;
  const char* spelling_;
};

}  // namespace

KeyCodec::KeyCodec(const std::vector<PreparedRule>& keys) {
  for (const PreparedRule& rule : keys) types_.push_back(rule.type);
  spelled_ = std::count(types_.begin(), types_.end(), RuleType::number) > 0;
  // One number alone is not plain, because its spelling has to follow its identity.
  plain_ = types_.size() == 1 && !spelled_;
}

std::uint32_t KeyCodec::encode(const Key& key, std::string& out) const {
  out.clear();
  auto identity_of = [](const NormalizedValue& component) {
    if (const auto* decimal = std::get_if<Decimal>(&component.storage())) {
      return decimal->value_text();
    }
    return component.text();
  };
  if (plain_) {
    if (const auto* text = std::get_if<std::string>(&key[0].storage())) {
      out = *text;
    } else {
      out = identity_of(key[0]);
    }
    return static_cast<std::uint32_t>(out.size());
  }
  // The size before each part keeps different splits apart: ("a", "bc") and ("ab", "c") would
  // otherwise both be "abc".
  for (const NormalizedValue& component : key) {
    if (const auto* text = std::get_if<std::string>(&component.storage())) {
      put_size(out, text->size());
      out += *text;
    } else {
      std::string identity = identity_of(component);
      put_size(out, identity.size());
      out += identity;
    }
  }
  auto identity = static_cast<std::uint32_t>(out.size());
  // Spellings follow all the identities, so the returned size cuts them off. Forms::next() takes
  // one spelling for each number rule, so such a component must hold a Decimal here.
  for (const NormalizedValue& component : key) {
    if (const auto* decimal = std::get_if<Decimal>(&component.storage())) {
      std::string spelling = decimal->to_string();
      put_size(out, spelling.size());
      out += spelling;
    }
  }
  return identity;
}

Key KeyCodec::decode(const char* bytes, std::uint32_t identity) const {
  auto value = [](RuleType type, std::string_view text) -> NormalizedValue {
    switch (type) {
      case RuleType::integer:
        return mpz_class(std::string(text));
      case RuleType::number:
        // The text is the spelling, not the identity, which 100.0 and 1E+2 share.
        return Decimal::parse(text);
      default:
        return std::string(text);
    }
  };
  if (plain_) return Key{value(types_[0], std::string_view(bytes, identity))};
  Key key;
  key.reserve(types_.size());
  Forms forms(bytes, identity);
  for (RuleType type : types_) key.push_back(value(type, forms.next(type)));
  return key;
}

int KeyCodec::compare(const char* a, std::uint32_t a_identity, const char* b,
                      std::uint32_t b_identity) const {
  if (plain_) return std::string_view(a, a_identity).compare(std::string_view(b, b_identity));
  Forms left(a, a_identity);
  Forms right(b, b_identity);
  for (RuleType type : types_) {
    // Numbers and integers are compared as text, so 9 comes after 10, and 100 differs from 100.0.
    if (int order = left.next(type).compare(right.next(type)); order != 0) return order;
  }
  return 0;
}

void KeyCodec::prefix(const char* bytes, std::uint32_t identity, std::uint64_t (&out)[2]) const {
  // With several components and no number, the prefix skips the leading size and starts at the
  // first text, as compare() does.
  std::string_view first = plain_ || spelled_ ? std::string_view(bytes, identity)
                                              : Forms(bytes, identity).next(types_[0]);
  big_endian_prefix(first, out);
}

void KeyCodec::text_prefix(const char* bytes, std::uint32_t identity,
                           std::uint64_t (&out)[2]) const {
  // Differs from prefix() for keys with a number, where that one starts at the identity's leading
  // size.
  std::string_view first =
      plain_ ? std::string_view(bytes, identity) : Forms(bytes, identity).next(types_[0]);
  big_endian_prefix(first, out);
}

void KeyCodec::append_log_key(const char* bytes, std::uint32_t identity, std::string& out) const {
  auto kind_of = [](RuleType type) {
    return type == RuleType::integer  ? ComponentKind::integer
           : type == RuleType::number ? ComponentKind::decimal
                                      : ComponentKind::text;
  };
  append_key_size(out, types_.size());
  if (plain_) {
    append_key_component(out, kind_of(types_[0]), std::string_view(bytes, identity));
    return;
  }
  Forms forms(bytes, identity);
  // A number is logged by its spelling.
  for (RuleType type : types_) append_key_component(out, kind_of(type), forms.next(type));
}

int KeyCodec::pair_order(const char* a, std::uint32_t a_identity, const char* b,
                         std::uint32_t b_identity) const {
  if (plain_ || spelled_) {
    // Identities, byte by byte: equal exactly when the keys are.
    return std::string_view(a, a_identity).compare(std::string_view(b, b_identity));
  }
  // Identity bytes would not do here: with sizes in front, "b" would come before "aa", against the
  // order of the prefixes.
  return compare(a, a_identity, b, b_identity);
}

int KeyCodec::pair_order(const RowKey& a, const char* a_store, const RowKey& b,
                         const char* b_store) const {
  if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0] ? -1 : 1;
  if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1] ? -1 : 1;
  // "a" and "a" plus a zero byte share a prefix, and their sizes 1 and 2 decide. Several
  // components without a number cannot stop here, as their prefix covers the first one alone.
  if ((plain_ || spelled_) && a.key_size <= 16 && b.key_size <= 16) {
    // The prefixes hold both keys whole: the shorter one is a start of the longer.
    return a.key_size == b.key_size ? 0 : a.key_size < b.key_size ? -1 : 1;
  }
  if (spelled_) {
    // Identities, byte by byte: equal exactly when the keys are.
    return std::string_view(a_store + a.key_at, a.key_size)
        .compare(std::string_view(b_store + b.key_at, b.key_size));
  }
  return compare(a_store + a.key_at, a.key_size, b_store + b.key_at, b.key_size);
}

void SideKeys::add(const KeyCodec& codec, std::string_view bytes, std::uint32_t identity,
                   std::uint32_t row, std::uint64_t locator) {
  std::size_t at = store_.size();
  // Growing to at least double spares a copy of the whole store for each key. The store may move,
  // which is why a row keeps an offset and not a pointer.
  if (at + bytes.size() > store_.capacity()) store_.reserve(2 * store_.capacity() + bytes.size());
  store_.resize(at + bytes.size());
  if (!bytes.empty()) std::memcpy(store_.data() + at, bytes.data(), bytes.size());
  RowKey key{};
  codec.prefix(bytes.data(), identity, key.prefix);
  key.key_at = at;
  key.locator = locator;
  // Spellings are not counted; they start at key_at + key_size.
  key.key_size = identity;
  key.row = row;
  keys.push_back(key);
}

}  // namespace quellbrook::compare_detail
