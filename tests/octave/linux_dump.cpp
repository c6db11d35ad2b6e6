// Replays the calls that dump_cases.m wrote through our Linux MEX files and our host layer, and writes their results in the same hex form as the Octave side.
//
// Usage: octave_linux_dump <cases-file> <results-file> [separate|interleaved]
// The complex form (default separate) picks our Linux MEX files of that form,
// and the host holds the complex arguments in that form's storage.
// A complex output whose imaginary parts are all zero is written as a real
// array, because that is how Octave returns it; the signs of such zero
// imaginary parts are checked by the unit tests in our own host.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

using hosttest::Array;

bool parseHex(const std::string& token, double* value) {
  char* end = nullptr;
  const unsigned long long bits = std::strtoull(token.c_str(), &end, 16);
  if (token.size() != 16 || end != token.c_str() + token.size()) return false;
  const uint64_t b = bits;
  std::memcpy(value, &b, sizeof *value);
  return true;
}

// "arg c M N re... im..." or "arg r M N re...", as dump_cases.m writes it.
Array parseArgument(std::istringstream& in, std::string* problem) {
  std::string kind;
  size_t m = 0, n = 0;
  if (!(in >> kind >> m >> n) || (kind != "c" && kind != "r")) {
    *problem = "bad argument header";
    return Array();
  }
  const size_t count = m * n;
  std::vector<double> re(count), im(count);
  std::string token;
  for (int part = 0; part < (kind == "c" ? 2 : 1); ++part) {
    std::vector<double>& values = part == 0 ? re : im;
    for (size_t e = 0; e < count; ++e) {
      if (!(in >> token) || !parseHex(token, &values[e])) {
        *problem = "bad hex value";
        return Array();
      }
    }
  }
  if (kind == "c") return Array(hostCreateComplexMatrix(m, n, re.data(), im.data()));
  Array array(hostCreateArray(hostDouble, 0, 0, m, n));
  if (array && count > 0) std::memcpy(hostRealData(array.get()), re.data(), count * sizeof(double));
  return array;
}

void writeParts(std::FILE* out, const std::vector<double>& values) {
  for (double v : values) std::fprintf(out, " %016" PRIx64, hosttest::bitsOf(v));
}

void writeOutput(std::FILE* out, int slot, const mxArray* array) {
  if (array == nullptr) {
    std::fprintf(out, "out %d none\n", slot);
    return;
  }
  const hosttest::Values v = hosttest::readValues(array);
  bool complexKept = false;
  if (v.isComplex) {
    for (double x : v.im) complexKept = complexKept || x != 0.0;
  }
  std::fprintf(out, "out %d %s %zu %zu", slot, complexKept ? "c" : "r", v.m, v.n);
  writeParts(out, v.re);
  if (complexKept) writeParts(out, v.im);
  std::fprintf(out, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string form = argc == 4 ? argv[3] : "separate";
  if ((argc != 3 && argc != 4) || (form != "separate" && form != "interleaved")) {
    std::fprintf(stderr, "usage: %s <cases-file> <results-file> [separate|interleaved]\n", argv[0]);
    return 2;
  }
  const bool interleaved = form == "interleaved";
  hostSetComplexStorage(interleaved ? hostInterleavedStorage : hostSplitStorage);
  std::ifstream cases(argv[1]);
  std::FILE* out = std::fopen(argv[2], "w");
  if (!cases || out == nullptr) {
    std::fprintf(stderr, "octave_linux_dump: cannot open %s or %s\n", argv[1], argv[2]);
    return 2;
  }

  std::map<std::string, std::unique_ptr<hosttest::MexModule>> modules;
  for (const char* name : {SHRINKAGE_FUNCTION_NAMES}) {
    auto module =
        std::make_unique<hosttest::MexModule>(interleaved ? hosttest::interleavedMexPath(name) : hosttest::mexPath(name));
    if (!module->ok()) {
      std::fprintf(stderr, "octave_linux_dump: %s: %s\n", module->path().c_str(), module->error().c_str());
      return 2;
    }
    modules[name] = std::move(module);
  }

  std::string line;
  int calls = 0;
  while (std::getline(cases, line)) {
    if (line.rfind("case ", 0) != 0) {
      std::fprintf(stderr, "octave_linux_dump: expected a case line, got \"%.60s\"\n", line.c_str());
      return 2;
    }
    const std::string label = line.substr(5);
    std::string word, name;
    int nlhs = 0, nrhs = 0;
    if (!std::getline(cases, line)) break;
    std::istringstream call(line);
    if (!(call >> word >> name >> nlhs >> nrhs) || word != "call" || modules.count(name) == 0) {
      std::fprintf(stderr, "octave_linux_dump: bad call line in case %s\n", label.c_str());
      return 2;
    }
    std::vector<Array> owned;
    std::vector<const mxArray*> args;
    for (int a = 0; a < nrhs; ++a) {
      std::string problem;
      if (!std::getline(cases, line)) problem = "missing argument";
      std::istringstream arg(line);
      if (problem.empty() && (!(arg >> word) || word != "arg")) problem = "expected an arg line";
      Array array = problem.empty() ? parseArgument(arg, &problem) : Array();
      if (!problem.empty() || !array) {
        std::fprintf(stderr, "octave_linux_dump: case %s, argument %d: %s\n", label.c_str(), a + 1,
                     problem.empty() ? "cannot create the array" : problem.c_str());
        return 2;
      }
      args.push_back(array.get());
      owned.push_back(std::move(array));
    }

    const hosttest::CallOutcome outcome = modules[name]->call(nlhs, args);
    const HostCallResult& result = outcome.result();
    std::fprintf(out, "case %s\nprinted %s\n", label.c_str(), outcome.printed().c_str());
    if (outcome.status() != 0 || result.slotOverrun || result.duplicateOutputs || result.foreignOutputs) {
      std::fprintf(out, "host-problem status=%d overrun=%d duplicates=%d foreign=%d\n", outcome.status(),
                   result.slotOverrun, result.duplicateOutputs, result.foreignOutputs);
    }
    for (int j = 0; j < nlhs; ++j) writeOutput(out, j + 1, outcome.output(j));
    ++calls;
  }
  std::fclose(out);
  std::printf("octave_linux_dump: %d calls replayed\n", calls);
  return 0;
}
