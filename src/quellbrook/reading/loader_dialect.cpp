// Finding the dialect of a delimited file from a sample of its text: first from
// quoted values, then from how evenly each candidate delimiter spreads over lines.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellbrook/reading/loader_internal.h"

namespace quellbrook::loader_detail {

namespace {

constexpr std::array<char, 4> CANDIDATES = {',', '\t', ';', '|'};
constexpr std::array<char, 2> QUOTES = {'"', '\''};

int candidate_index(char c) {
  for (std::size_t i = 0; i < CANDIDATES.size(); ++i) {
    if (CANDIDATES[i] == c) return static_cast<int>(i);
  }
  return -1;
}

// First stage: values enclosed in a pair of quote characters that stand between a
// delimiter and a delimiter or line end, or at a line start before a delimiter.
//
// A value is looked for only within its line, and its closing quote is the first
// lone quote after the opening one: a quote character doubled stands for one quote
// inside the value, and any other quote that is not followed by what the context
// needs means the opening quote began no quoted value at all. Looking further (past
// other quotes or line ends) pairs quotes of unrelated texts, such as the members
// of a JSON value, and finds a delimiter that is not there.
//
// Each value found says whether a blank follows its delimiter: the blank before
// the opening quote for a value after a delimiter, the blank after the delimiter
// that follows the closing quote for a value at a line start.
std::optional<Dialect> dialect_from_quoted_values(std::string_view sample) {
  struct Tally {
    int values = 0;
    int with_blank = 0;
  };
  std::array<int, QUOTES.size()> quote_counts{};
  std::array<bool, QUOTES.size()> quote_doubled{};
  std::array<Tally, CANDIDATES.size()> delimiters{};
  bool found = false;

  for (std::size_t i = 0; i < sample.size(); ++i) {
    std::size_t quote_kind = sample[i] == '"' ? 0 : sample[i] == '\'' ? 1 : QUOTES.size();
    if (quote_kind == QUOTES.size()) continue;
    char quote = sample[i];

    // What stands before the opening quote: a delimiter (maybe with one blank) or a line start.
    int before = -1;
    bool blank = false;
    bool line_start = i == 0 || sample[i - 1] == '\n';
    if (!line_start) {
      before = candidate_index(sample[i - 1]);
      if (before < 0 && sample[i - 1] == ' ' && i >= 2) {
        before = candidate_index(sample[i - 2]);
        blank = before >= 0;
      }
      if (before < 0) continue;
    }

    // The closing quote: the first lone quote on the line, followed by what the
    // context needs.
    std::size_t close = std::string_view::npos;
    int delimiter = -1;
    bool doubled = false;
    for (std::size_t j = i + 1; j < sample.size() && sample[j] != '\n'; ++j) {
      if (sample[j] != quote) continue;
      if (j + 1 < sample.size() && sample[j + 1] == quote) {
        doubled = true;
        ++j;
        continue;
      }
      char after = j + 1 == sample.size() ? '\n' : sample[j + 1];
      if (line_start) {
        delimiter = candidate_index(after);
        blank = delimiter >= 0 && j + 2 < sample.size() && sample[j + 2] == ' ';
      } else if (after == '\n' || after == CANDIDATES[before]) {
        delimiter = before;
      }
      if (delimiter >= 0) close = j;
      break;
    }
    if (close == std::string_view::npos) continue;

    found = true;
    ++quote_counts[quote_kind];
    ++delimiters[delimiter].values;
    if (blank) ++delimiters[delimiter].with_blank;
    if (doubled) quote_doubled[quote_kind] = true;
    i = close;
  }
  if (!found) return std::nullopt;

  Dialect dialect;
  std::size_t best_quote = quote_counts[1] > quote_counts[0] ? 1 : 0;
  dialect.quote = QUOTES[best_quote];
  dialect.doubled_quote = quote_doubled[best_quote];
  std::size_t best = 0;
  for (std::size_t d = 1; d < CANDIDATES.size(); ++d) {
    if (delimiters[d].values > delimiters[best].values) best = d;
  }
  dialect.delimiter = CANDIDATES[best];
  const Tally& chosen = delimiters[best];
  dialect.skip_blanks = chosen.values > 0 && chosen.with_blank == chosen.values;
  return dialect;
}

// True when every delimiter on the line is followed by a blank (and there is one).
bool blank_after_every_delimiter(std::string_view line, char delimiter) {
  int total = 0;
  int with_blank = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != delimiter) continue;
    ++total;
    if (i + 1 < line.size() && line[i + 1] == ' ') ++with_blank;
  }
  return total > 0 && total == with_blank;
}

// Second stage: a delimiter that occurs equally often on (nearly) every line,
// examined ten lines at a time.
std::optional<Dialect> dialect_from_consistency(std::string_view sample) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= sample.size();) {
    std::size_t end = sample.find('\n', start);
    if (end == std::string_view::npos) end = sample.size();
    if (end > start) lines.push_back(sample.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return std::nullopt;

  // Per candidate: (count per line, number of lines with that count), in first-seen order.
  using Frequencies = std::vector<std::pair<int, int>>;
  std::array<Frequencies, CANDIDATES.size()> frequencies;
  constexpr std::size_t CHUNK = 10;

  for (std::size_t examined = 0; examined < lines.size();) {
    std::size_t chunk_end = std::min(lines.size(), examined + CHUNK);
    for (std::size_t l = examined; l < chunk_end; ++l) {
      for (std::size_t d = 0; d < CANDIDATES.size(); ++d) {
        int count = 0;
        for (char c : lines[l]) count += c == CANDIDATES[d];
        auto& table = frequencies[d];
        auto entry =
            std::find_if(table.begin(), table.end(), [&](auto& e) { return e.first == count; });
        if (entry == table.end()) {
          table.emplace_back(count, 1);
        } else {
          ++entry->second;
        }
      }
    }
    examined = chunk_end;

    // The most common count per line, weighed down by the lines that disagree.
    struct Mode {
      int count = 0;
      int weight = 0;
    };
    std::array<Mode, CANDIDATES.size()> modes{};
    for (std::size_t d = 0; d < CANDIDATES.size(); ++d) {
      const auto& table = frequencies[d];
      auto top = table.begin();
      int all = 0;
      for (auto e = table.begin(); e != table.end(); ++e) {
        all += e->second;
        if (e->second > top->second) top = e;
      }
      modes[d] = {top->first, top->second - (all - top->second)};
    }

    std::vector<std::size_t> qualified;
    for (int share = 100; share >= 90 && qualified.empty(); --share) {
      for (std::size_t d = 0; d < CANDIDATES.size(); ++d) {
        bool steady = modes[d].count > 0 && modes[d].weight > 0 &&
                      static_cast<std::size_t>(modes[d].weight) * 100 >= share * examined;
        if (steady) qualified.push_back(d);
      }
    }
    if (qualified.empty()) continue;
    // Several qualify: comma, then tab, then semicolon come first.
    Dialect dialect;
    dialect.delimiter = CANDIDATES[qualified.front()];
    dialect.doubled_quote = false;
    dialect.skip_blanks = blank_after_every_delimiter(lines.front(), dialect.delimiter);
    return dialect;
  }
  return std::nullopt;
}

}  // namespace

Dialect detect_dialect(std::string_view sample) {
  if (auto dialect = dialect_from_quoted_values(sample)) return *dialect;
  if (auto dialect = dialect_from_consistency(sample)) return *dialect;
  return Dialect{};
}

}  // namespace quellbrook::loader_detail
