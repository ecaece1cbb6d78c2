// Finding the dialect of a delimited file from a sample of its text: first from
// quoted values, then from how evenly each candidate delimiter spreads over lines.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

// Whether the quote characters from a position to the end of its line are odd in
// number, answered in constant time: a long line of quoted values costs no more
// than a short one.
class QuoteParity {
 public:
  explicit QuoteParity(std::string_view sample) {
    for (std::size_t q = 0; q < QUOTES.size(); ++q) {
      counts_[q].resize(sample.size() + 1);
      for (std::size_t k = 0; k < sample.size(); ++k)
        counts_[q][k + 1] = counts_[q][k] + (sample[k] == QUOTES[q]);
    }
    line_ends_.resize(sample.size());
    std::size_t end = sample.size();
    for (std::size_t k = sample.size(); k-- > 0;) {
      if (sample[k] == '\n') end = k;
      line_ends_[k] = end;
    }
  }
  // Where the line holding `at` ends: its LF, or the sample's end.
  std::size_t line_end(std::size_t at) const { return line_ends_[at]; }
  bool odd_to_line_end(std::size_t from, std::size_t quote_kind) const {
    const auto& counts = counts_[quote_kind];
    return (counts[line_ends_[from]] - counts[from]) % 2 == 1;
  }

 private:
  std::array<std::vector<std::uint32_t>, QUOTES.size()> counts_;
  std::vector<std::size_t> line_ends_;
};

// First stage: values enclosed in a pair of quote characters that stand between a
// delimiter and a delimiter or line end, or at a line start before a delimiter.
//
// A value's closing quote is the first lone quote after the opening one: a quote
// character doubled stands for one quote inside the value, and any other quote that
// is not followed by what the context needs means the opening quote began no quoted
// value at all. Looking past such quotes pairs quotes of unrelated texts, such as
// the members of a JSON value, and finds a delimiter that is not there.
//
// A value may hold line breaks. It goes on past the end of its opening line when no
// lone quote closes it there, or when the quote characters from the opening one to
// the line's end are odd in number, which leaves a value open however they pair up
// (a stray quote inside it, as in "pedro "pdet" followed by holanda" on the next
// line); on a later line the first lone quote closes it, or it is no value.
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
  const QuoteParity parity(sample);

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

    // The closing quote: the first lone quote after the opening one, followed by
    // what the context needs.
    std::size_t close = std::string_view::npos;
    int delimiter = -1;
    bool doubled = false;
    bool opening_line = true;
    for (std::size_t j = i + 1; j < sample.size(); ++j) {
      if (sample[j] == '\n') {
        opening_line = false;
        continue;
      }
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
      if (delimiter >= 0) {
        close = j;
        break;
      }
      if (!opening_line || !parity.odd_to_line_end(i, quote_kind)) break;
      // The value runs on: its closing quote is looked for on the lines below.
      j = parity.line_end(j) - 1;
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
