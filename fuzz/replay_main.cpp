// Stands in for libFuzzer in the ordinary build: feeds every file of the given
// folders to the target, then a fixed number of deterministic mutations of them, so
// the test suite exercises each target without clang. A crash or sanitizer report
// ends the program the same way it would end a fuzzing run.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
namespace fs = std::filesystem;

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// splitmix64: a fixed seed keeps every run of the test the same.
struct Random {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

// Bytes that matter to the readers: quoting, separators, line ends, JSON and XML
// punctuation, number signs, a byte-order mark and invalid UTF-8.
constexpr std::string_view TOKENS[] = {
    "\"",
    ",",
    ";",
    "\t",
    "|",
    "\n",
    "\r\n",
    "\r",
    "{",
    "}",
    "[",
    "]",
    ":",
    "<",
    ">",
    "/>",
    "&amp;",
    "&#0;",
    "0",
    "-",
    "+",
    ".",
    "e",
    "E+999999999",
    "NaN",
    "Infinity",
    "-Infinity",
    "null",
    "true",
    "\\u0000",
    "\\ud800",
    "\xEF\xBB\xBF",
    "\xFF",
    "\xC3",
    "\x80",
    " ",
    "_",
    "99999999999999999999999",
    "1e-400",
    "T",
    "2024-02-29",
    "<c t=\"s\"><v>9999</v></c>",
    "<row r=\"1048577\">",
    "r=\"XFD1\"",
};

std::string mutate(std::string input, Random& random) {
  const std::size_t steps = 1 + random.below(4);
  for (std::size_t step = 0; step < steps; ++step) {
    const std::size_t at = random.below(input.size() + 1);
    switch (random.below(6)) {
      case 0:  // flip a bit
        if (!input.empty())
          input[random.below(input.size())] ^= static_cast<char>(1 << random.below(8));
        break;
      case 1:  // a random byte
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                     static_cast<char>(random.below(256)));
        break;
      case 2: {  // cut a stretch
        const std::size_t length =
            std::min(input.size() - std::min(at, input.size()), 1 + random.below(16));
        input.erase(std::min(at, input.size()), length);
        break;
      }
      case 3: {  // repeat a stretch
        const std::size_t length =
            std::min(input.size() - std::min(at, input.size()), 1 + random.below(32));
        const std::string piece = input.substr(std::min(at, input.size()), length);
        input.insert(std::min(at, input.size()), piece);
        break;
      }
      case 4:  // cut the input short
        input.resize(at);
        break;
      default: {  // a token
        const std::string_view token = TOKENS[random.below(std::size(TOKENS))];
        input.insert(std::min(at, input.size()), token);
        break;
      }
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t runs = 3000;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--runs=", 0) == 0) {
      runs = std::stoul(argument.substr(7));
      continue;
    }
    const fs::path path = argument;
    if (fs::is_regular_file(path)) {
      inputs.push_back(read_all(path));
    } else if (fs::is_directory(path)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());  // same order, same mutations, every run
      for (const auto& file : files) inputs.push_back(read_all(file));
    }
  }
  if (inputs.empty()) inputs.emplace_back();

  for (const auto& input : inputs) run(input);
  Random random;
  for (std::size_t i = 0; i < runs; ++i) run(mutate(inputs[random.below(inputs.size())], random));
  std::printf("replayed %zu inputs and %zu mutations\n", inputs.size(), runs);
  return 0;
}
