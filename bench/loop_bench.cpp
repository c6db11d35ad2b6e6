// The built MEX files called through our host in a user's loop (each call's outputs replace the previous ones), split into creating, faulting, computing and freeing; and the first-touch cost per page the Octave loop tables use.
//
// Usage (from scripts/bench.sh): loop_bench MEX_DIR KERNEL_CSV TOUCH_CSV
// MEX_DIR holds the interleaved-complex MEX files of our host
// (build/linux/mex-interleaved), KERNEL_CSV the bench harness's call/ rows
// (the kernels alone, pages already there); TOUCH_CSV is written. Our host
// runs here with guard pages off and no poison in uninitialised blocks, so
// every output is a plain malloc block as in a host (MATLAB's
// mxCreateUninitNumericMatrix): glibc's malloc as it comes.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/threads.h"
#include "host/testhost.h"

namespace {

struct Function {
  const char* name;
  int inputs;      // complex arrays
  int components;  // Z outputs
  int every;       // every output (matrices and scalars)
  int matrices;    // matrix outputs among them
};

const Function kFunctions[] = {
    {"shrink", 2, 2, 2, 2}, {"brevane", 3, 3, 7, 6}, {"corbiel", 3, 3, 6, 6}, {"tamzolt", 4, 4, 10, 8}};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Usage {
  long faults;
  double system;  // seconds, every thread
};

Usage usage() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return {r.ru_minflt, double(r.ru_stime.tv_sec) + 1e-6 * double(r.ru_stime.tv_usec)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// name -> best real time in ms of the harness's call/ rows.
std::map<std::string, double> readKernelTimes(const char* file) {
  std::map<std::string, double> best;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("\"call/", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    if (cells.size() < 4) continue;
    std::string name = cells[0].substr(1, cells[0].size() - 2);
    if (name.find("_mean") != std::string::npos || name.find("_median") != std::string::npos ||
        name.find("_stddev") != std::string::npos || name.find("_cv") != std::string::npos)
      continue;
    const size_t cut = name.find("/iterations");
    if (cut != std::string::npos) name = name.substr(0, cut);
    const size_t cut2 = name.find("/repeats");
    if (cut2 != std::string::npos) name = name.substr(0, cut2);
    const size_t cut3 = name.find("/real_time");
    if (cut3 != std::string::npos) name = name.substr(0, cut3);
    const double ms = std::atof(cells[2].c_str());
    if (!best.count(name) || ms < best[name]) best[name] = ms;
  }
  return best;
}

// Writes `blocks` blocks of `doubles` doubles on `threads` workers, each
// worker its own contiguous part of every block (as the kernels split it).
struct TouchTask {
  std::vector<double*> blocks;
  int64_t doubles;
  int parts;
  int64_t next;
  static void work(void* context, double*) {
    auto* t = static_cast<TouchTask*>(context);
    for (;;) {
      const int64_t part = atomicFetchAdd(&t->next, 1);
      if (part >= t->parts) return;
      const int64_t begin = t->doubles * part / t->parts, end = t->doubles * (part + 1) / t->parts;
      for (double* b : t->blocks) std::fill(b + begin, b + end, 1.0);
    }
  }
};

// The first-touch cost of one page in us: `blocks` fresh anonymous mappings
// of `count` complex elements each (fresh pages whatever the allocator's
// state) written once on `threads` workers, less the same writes over pages
// already there, per minor fault; the median of 5.
double touchCostPerFault(int64_t count, int blocks, int threads, double* faultsPerCall) {
  std::vector<double> costs, faults;
  for (int run = 0; run < 5; ++run) {
    TouchTask task{{}, 2 * count, threads, 0};
    const Usage u0 = usage();
    const double t0 = now();
    for (int b = 0; b < blocks; ++b) {
      void* m = mmap(nullptr, size_t(16 * count), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      task.blocks.push_back(m == MAP_FAILED ? nullptr : static_cast<double*>(m));
    }
    if (std::find(task.blocks.begin(), task.blocks.end(), nullptr) != task.blocks.end()) {
      for (double* b : task.blocks)
        if (b != nullptr) munmap(b, size_t(16 * count));
      return 0.0;
    }
    runOnWorkers(threads, 0, &TouchTask::work, &task, nullptr);
    const double t1 = now();
    const Usage u1 = usage();
    task.next = 0;
    runOnWorkers(threads, 0, &TouchTask::work, &task, nullptr);
    const double t2 = now();
    for (double* b : task.blocks) munmap(b, size_t(16 * count));
    const double f = double(u1.faults - u0.faults);
    faults.push_back(f);
    costs.push_back(f > 0 ? ((t1 - t0) - (t2 - t1)) * 1e6 / f : 0.0);
  }
  *faultsPerCall = median(faults);
  return median(costs);
}

struct Arguments {
  std::vector<mxArray*> arrays;
  std::vector<const mxArray*> view() const { return {arrays.begin(), arrays.end()}; }
  ~Arguments() {
    for (mxArray* a : arrays) hostDestroyArray(a);
  }
};

void makeArguments(const Function& f, const std::vector<size_t>& shape, int n, Arguments* args) {
  size_t count = 1;
  for (size_t s : shape) count *= s;
  std::mt19937_64 rng(count);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> re(count), im(count);
  for (int j = 0; j < f.inputs; ++j) {
    for (size_t e = 0; e < count; ++e) {
      re[e] = normal(rng);
      im[e] = normal(rng);
    }
    args->arrays.push_back(hostCreateComplexArray(shape.size(), shape.data(), re.data(), im.data()));
  }
  args->arrays.push_back(mxCreateDoubleScalar(1.0));
  if (std::strcmp(f.name, "corbiel") == 0) {
    args->arrays.push_back(mxCreateDoubleScalar(1.0));
    args->arrays.push_back(mxCreateDoubleScalar(-0.5));
  }
  if (std::strcmp(f.name, "shrink") != 0) args->arrays.push_back(mxCreateDoubleScalar(double(n)));
}

struct LoopFigures {
  double loop, call, free, faults, system;
};

// `runs` calls after one warm-up; each call's outputs are freed after the
// next call returns, as an assignment frees the previous outputs.
LoopFigures runLoop(HostMexFunction entry, int nlhs, const Arguments& args, int runs) {
  std::vector<const mxArray*> in = args.view();
  HostCallResult previous, current;
  std::memset(&previous, 0, sizeof previous);
  hostCall(entry, nlhs, int(in.size()), in.data(), &previous);
  std::vector<double> loop, call, free, faults, system;
  for (int r = 0; r < runs; ++r) {
    std::memset(&current, 0, sizeof current);
    const Usage u0 = usage();
    const double t0 = now();
    hostCall(entry, nlhs, int(in.size()), in.data(), &current);
    const double t1 = now();
    const Usage u1 = usage();
    hostReleaseResult(&previous);
    const double t2 = now();
    const Usage u2 = usage();
    previous = current;
    loop.push_back(1e3 * (t2 - t0));
    call.push_back(1e3 * (t1 - t0));
    free.push_back(1e3 * (t2 - t1));
    faults.push_back(double(u1.faults - u0.faults));
    system.push_back(1e3 * (u2.system - u0.system));
  }
  hostReleaseResult(&previous);
  double sys = 0;
  for (double s : system) sys += s;
  return {median(loop), median(call), median(free), median(faults), sys / double(runs)};
}

// Creating the outputs alone: `matrices` uninitialised complex arrays of
// `count` elements, as the MEX file creates them, then destroyed; ms.
double createTime(int64_t count, int matrices) {
  std::vector<double> t;
  for (int run = 0; run < 7; ++run) {
    std::vector<mxArray*> made;
    const double t0 = now();
    for (int j = 0; j < matrices; ++j) made.push_back(mxCreateUninitNumericMatrix_800(size_t(count), 1, mxDOUBLE_CLASS, mxCOMPLEX));
    const double t1 = now();
    for (mxArray* a : made) hostDestroyArray(a);
    t.push_back(1e3 * (t1 - t0));
  }
  return median(t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: loop_bench MEX_DIR KERNEL_CSV TOUCH_CSV\n");
    return 2;
  }
  hostSetGuardPages(0);
  hostSetUninitialisedPoison(0);
  hostSetComplexStorage(hostInterleavedStorage);
  const std::map<std::string, double> kernel = readKernelTimes(argv[2]);
  std::FILE* touch = std::fopen(argv[3], "w");
  if (touch == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  std::fprintf(touch, "count,n,matrices,threads,us_per_fault,faults\n");

  std::printf(
      "MEX files through our host, in a loop (each call's outputs freed after the next call returns), default threads, "
      "median of 21 calls (512x512) or 5 (volume), ms. loop: call + freeing the previous outputs; kernel: the harness's "
      "call/ row (pages already there; n = 0: the n = 16 kernel, in brackets, and the ratio against it); faults: minor "
      "page faults of the call (thousands); fault: faults x the first-touch cost per 4 KiB page measured on the call's "
      "threads; compute: the kernel alone (0 at n = 0); create: the outputs' arrays created alone; free: destroying the "
      "previous outputs; sys: system time of the call and the freeing, every thread; rest: loop - compute - fault - "
      "create - free (reading the arguments, the call's own work).\n\n");
  std::printf("| function | size | n | outputs | loop | kernel | loop / kernel | faults (k) | fault | compute | create | free | sys | rest |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  const std::vector<std::vector<size_t>> shapes = {{512, 512}, {181, 217, 181}};
  for (const std::vector<size_t>& shape : shapes) {
    const int64_t count = int64_t(shape[0]) * int64_t(shape[1]) * (shape.size() > 2 ? int64_t(shape[2]) : 1);
    const bool volume = shape.size() > 2;
    const int runs = volume ? 5 : 21;
    const std::string size = volume ? "181x217x181" : "512x512";
    for (const Function& f : kFunctions) {
      const std::string path = std::string(argv[1]) + "/" + f.name + ".mexa64";
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      void* symbol = handle != nullptr ? dlsym(handle, "mexFunction") : nullptr;
      if (symbol == nullptr) {
        std::fprintf(stderr, "loop_bench: %s: %s\n", path.c_str(), dlerror());
        return 1;
      }
      HostMexFunction entry;
      std::memcpy(&entry, &symbol, sizeof entry);
      const bool shrink = std::strcmp(f.name, "shrink") == 0;
      for (int n : {shrink ? 50 : 16, 0}) {
        if (shrink && n == 0) continue;  // shrink has no n
        Arguments args;
        makeArguments(f, shape, n, &args);
        for (bool every : {false, true}) {
          const int nlhs = every ? f.every : f.components;
          const int matrices = every ? f.matrices : f.components;
          const LoopFigures L = runLoop(entry, nlhs, args, runs);
          const int directions = n == 0 ? 16 : n;
          char key[160];
          std::snprintf(key, sizeof key, "call/%s/%lld/%d/%s/default", f.name, static_cast<long long>(count),
                        directions, every ? "all" : "components");
          const auto k = kernel.find(key);
          const double alone = k != kernel.end() ? k->second : -1.0;
          double touchFaults = 0;
          const int threads = threadCountForCall(count, n, matrices);
          const double perFault = touchCostPerFault(count, matrices, threads, &touchFaults);
          std::fprintf(touch, "%lld,%d,%d,%d,%.4f,%.0f\n", static_cast<long long>(count), n, matrices, threads,
                       perFault, touchFaults);
          const double create = createTime(count, matrices);
          const double fault = L.faults * perFault * 1e-3;
          const double compute = n == 0 ? 0.0 : alone;
          char kernelText[40];
          if (alone < 0)
            std::snprintf(kernelText, sizeof kernelText, "-");
          else if (n == 0)
            std::snprintf(kernelText, sizeof kernelText, "(%.2f)", alone);
          else
            std::snprintf(kernelText, sizeof kernelText, "%.2f", alone);
          std::printf("| %s | %s | %d | %s | %.2f | %s | %.2fx | %.1f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                      f.name, size.c_str(), n, every ? "every" : "components", L.loop, kernelText,
                      alone > 0 ? L.loop / alone : 0.0, L.faults / 1e3, fault, compute, create, L.free, L.system,
                      L.loop - compute - fault - create - L.free);
          std::fflush(stdout);
        }
      }
      // The MEX files stay loaded: their pools' workers live until exit.
    }
  }
  std::printf("\nshrink has no n (its 50 directions are fixed): no n = 0 rows.\n");
  std::fclose(touch);
  return 0;
}
