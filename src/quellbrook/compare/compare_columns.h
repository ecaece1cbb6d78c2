#pragma once
// Inside the compare unit: what both ways of comparing share, in memory and through
// work files alike: where each rule's cells stand on both sides, how a row's key
// cells become its key, and how a field's statistics are counted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/compare/compare_cells.h"
#include "quellbrook/compare/compare_index.h"
#include "quellbrook/model/model.h"

namespace quellbrook::compare_detail {

// The rules, each with the readings of the two sides.
std::vector<PreparedRule> prepare_rules(const Config& config, const std::vector<ColumnRule>& rules);

// Where the cells of every rule and context entry stand in each side's rows (0 the
// left side, 1 the right). Every rule column must be among the headers
// (validate_columns has checked them).
struct ColumnPlan {
  ColumnPlan(const Config& config, const HeaderPositions& left, const HeaderPositions& right);

  std::vector<std::size_t> keys[2];
  // Per COMPARE rule, its left and right column.
  std::vector<std::pair<std::size_t, std::size_t>> fields;
  // Per context entry, its column on each side; absent for a side without one.
  std::vector<std::optional<std::size_t>> context[2];
  // Per side, the cells of a row that comparing a pair reads.
  std::size_t fetched[2] = {0, 0};
};

// Normalizes the key cells of one side's rows into a key's bytes (see KeyCodec),
// reusing its storage row after row.
class KeyFormer {
 public:
  KeyFormer(const Config& config, const KeyCodec& codec, const std::vector<PreparedRule>& rules,
            const std::vector<std::size_t>& columns, bool left)
      : config_(config), codec_(codec), rules_(rules), columns_(columns), left_(left) {}

  // Forms the key of a row into bytes(); the note when it is unusable.
  template <class Cursor>
  std::optional<std::string> form(const Cursor& cursor) {
    // Row-level failures are thrown and caught here once per value, never reported
    // as crashes: they need no call trace.
    ErrorTracePause no_traces;
    if (codec_.plain()) {
      std::optional<std::string> note =
          key_component(cursor.cell(columns_[0]), rules_[0], config_.trim_strings, value_, left_);
      if (note) return note;
      if (const auto* text = std::get_if<std::string>(&value_.storage())) {
        if (text->empty()) return std::string("blank key component");
        bytes_.assign(*text);
        identity_ = static_cast<std::uint32_t>(text->size());
        return std::nullopt;
      }
      if (value_.is_absent()) return std::string("blank key component");
      key_.resize(1);
      key_[0] = value_;
    } else {
      key_.resize(rules_.size());
      for (std::size_t i = 0; i < rules_.size(); ++i) {
        std::optional<std::string> note = key_component(cursor.cell(columns_[i]), rules_[i],
                                                        config_.trim_strings, key_[i], left_);
        if (note) return note;
      }
      for (const NormalizedValue& component : key_) {
        if (component.is_absent() ||
            (component.is_text() && std::get<std::string>(component.storage()).empty())) {
          return std::string("blank key component");
        }
      }
    }
    identity_ = codec_.encode(key_, bytes_);
    return std::nullopt;
  }

  // The bytes of the key formed last: its identity, then any spellings.
  const std::string& bytes() const { return bytes_; }
  std::uint32_t identity() const { return identity_; }

 private:
  const Config& config_;
  const KeyCodec& codec_;
  const std::vector<PreparedRule>& rules_;
  const std::vector<std::size_t>& columns_;
  bool left_;
  NormalizedValue value_;
  Key key_;
  std::string bytes_;
  std::uint32_t identity_ = 0;
};

// Counts one compared pair of a COMPARE rule into its statistics: blanks, a
// difference, and for number rules the size of the difference.
void count_field(FieldStatistics& statistics, const PreparedRule& rule, const Cell& left,
                 const Cell& right, bool equal, bool trim);
// Adds the statistics of another part of the pairs to `into`, rule by rule.
void add_statistics(std::vector<FieldStatistics>& into, const std::vector<FieldStatistics>& other);

}  // namespace quellbrook::compare_detail
