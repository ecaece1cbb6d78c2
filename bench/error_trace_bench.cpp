// Cost of recording a trace when one of the program's errors is constructed: a
// million throw-and-catch rounds of an error kind that records its trace, against
// the same rounds with an exception class of the same shape that records nothing.
// Both run at a few call depths, since unwinding cost grows with the stack; the
// third column has tracing paused (ErrorTracePause).

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "quellbrook/base/errors.h"

namespace {

class PlainError : public std::runtime_error {
 public:
  explicit PlainError(const std::string& message) : std::runtime_error(message) {}
};

template <class E>
__attribute__((noinline)) void throw_at_depth(int depth, const std::string& message) {
  if (depth > 0) {
    throw_at_depth<E>(depth - 1, message);
    asm volatile("");  // keeps the recursion a real call chain
    return;
  }
  throw E(message);
}

template <class E>
double seconds_for(int rounds, int depth) {
  const std::string message = "value 'abc' is not a number";
  auto start = std::chrono::steady_clock::now();
  std::size_t caught = 0;
  for (int i = 0; i < rounds; ++i) {
    try {
      throw_at_depth<E>(depth, message);
    } catch (const std::exception& error) {
      caught += error.what()[0] == 'v';
    }
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (caught != static_cast<std::size_t>(rounds)) std::printf("unexpected catch count\n");
  return elapsed.count();
}

}  // namespace

int main() {
  constexpr int ROUNDS = 1'000'000;
  // Warm up: the first trace loads the unwinder.
  seconds_for<quellbrook::InvalidValueError>(1000, 2);
  seconds_for<PlainError>(1000, 2);
  std::printf("%-6s %10s %10s %10s %8s %8s\n", "depth", "plain s", "traced s", "paused s",
              "traced/", "paused/");
  for (int depth : {0, 8, 24}) {
    double plain = seconds_for<PlainError>(ROUNDS, depth);
    double traced = seconds_for<quellbrook::InvalidValueError>(ROUNDS, depth);
    double paused = 0;
    {
      quellbrook::ErrorTracePause pause;
      paused = seconds_for<quellbrook::InvalidValueError>(ROUNDS, depth);
    }
    std::printf("%-6d %10.3f %10.3f %10.3f %8.2f %8.2f\n", depth, plain, traced, paused,
                traced / plain, paused / plain);
  }
  return 0;
}
