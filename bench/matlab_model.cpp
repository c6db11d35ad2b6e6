// A model of what MATLAB R2018a and later spend at the boundary of a separate-complex MEX file: each complex argument copied from interleaved into separate blocks, each complex output back, timed here with straightforward copy loops; an interleaved file needs none.
//
// MATLAB holds complex arrays interleaved since R2018a. Calling a
// separate-complex (-R2017b) file, it gives the file a real and an imaginary
// block for every complex argument and merges every complex output the file
// returns into a new interleaved array. How MATLAB itself does it cannot be
// timed here (no MATLAB); the model times what it has to do at least: one
// pass over each argument into two new blocks, one pass over each output
// into a new block, on one thread, every new block freshly mapped so that
// its pages are first touched by the copy, as a new host allocation's are.
// At 512 x 512 every argument and output has its own source block; on the
// 181 x 217 x 181 volume (114 MB a complex array) one argument's and one
// output's conversion are timed and counted once per argument and output,
// which keeps the memory to four arrays.
//
// usage: matlab_model [REPEATS_2D [REPEATS_VOLUME]]   (best of each, default 15 and 3)
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Shape {
  const char* name;
  int inputs;      // complex matrix arguments
  int outputs;     // complex matrix outputs of the full call
  int components;  // of them, the components Z
};

const Shape kFunctions[] = {
    {"shrink", 2, 2, 2},
    {"brevane", 3, 6, 3},
    {"corbiel", 3, 6, 3},
    {"tamzolt", 4, 8, 4},
};

// A block of fresh pages (none touched yet); freed with release.
double* freshBlock(size_t doubles) {
  void* p = mmap(nullptr, doubles * sizeof(double), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("matlab_model: mmap");
    std::exit(1);
  }
  return static_cast<double*>(p);
}

void release(double* p, size_t doubles) { munmap(p, doubles * sizeof(double)); }

// A block filled with values, its pages touched.
double* filledBlock(size_t doubles) {
  double* p = freshBlock(doubles);
  for (size_t k = 0; k < doubles; ++k) p[k] = 0.25 * double(k % 1024) - 1.0;
  return p;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Interleaved -> separate into two new blocks, then the blocks freed (the
// host frees them after the call); returns a value of the copy so that it
// is not dropped.
double splitOnce(const double* pairs, size_t count) {
  double* re = freshBlock(count);
  double* im = freshBlock(count);
  for (size_t e = 0; e < count; ++e) {
    re[e] = pairs[2 * e];
    im[e] = pairs[2 * e + 1];
  }
  const double kept = re[count / 2] + im[count - 1];
  release(re, count);
  release(im, count);
  return kept;
}

// Separate -> interleaved into a new block (the array the caller receives;
// freed here when the next repeat begins).
double mergeOnce(const double* re, const double* im, size_t count) {
  double* pairs = freshBlock(2 * count);
  for (size_t e = 0; e < count; ++e) {
    pairs[2 * e] = re[e];
    pairs[2 * e + 1] = im[e];
  }
  const double kept = pairs[count] + pairs[2 * count - 1];
  release(pairs, 2 * count);
  return kept;
}

volatile double sink;

// Best time of one call's conversions at 512 x 512: every argument and
// output its own block. Returns {all outputs, components only}, seconds.
void timeMatrixCall(const Shape& f, size_t count, int repeats, double* all, double* components) {
  std::vector<double*> in, outRe, outIm;
  for (int j = 0; j < f.inputs; ++j) in.push_back(filledBlock(2 * count));
  for (int j = 0; j < f.outputs; ++j) {
    outRe.push_back(filledBlock(count));
    outIm.push_back(filledBlock(count));
  }
  *all = *components = 1e30;
  for (int r = 0; r < repeats; ++r) {
    double kept = 0.0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int j = 0; j < f.inputs; ++j) kept += splitOnce(in[j], count);
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::time_point> marks;
    for (int j = 0; j < f.outputs; ++j) {
      kept += mergeOnce(outRe[j], outIm[j], count);
      marks.push_back(std::chrono::steady_clock::now());
    }
    sink = kept;
    *all = std::min(*all, seconds(t0, marks.back()));
    *components = std::min(*components, seconds(t0, t1) + seconds(t1, marks[size_t(f.components) - 1]));
  }
  for (double* p : in) release(p, 2 * count);
  for (int j = 0; j < f.outputs; ++j) {
    release(outRe[size_t(j)], count);
    release(outIm[size_t(j)], count);
  }
}

// Best time of one argument's and one output's conversion of `count` elements.
void timeConversions(size_t count, int repeats, double* split, double* merge) {
  double* pairs = filledBlock(2 * count);
  double* re = filledBlock(count);
  double* im = filledBlock(count);
  *split = *merge = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    sink = splitOnce(pairs, count);
    const auto t1 = std::chrono::steady_clock::now();
    sink = mergeOnce(re, im, count);
    const auto t2 = std::chrono::steady_clock::now();
    *split = std::min(*split, seconds(t0, t1));
    *merge = std::min(*merge, seconds(t1, t2));
  }
  release(pairs, 2 * count);
  release(re, count);
  release(im, count);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats2d = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int repeatsVolume = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const size_t matrix = size_t(512) * 512, volume = size_t(181) * 217 * 181;

  double split = 0.0, merge = 0.0;
  timeConversions(volume, repeatsVolume, &split, &merge);
  std::printf("MATLAB model: the conversions R2018a and later make for a separate-complex file, per call (ms),\n"
              "one thread, new blocks first touched by the copy; an interleaved file needs none (0)\n");
  std::printf("volume 181x217x181: one argument interleaved -> separate %.1f ms, one output separate -> "
              "interleaved %.1f ms (best of %d)\n\n",
              split * 1e3, merge * 1e3, repeatsVolume);
  std::printf("| function | arguments | outputs (all / components) | 512x512 separate file, all outputs | "
              "components only | interleaved file | volume separate file, all outputs | components only | "
              "interleaved file |\n|---|---|---|---|---|---|---|---|---|\n");
  for (const Shape& f : kFunctions) {
    double all = 0.0, components = 0.0;
    timeMatrixCall(f, matrix, repeats2d, &all, &components);
    const double volumeAll = f.inputs * split + f.outputs * merge;
    const double volumeComponents = f.inputs * split + f.components * merge;
    std::printf("| %s | %d | %d / %d | %.2f | %.2f | 0 | %.0f | %.0f | 0 |\n", f.name, f.inputs, f.outputs,
                f.components, all * 1e3, components * 1e3, volumeAll * 1e3, volumeComponents * 1e3);
  }
  return 0;
}
