// The number comparison hot path: for each of a million row pairs, read two
// decimal texts, subtract, take the absolute value, compare with a tolerance and
// hash the left value. The same loop on doubles runs alongside as the yardstick;
// the figure that matters is the ratio of the two in one run.

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quellbrook/base/decimal.h"

namespace {

using quellbrook::Decimal;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> make_texts(std::mt19937_64& rng, std::size_t n, bool wide) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (wide) {
      // 30-digit values with many decimals: the multi-precision path.
      std::string s = std::to_string(rng() % 1000000000ULL) +
                      std::to_string(rng() % 1000000000ULL) + "." +
                      std::to_string(100000000000ULL + rng() % 900000000000ULL);
      out.push_back(s);
    } else {
      const unsigned long cents = rng() % 10000000;
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%lu.%02lu%s", cents / 100, cents % 100,
                    (rng() & 3) == 0 ? "0" : "");
      out.push_back(buffer);
    }
  }
  return out;
}

struct Timing {
  double decimal_seconds;
  double double_seconds;
  std::size_t within;
};

Timing run(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  const Decimal tolerance = Decimal::parse("0.01");
  std::size_t within = 0, hashes = 0;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < left.size(); ++i) {
    std::optional<Decimal> a = Decimal::try_parse(left[i]);
    std::optional<Decimal> b = Decimal::try_parse(right[i]);
    if (!a || !b) std::abort();
    if ((*a - *b).abs().compare(tolerance) <= 0) ++within;
    hashes += a->hash();
  }
  const double decimal_seconds = seconds_since(start);

  std::size_t within_double = 0;
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < left.size(); ++i) {
    double a = 0, b = 0;
    std::from_chars(left[i].data(), left[i].data() + left[i].size(), a);
    std::from_chars(right[i].data(), right[i].data() + right[i].size(), b);
    if (std::abs(a - b) <= 0.01) ++within_double;
    hashes += std::hash<double>{}(a);
  }
  const double double_seconds = seconds_since(start);
  if (hashes == 42) std::puts("");  // keeps the hashing from being optimised away
  return {decimal_seconds, double_seconds, within + within_double};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  std::mt19937_64 rng(42);
  for (bool wide : {false, true}) {
    std::vector<std::string> left = make_texts(rng, n, wide);
    std::vector<std::string> right = left;
    for (std::size_t i = 0; i < n; i += 3) right[i] = make_texts(rng, 1, wide)[0];
    const Timing t = run(left, right);
    std::printf("%s values, %zu rows: decimal %.3f s, double %.3f s, ratio %.1fx\n",
                wide ? "30-digit" : "price-like", n, t.decimal_seconds, t.double_seconds,
                t.decimal_seconds / t.double_seconds);
  }
}
