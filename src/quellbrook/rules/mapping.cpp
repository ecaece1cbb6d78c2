#include "quellbrook/rules/mapping.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quellbrook/base/text.h"

namespace quellbrook {
namespace {

// Normalized headers that name the same thing. A group is represented by its
// smallest member by code point, so the choice never depends on the listing order.
const std::vector<std::vector<std::string_view>>& alias_groups() {
  static const std::vector<std::vector<std::string_view>> groups = {
      {"qty", "count", "quantity", "quantities"},
      {"unitcost", "unitprice", "priceperunit"},
      {"value", "amount", "totalamount"},
      {"pono", "orderid", "orderno", "ponumber", "ordernumber", "purchaseorderno",
       "purchaseordernumber"},
      {"itemid", "itemno", "lineno", "lineitem", "itemnumber", "linenumber"},
      {"sku", "partid", "partno", "partnumber", "productcode"},
      {"duedate", "deliverydate", "requireddate"},
      {"ccy", "currency", "currencycode"},
      {"description", "itemdescription", "productdescription"},
  };
  return groups;
}

const std::unordered_map<std::string_view, std::string_view>& canonical_members() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::string_view> members;
    for (const auto& group : alias_groups()) {
      std::string_view canonical = *std::min_element(group.begin(), group.end());
      for (std::string_view member : group) members.emplace(member, canonical);
    }
    return members;
  }();
  return table;
}

// The canonical member of the normalized header's alias group, or the header itself.
std::string canonical_form(const std::string& normalized) {
  const auto& members = canonical_members();
  auto found = members.find(normalized);
  return found == members.end() ? normalized : std::string(found->second);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& choices) {
  return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// Finds the longest common blocks of two code point sequences, following the
// classic gestalt matcher: the longest block first, then the same search on the
// parts before and after it. The second text is indexed once and can be matched
// against many first texts.
class BlockMatcher {
 public:
  explicit BlockMatcher(std::u32string_view b)
      : b_(b), lengths_(b.size() + 1, 0), next_lengths_(b.size() + 1, 0) {
    for (std::size_t j = 0; j < b.size(); ++j) positions_[b[j]].push_back(j);
    // In a long second text, characters that fill more than about one percent of
    // it are too common to seed a block: they would make nearly every position a
    // candidate.
    if (b.size() >= 200) {
      std::size_t limit = b.size() / 100 + 1;
      std::erase_if(positions_, [limit](const auto& entry) { return entry.second.size() > limit; });
    }
  }

  // The total length of all blocks matching between `a` and the second text.
  std::size_t matched_length(std::u32string_view a) {
    a_ = a;
    std::size_t total = 0;
    std::vector<std::array<std::size_t, 4>> pending = {{0, a_.size(), 0, b_.size()}};
    while (!pending.empty()) {
      auto [alo, ahi, blo, bhi] = pending.back();
      pending.pop_back();
      auto [i, j, size] = longest_block(alo, ahi, blo, bhi);
      if (size == 0) continue;
      total += size;
      if (alo < i && blo < j) pending.push_back({alo, i, blo, j});
      if (i + size < ahi && j + size < bhi) pending.push_back({i + size, ahi, j + size, bhi});
    }
    return total;
  }

 private:
  // The longest block of a[alo, ahi) and b[blo, bhi); among equals the one starting
  // earliest in a, then earliest in b. Returns (start in a, start in b, length).
  std::tuple<std::size_t, std::size_t, std::size_t> longest_block(std::size_t alo, std::size_t ahi,
                                                                  std::size_t blo,
                                                                  std::size_t bhi) {
    std::size_t best_i = alo, best_j = blo, best_size = 0;
    // lengths_[j + 1] is the length of the common run ending at a[i - 1] and b[j].
    for (std::size_t i = alo; i < ahi; ++i) {
      auto found = positions_.find(a_[i]);
      if (found != positions_.end()) {
        for (std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          std::size_t size = lengths_[j] + 1;
          next_lengths_[j + 1] = size;
          next_touched_.push_back(j + 1);
          // Strictly longer only: an equal block found later starts later in a, or
          // at the same place in a and later in b.
          if (size > best_size) {
            best_i = i + 1 - size;
            best_j = j + 1 - size;
            best_size = size;
          }
        }
      }
      for (std::size_t t : touched_) lengths_[t] = 0;
      touched_.clear();
      std::swap(lengths_, next_lengths_);
      std::swap(touched_, next_touched_);
    }
    for (std::size_t t : touched_) lengths_[t] = 0;
    touched_.clear();

    // Widen over equal neighbours, common characters included.
    while (best_i > alo && best_j > blo && a_[best_i - 1] == b_[best_j - 1]) {
      --best_i;
      --best_j;
      ++best_size;
    }
    while (best_i + best_size < ahi && best_j + best_size < bhi &&
           a_[best_i + best_size] == b_[best_j + best_size]) {
      ++best_size;
    }
    return {best_i, best_j, best_size};
  }

  std::u32string_view a_;
  std::u32string_view b_;
  std::unordered_map<char32_t, std::vector<std::size_t>> positions_;
  std::vector<std::size_t> lengths_;
  std::vector<std::size_t> next_lengths_;
  std::vector<std::size_t> touched_;
  std::vector<std::size_t> next_touched_;
};

double ratio_of(std::size_t matched, std::size_t total) {
  return 2.0 * static_cast<double>(matched) / static_cast<double>(total);
}

struct Candidate {
  std::size_t left;
  std::size_t right;
  MappingMethod method;
  double score;
  std::size_t order;
};

}  // namespace

std::string_view to_text(MappingMethod method) {
  switch (method) {
    case MappingMethod::exact:
      return "EXACT";
    case MappingMethod::alias:
      return "ALIAS";
    case MappingMethod::fuzzy:
      return "FUZZY";
    case MappingMethod::unmatched_left:
      return "UNMATCHED_LEFT";
    case MappingMethod::unmatched_right:
      return "UNMATCHED_RIGHT";
  }
  return "";
}

std::string normalized_header(std::string_view header) {
  std::string folded = case_fold(nfkc(header));
  std::string kept;
  std::size_t pos = 0;
  while (pos < folded.size()) {
    char32_t c = next_code_point(folded, pos);
    if (is_letter(c) || is_numeric(c)) append_utf8(kept, c);
  }
  return kept;
}

std::string canonical_header(std::string_view header) {
  return canonical_form(normalized_header(header));
}

std::string infer_type(std::string_view header) {
  static constexpr std::array<std::string_view, 6> integer_names = {
      "qty", "count", "lineno", "quantity", "itemcount", "linenumber"};
  static constexpr std::array<std::string_view, 6> number_parts = {"price", "amount", "cost",
                                                                   "rate",  "total",  "value"};
  std::string n = normalized_header(header);
  // Parts of words count, and the date test comes first: "Update Rate" is a date.
  if (contains(n, "date") || contains(n, "day")) return "date";
  if (is_one_of(n, integer_names) || n.ends_with("qty")) return "integer";
  for (std::string_view part : number_parts) {
    if (contains(n, part)) return "number";
  }
  return "text";
}

bool likely_key(std::string_view header) {
  static constexpr std::array<std::string_view, 13> key_names = {
      "id",     "key",     "sku",     "code",       "itemid",     "itemno",     "partid",
      "partno", "orderid", "orderno", "itemnumber", "partnumber", "ordernumber"};
  std::string n = normalized_header(header);
  return is_one_of(n, key_names) || n.ends_with("id") || n.ends_with("number") ||
         n.ends_with("no") || n.ends_with("code");
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  std::size_t total = a.size() + b.size();
  if (total == 0) return 1.0;
  return ratio_of(BlockMatcher(b).matched_length(a), total);
}

std::vector<HeaderMapping> suggest_mappings(const std::vector<std::string>& left,
                                            const std::vector<std::string>& right) {
  std::vector<std::string> left_normalized, right_normalized;
  for (const auto& header : left) left_normalized.push_back(normalized_header(header));
  for (const auto& header : right) right_normalized.push_back(normalized_header(header));

  std::map<std::string, std::vector<std::size_t>> right_groups;
  for (std::size_t r = 0; r < right.size(); ++r) right_groups[right_normalized[r]].push_back(r);

  std::vector<HeaderMapping> mappings;
  std::vector<bool> right_used(right.size(), false);
  std::vector<std::size_t> unmatched_left;

  // Exact pass: a left header pairs with the one unused right header that has its
  // normalized form; two or more such right headers make the choice a matter for
  // review, so none is taken here.
  for (std::size_t l = 0; l < left.size(); ++l) {
    std::vector<std::size_t> available;
    if (auto group = right_groups.find(left_normalized[l]); group != right_groups.end()) {
      for (std::size_t r : group->second) {
        if (!right_used[r]) available.push_back(r);
      }
    }
    if (available.size() == 1) {
      right_used[available.front()] = true;
      mappings.push_back(
          {left[l], right[available.front()], MappingMethod::exact, EXACT_SCORE, true});
    } else {
      unmatched_left.push_back(l);
    }
  }

  // Candidate pass over the left headers and right headers the exact pass left.
  std::vector<std::size_t> free_right;
  std::vector<std::u32string> right_canonical(right.size());
  for (std::size_t r = 0; r < right.size(); ++r) {
    if (right_used[r]) continue;
    free_right.push_back(r);
    right_canonical[r] = to_utf32(canonical_form(right_normalized[r]));
  }
  std::vector<std::u32string> left_canonical;
  for (std::size_t l : unmatched_left) {
    left_canonical.push_back(to_utf32(canonical_form(left_normalized[l])));
  }
  // One right header at a time, indexed once and scored against every left header.
  // `order` records the left-major position each pair has in the candidate list,
  // which settles ties after score and case-folded names.
  std::vector<Candidate> candidates;
  for (std::size_t k = 0; k < free_right.size(); ++k) {
    std::size_t r = free_right[k];
    const std::u32string& b = right_canonical[r];
    std::optional<BlockMatcher> matcher;
    for (std::size_t i = 0; i < unmatched_left.size(); ++i) {
      std::size_t l = unmatched_left[i];
      const std::u32string& a = left_canonical[i];
      Candidate candidate{l, r, MappingMethod::fuzzy, 0.0, i * free_right.size() + k};
      if (!a.empty() && a == b && left_normalized[l] != right_normalized[r]) {
        candidate.method = MappingMethod::alias;
        candidate.score = ALIAS_SCORE;
      } else if (!a.empty() && !b.empty()) {
        if (!matcher) matcher.emplace(b);
        candidate.score = ratio_of(matcher->matched_length(a), a.size() + b.size());
      }
      if (candidate.score >= ACCEPT_THRESHOLD) candidates.push_back(candidate);
    }
  }

  // Assignment: best score first; ties go to the case-folded left header, then the
  // case-folded right header, then the order the candidates were found in.
  std::vector<std::string> left_folded, right_folded;
  for (const auto& header : left) left_folded.push_back(case_fold(header));
  for (const auto& header : right) right_folded.push_back(case_fold(header));
  std::sort(candidates.begin(), candidates.end(), [&](const Candidate& x, const Candidate& y) {
    if (x.score != y.score) return x.score > y.score;
    if (left_folded[x.left] != left_folded[y.left]) {
      return left_folded[x.left] < left_folded[y.left];
    }
    if (right_folded[x.right] != right_folded[y.right]) {
      return right_folded[x.right] < right_folded[y.right];
    }
    return x.order < y.order;
  });
  std::vector<bool> left_assigned(left.size(), false);
  for (const Candidate& candidate : candidates) {
    if (left_assigned[candidate.left] || right_used[candidate.right]) continue;
    left_assigned[candidate.left] = true;
    right_used[candidate.right] = true;
    mappings.push_back(
        {left[candidate.left], right[candidate.right], candidate.method, candidate.score, false});
  }

  // Leftovers on either side.
  for (std::size_t l : unmatched_left) {
    if (!left_assigned[l]) {
      mappings.push_back({left[l], "", MappingMethod::unmatched_left, 0.0, false});
    }
  }
  for (std::size_t r = 0; r < right.size(); ++r) {
    if (!right_used[r]) {
      mappings.push_back({"", right[r], MappingMethod::unmatched_right, 0.0, false});
    }
  }

  // Final order: left headers' mappings in left order, then the unmatched right
  // headers by their case-folded text, equal ones in right order.
  std::unordered_map<std::string, std::size_t> left_position;
  for (std::size_t l = 0; l < left.size(); ++l) left_position.emplace(left[l], l);
  struct Ordered {
    std::size_t position;
    int without_left;
    std::string right_folded;
    HeaderMapping mapping;
  };
  std::vector<Ordered> ordered;
  for (auto& mapping : mappings) {
    bool has_left = mapping.method != MappingMethod::unmatched_right;
    std::size_t position = has_left ? left_position.at(mapping.left) : left.size();
    ordered.push_back({position, has_left ? 0 : 1, case_fold(mapping.right), std::move(mapping)});
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const Ordered& x, const Ordered& y) {
    return std::tie(x.position, x.without_left, x.right_folded) <
           std::tie(y.position, y.without_left, y.right_folded);
  });
  std::vector<HeaderMapping> result;
  result.reserve(ordered.size());
  for (auto& entry : ordered) result.push_back(std::move(entry.mapping));
  return result;
}

}  // namespace quellbrook
