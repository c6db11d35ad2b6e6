// Driver for a fuzz target where libFuzzer is not available: replays corpus files, then a fixed series of inputs mutated from them.
//
// Usage: fuzz_<name>_replay [-runs=N] [-seed=S] path...
// Each path is a file or a folder of files; every file runs as one input.
// Then N inputs (default 2000) are derived from them with a fixed
// pseudo-random sequence (byte changes, insertions, deletions, splices and
// random inputs), so a run is repeatable. Exits 0 when every input passed; a
// failing input aborts in the target, after its bytes were written to
// fuzz-replay-crash.bin in the working folder.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

bool readFile(const std::string& path, Input* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + got);
  std::fclose(f);
  return true;
}

void collect(const std::string& path, std::vector<Input>* inputs) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    // Folder order is not fixed; sorted names keep the run repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) collect(path + "/" + name, inputs);
    return;
  }
  Input input;
  if (readFile(path, &input)) inputs->push_back(input);
}

struct Random {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t below(size_t n) { return n == 0 ? 0 : size_t(next() % n); }
};

Input mutate(const std::vector<Input>& pool, Random& r) {
  if (pool.empty() || r.below(8) == 0) {
    Input fresh(r.below(96));
    for (uint8_t& b : fresh) b = uint8_t(r.next());
    return fresh;
  }
  Input x = pool[r.below(pool.size())];
  const size_t edits = 1 + r.below(4);
  for (size_t i = 0; i < edits; ++i) {
    switch (r.below(4)) {
      case 0:
        if (!x.empty()) x[r.below(x.size())] = uint8_t(r.next());
        break;
      case 1:
        x.insert(x.begin() + std::ptrdiff_t(r.below(x.size() + 1)), uint8_t(r.next()));
        break;
      case 2:
        if (!x.empty()) x.erase(x.begin() + std::ptrdiff_t(r.below(x.size())));
        break;
      default: {
        const Input& other = pool[r.below(pool.size())];
        const size_t cut = r.below(x.size() + 1);
        x.resize(cut);
        x.insert(x.end(), other.begin() + std::ptrdiff_t(r.below(other.size() + 1)), other.end());
        break;
      }
    }
  }
  return x;
}

void run(const Input& input) {
  // Written before the run so an abort leaves the failing input behind.
  if (FILE* f = std::fopen("fuzz-replay-crash.bin", "wb")) {
    if (!input.empty()) std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  std::vector<Input> pool;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-runs=", 0) == 0) {
      runs = std::atol(arg.c_str() + 6);
    } else if (arg.rfind("-seed=", 0) == 0) {
      seed = std::strtoull(arg.c_str() + 6, nullptr, 0) | 1;
    } else {
      collect(arg, &pool);
    }
  }
  for (const Input& input : pool) run(input);
  Random r{seed};
  for (long i = 0; i < runs; ++i) run(mutate(pool, r));
  std::remove("fuzz-replay-crash.bin");
  std::printf("replay: %zu corpus inputs and %ld derived inputs passed\n", pool.size(), runs);
  return 0;
}
