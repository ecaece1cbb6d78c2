// Scaling of the JSON reader and writers on hostile shapes: deep nesting, very long
// number tokens, wide documents. Each case runs at two sizes ten times apart and
// prints the time ratio (about 10 means linear) and the peak memory so far.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "quellbrook/base/json.h"

namespace {

using quellbrook::parse_json;
using quellbrook::to_canonical_json;

// The best of three runs, to damp the noise of a shared machine.
double seconds(const std::function<void()>& action) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    action();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Parse, write canonically and destroy one document.
void round_trip(const std::string& text) {
  auto value = parse_json(text, false);
  std::string out = to_canonical_json(value);
  if (out.size() > text.size()) std::printf("unexpected growth\n");
}

void compare(const char* name, const std::function<std::string(std::size_t)>& make,
             std::size_t small) {
  std::string a = make(small), b = make(small * 10);
  double ta = seconds([&] { round_trip(a); });
  double tb = seconds([&] { round_trip(b); });
  std::printf("%-28s n=%-9zu %8.4fs  n=%-9zu %8.4fs  ratio %5.1f  peak %ld MB\n", name, small, ta,
              small * 10, tb, tb / ta, peak_rss_mb());
}

}  // namespace

int main() {
  compare(
      "nested arrays", [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); },
      100000);
  compare(
      "nested objects",
      [](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "{\"a\":";
        return s + "1" + std::string(n, '}');
      },
      100000);
  compare(
      "integer digits", [](std::size_t n) { return std::string(n, '7'); }, 100000);
  compare(
      "real digits", [](std::size_t n) { return "0." + std::string(n, '3') + "e5"; }, 100000);
  compare(
      "flat array of reals",
      [](std::size_t n) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i ? ",0.25" : "0.25");
        return s + "]";
      },
      100000);
  compare(
      "object with repeated names",
      [](std::size_t n) {
        std::string s = "{";
        for (std::size_t i = 0; i < n; ++i)
          s += (i ? ",\"k" : "\"k") + std::to_string(i % 1000) + "\":1";
        return s + "}";
      },
      100000);
  return 0;
}
