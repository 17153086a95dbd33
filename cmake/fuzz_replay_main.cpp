// Deterministic driver for a libFuzzer target, so every fuzz target also runs as an ordinary test:
// each file of the given corpus folders or files once, then --runs=<n> inputs made from them by
// seeded mutations (byte flips, inserts, deletes, truncation, splices). The same binary always
// feeds the same inputs, so a failure reproduces.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void addFile(const std::filesystem::path& path, std::vector<Bytes>& corpus) {
  std::ifstream in(path, std::ios::binary);
  corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run(const Bytes& input) {
  // A copy of exactly the input's size, so reads past its end are caught by the sanitizers.
  auto* copy = new uint8_t[input.empty() ? 1 : input.size()];
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(copy, input.size());
  delete[] copy;
}

Bytes mutate(const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
  Bytes data = corpus.empty() ? Bytes{} : corpus[rng() % corpus.size()];
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    const size_t at = data.empty() ? 0 : rng() % data.size();
    switch (rng() % 6) {
      case 0:
        if (!data.empty()) data[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!data.empty()) data[at] = static_cast<uint8_t>(rng());
        break;
      case 2:
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 16, static_cast<uint8_t>(rng()));
        break;
      case 3:
        if (!data.empty()) data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + 1 + rng() % 16)));
        break;
      case 4:
        data.resize(at);
        break;
      default:
        if (!corpus.empty()) {
          const Bytes& other = corpus[rng() % corpus.size()];
          if (!other.empty()) {
            const size_t from = rng() % other.size();
            data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
          }
        }
        break;
    }
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--runs=", 0) == 0) {
      runs = std::stol(arg.substr(7));
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) addFile(file, corpus);
    } else {
      addFile(arg, corpus);
    }
  }
  for (const auto& input : corpus) run(input);
  std::mt19937_64 rng(0x5EED);
  for (long i = 0; i < runs; ++i) run(mutate(corpus, rng));
  std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), runs);
  return 0;
}
