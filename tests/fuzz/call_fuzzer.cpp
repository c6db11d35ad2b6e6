// Fuzz target over one function's mexFunction: decodes an argument list from the input, calls it through our host layer and checks what the call left.
//
// Built once per function with FUZZ_FUNCTION set to 0 (shrink), 1 (brevane),
// 2 (corbiel) or 3 (tamzolt), and per complex form of the frame with
// FUZZ_INTERLEAVED 0 (functions compiled for the separate-complex API, the
// host's complex arguments in split storage) or 1 (the interleaved-complex
// API, arguments in interleaved storage); linked with libFuzzer, or with
// replay_main.cpp where the compiler has no libFuzzer. FUZZ_THREADED 1
// makes the threaded target (fuzz_<name>_threads): the kernel on several
// threads compared with the call instead of every kernel path.
// FUZZ_PLANT_UNWRITTEN 1 (a test of the harness itself) makes the widest
// kernel path, in split layout, leave the last element of output 1 as the
// harness's fill left it, as a path that never writes an element would: the
// comparison with the call must report that element on the first input
// that has one.
//
// Input layout (a byte read past the end is 0):
//   byte 0   nlhs = b % 13
//   byte 1   nrhs = b % 10
//   byte 2   fault: b < 208 none; 208..239 array creation fails after
//            (b - 208) % 12 successes; 240..255 the direction table's
//            allocation fails
//   then per argument one kind byte k, k % 8:
//     0..3   the position's natural form: a full complex double with argument
//            1's shape at matrix positions (argument 1: a shape follows), a
//            real double 1-by-1 at scalar positions; values follow
//     4      a real double 1-by-1; its value follows
//     5      any array: class byte (% 12), flags byte (bit 0 complex, bit 1
//            sparse), shape, values
//     6      the same array as an earlier argument (byte: index % position)
//     7      a full complex double with a shape of its own, values
//   shape: byte s; s < 240: rows s % 5, columns (s / 5) % 5; 240..247: rows
//          1 + b % 40 and columns 1 + b % 40 from two more bytes; s >= 248:
//          rows 1 + b % 12, columns 1 + b % 12 and a third dimension
//          2 + b % 3 from three more (an N-D array); a sparse array with
//          s >= 252 gets rows above or at 2^31 - 1 instead
//   values: per element the real part, then the imaginary part if complex.
//          double and single: a value byte v (v < 32 one of kSpecialValues,
//          32..47 the next 8 bytes as a double, else (v - 152) / 8); other
//          classes: their element's bytes as they come.
//
// The direction count argument is capped so a run stays fast: a first
// element in [65, 2^31) is taken modulo 65. NaN, infinities, negative values
// and values from 2^31 on (no directions) pass unchanged, and so does
// everything when the table's allocation is made to fail.
//
// Checked on every call (a violation prints what and aborts):
//  - the host call ran, no slot outside the call's own was written, no slot
//    holds an array twice or one the call did not create;
//  - the printed text is exactly the one message the checks give for these
//    arguments (nothing on success);
//  - refused: nothing assigned; accepted: only the outputs returned were
//    created (none freed by the host), and slots 1 .. min(max(nlhs, 1),
//    outputs) hold complex double arrays of argument 1's dimensions (stored
//    in the form's storage) and real 1-by-1 scalars in the function's
//    order, and no other slot is assigned;
//  - the call converted no array's storage (the frame reads its form's
//    storage in place);
//  - the arguments' classes, sizes and bytes are unchanged;
//  - no host array outlives the call once its results are released (and
//    AddressSanitizer's leak check catches heap blocks such as the table);
//  - accepted without a fault: a second call with every output slot gives
//    the same bits in every output, and every kernel path in both layouts
//    run on the same arguments gives the same bits as well (any NaN matching
//    any NaN there); in the threaded target instead, the widest path on
//    three threads over segments of four elements gives them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/shrinkage.h"
#include "functions/brevane.h"
#include "functions/corbiel.h"
#include "functions/shrink.h"
#include "functions/tamzolt.h"
#include "gateway/frame.h"
#include "host/testhost.h"

#if !defined(FUZZ_FUNCTION)
#error "FUZZ_FUNCTION selects the function: 0 shrink, 1 brevane, 2 corbiel, 3 tamzolt"
#endif
#if !defined(FUZZ_INTERLEAVED)
#error "FUZZ_INTERLEAVED selects the frame's complex form: 0 separate, 1 interleaved"
#endif
#if !defined(FUZZ_THREADED)
#define FUZZ_THREADED 0
#endif
#if !defined(FUZZ_PLANT_UNWRITTEN)
#define FUZZ_PLANT_UNWRITTEN 0
#endif

extern "C" void shrinkMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void brevaneMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void corbielMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
extern "C" void tamzoltMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

struct Function {
  const char* name;
  HostMexFunction entry;
  int required;
  int matrixArguments;
  int scalarArguments;
  int matrixOutputs;
  int scalarOutputs;
  int countPosition;  // 0-based position of the direction count, -1 if none
  const char* usage;
};

const Function kFunctions[] = {
    {"shrink", shrinkMexFunction, 3, 2, 1, 2, 0, -1, "[Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)"},
    {"brevane", brevaneMexFunction, 5, 3, 2, 6, 1, 4,
     "[Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)"},
    {"corbiel", corbielMexFunction, 7, 3, 4, 6, 0, 6,
     "[Z1,Z2,Z3,P1,P2,P3] = corbiel(X1cmplx,X2cmplx,X3cmplx,lambdascalar,ascalar,bscalar,nscalar)"},
    {"tamzolt", tamzoltMexFunction, 6, 4, 2, 8, 2, 5,
     "[Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)"},
};

const Function& kFunction = kFunctions[FUZZ_FUNCTION];

constexpr bool kInterleavedForm = FUZZ_INTERLEAVED != 0;
// The largest M or N the form's frame reads (gateway/host_api.h).
constexpr size_t kFormMaxDimension = kInterleavedForm ? static_cast<size_t>(-1) : size_t(2147483647u);
constexpr HostComplexStorage kFormStorage = kInterleavedForm ? hostInterleavedStorage : hostSplitStorage;

// The directions a capped count can ask for (below kCountCap).
constexpr double kCountCap = 65.0;
// The table of 64 directions takes a few hundred doubles per direction at
// most; an uncapped count would ask for gigabytes.
constexpr size_t kLargestCappedTable = size_t(tableDoubles(64, kAnyElementCount)) * sizeof(double);

const double kSpecialValues[32] = {
    0.0, -0.0, 1.0, -1.0, NAN, -NAN, INFINITY, -INFINITY,
    1e300, -1e300, 4.9406564584124654e-324, -4.9406564584124654e-324, 2.2250738585072014e-308, 1e-310,
    1.7976931348623157e308, -1.7976931348623157e308, 1.34e154, 1e154, 3e9, -3e9, 2147483648.0, 2147483647.0,
    -2147483648.0, -2147483649.0, 7.9, -0.5, 0.5, -3.2, 50.0, 64.0, 1e-300, 2.0,
};

enum class Fault { kNone, kArrayCreation, kTable };

// What the allocation hook does during the current call.
bool failTable = false;

[[noreturn]] void violation(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "fuzz %s: %s%s%s\n", kFunction.name, what, detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stderr);
  std::abort();
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  void bytes(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) p[i] = byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

double decodeValue(Reader& in) {
  const uint8_t v = in.byte();
  if (v < 32) return kSpecialValues[v];
  if (v < 48) {
    double x;
    in.bytes(&x, sizeof x);
    return x;
  }
  return (double(v) - 152.0) / 8.0;
}

void fillBlock(Reader& in, HostClass cls, void* block, size_t count) {
  if (block == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(block);
  for (size_t e = 0; e < count; ++e) {
    if (cls == hostDouble) {
      const double x = decodeValue(in);
      std::memcpy(bytes + e * 8, &x, 8);
    } else if (cls == hostSingle) {
      const float x = float(decodeValue(in));
      std::memcpy(bytes + e * 4, &x, 4);
    } else {
      in.bytes(bytes + e * hostElementSize(cls), hostElementSize(cls));
    }
  }
}

struct Shape {
  size_t m, n;
  size_t p = 1;  // a third dimension when above 1
};

Shape decodeShape(Reader& in, bool sparse) {
  const uint8_t s = in.byte();
  if (sparse && s >= 252) {
    // Sparse arrays hold no data, so dimensions beyond 32 bits cost nothing.
    const size_t huge[4] = {2147483647u, 2147483648u, (size_t(1) << 32) + 1, size_t(1) << 40};
    return {huge[s - 252], size_t(1 + in.byte() % 3)};
  }
  if (s < 240) return {size_t(s % 5), size_t((s / 5) % 5)};
  if (s < 248) {
    const size_t m = 1 + in.byte() % 40;
    const size_t n = 1 + in.byte() % 40;
    return {m, n};
  }
  // N-D arrays stay small (at most 12 x 12 x 4): their dimensions, not their
  // size, are what these inputs try; shrink's 50 directions over up to
  // 40 x 40 x 4 elements, on every kernel path, made its runs many times
  // slower than the other functions'.
  const size_t m = 1 + in.byte() % 12;
  const size_t n = 1 + in.byte() % 12;
  return {m, n, size_t(2 + in.byte() % 3)};
}

mxArray* makeArray(Reader& in, HostClass cls, bool complex, bool sparse, Shape shape) {
  if (complex && (cls == hostLogical || cls == hostChar)) complex = false;
  mxArray* array = hostCreateArray(cls, complex ? 1 : 0, sparse ? 1 : 0, shape.m, shape.n * shape.p);
  if (array == nullptr) return nullptr;
  if (shape.p > 1) {
    const size_t dims[3] = {shape.m, shape.n, shape.p};
    if (mxSetDimensions_800(array, dims, 3) != 0) violation("cannot give an argument three dimensions");
  }
  const size_t count = shape.m * shape.n * shape.p;
  fillBlock(in, cls, hostRealData(array), count);
  fillBlock(in, cls, hostImagData(array), count);
  // Filled through the split blocks; back into the form's storage.
  if (kInterleavedForm) mxGetComplexDoubles(array);
  return array;
}

// The elements of a double array as planes, read in the storage it has
// (without converting it); im stays empty for a real array.
void readParts(const mxArray* a, size_t count, std::vector<double>* re, std::vector<double>* im) {
  re->clear();
  im->clear();
  if (hostComplexStorageOf(a) == hostInterleavedStorage) {
    const auto* pairs = reinterpret_cast<const double*>(mxGetComplexDoubles(a));
    for (size_t e = 0; e < count && pairs != nullptr; ++e) {
      re->push_back(pairs[2 * e]);
      im->push_back(pairs[2 * e + 1]);
    }
    return;
  }
  const double* r = mxGetPr(a);
  const double* i = mxGetPi(a);
  if (r != nullptr) re->assign(r, r + count);
  if (i != nullptr) im->assign(i, i + count);
}

// The arguments of one call; `owned` holds each distinct array once.
struct ArgumentList {
  std::vector<const mxArray*> list;
  std::vector<mxArray*> owned;
  ~ArgumentList() {
    for (mxArray* a : owned) hostDestroyArray(a);
  }
};

void decodeArguments(Reader& in, int nrhs, ArgumentList* args) {
  Shape first{0, 0};
  for (int i = 0; i < nrhs; ++i) {
    const int kind = in.byte() % 8;
    const bool matrixPosition = i < kFunction.matrixArguments;
    if (kind == 6 && i > 0) {
      args->list.push_back(args->list[in.byte() % i]);
      continue;
    }
    mxArray* array = nullptr;
    if (kind <= 3 || kind == 6) {
      if (matrixPosition) {
        if (i == 0) first = decodeShape(in, false);
        array = makeArray(in, hostDouble, true, false, first);
      } else {
        array = makeArray(in, hostDouble, false, false, {1, 1});
      }
    } else if (kind == 4) {
      array = makeArray(in, hostDouble, false, false, {1, 1});
    } else if (kind == 5) {
      const auto cls = HostClass(in.byte() % 12);
      const uint8_t flags = in.byte();
      const bool sparse = (flags & 2) != 0;
      array = makeArray(in, cls, (flags & 1) != 0, sparse, decodeShape(in, sparse));
    } else {
      array = makeArray(in, hostDouble, true, false, decodeShape(in, false));
    }
    // A shape the host cannot allocate: an empty double stands in.
    if (array == nullptr) array = hostCreateArray(hostDouble, 0, 0, 0, 0);
    if (array == nullptr) violation("cannot create an argument");
    if (i == 0 && !mxIsSparse(array)) first = {mxGetM(array), mxGetN(array)};
    args->owned.push_back(array);
    args->list.push_back(array);
  }
}

template <typename T>
void capInteger(void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  const double x = double(v);
  if (x >= kCountCap && x < 2147483648.0) {
    v = T(v % T(65));
    std::memcpy(data, &v, sizeof v);
  }
}

// Keeps the direction count small: see the file comment.
void capDirectionCount(const ArgumentList& args) {
  const int pos = kFunction.countPosition;
  if (pos < 0 || pos >= int(args.list.size())) return;
  const mxArray* array = args.list[size_t(pos)];
  void* data = hostRealData(array);
  if (data == nullptr || mxIsSparse(array) || mxGetM(array) * mxGetN(array) == 0) return;
  switch (hostClassOf(array)) {
    case hostDouble: {
      double x;
      std::memcpy(&x, data, sizeof x);
      if (x >= kCountCap && x < 2147483648.0) x = std::fmod(x, kCountCap);
      std::memcpy(data, &x, sizeof x);
      // hostRealData put a complex count into split storage; back into the form's.
      if (kInterleavedForm) mxGetComplexDoubles(array);
      break;
    }
    case hostSingle: {
      float x;
      std::memcpy(&x, data, sizeof x);
      if (double(x) >= kCountCap && double(x) < 2147483648.0) x = float(std::fmod(double(x), kCountCap));
      std::memcpy(data, &x, sizeof x);
      break;
    }
    case hostInt8: capInteger<int8_t>(data); break;
    case hostUint8: capInteger<uint8_t>(data); break;
    case hostInt16: capInteger<int16_t>(data); break;
    case hostUint16: capInteger<uint16_t>(data); break;
    case hostInt32: capInteger<int32_t>(data); break;
    case hostUint32: capInteger<uint32_t>(data); break;
    case hostInt64: capInteger<int64_t>(data); break;
    case hostUint64: capInteger<uint64_t>(data); break;
    default: break;  // logical and char are refused before they are read
  }
}

// Everything about an argument that the call must leave as it was.
struct Snapshot {
  HostClass cls;
  bool complex, sparse;
  size_t m, n;
  HostComplexStorage storage;
  std::vector<uint8_t> re, im;  // interleaved storage: the pairs in re
};

Snapshot snapshot(const mxArray* a) {
  Snapshot s{hostClassOf(a), mxIsComplex(a), mxIsSparse(a), mxGetM(a), mxGetN(a), hostComplexStorageOf(a), {}, {}};
  const size_t bytes = s.sparse ? 0 : s.m * s.n * hostElementSize(s.cls);
  if (s.storage == hostInterleavedStorage) {
    if (const auto* pairs = reinterpret_cast<const uint8_t*>(mxGetComplexDoubles(a))) s.re.assign(pairs, pairs + 2 * bytes);
    return s;
  }
  if (const auto* re = static_cast<const uint8_t*>(hostRealData(a))) s.re.assign(re, re + bytes);
  if (const auto* im = static_cast<const uint8_t*>(hostImagData(a))) s.im.assign(im, im + bytes);
  return s;
}

bool sameSnapshot(const Snapshot& a, const Snapshot& b) {
  return a.cls == b.cls && a.complex == b.complex && a.sparse == b.sparse && a.m == b.m && a.n == b.n &&
         a.storage == b.storage && a.re == b.re && a.im == b.im;
}

std::string invalidArgument(int position) {
  return "Invalid argument " + std::to_string(position) + "; expects " + kFunction.usage;
}

// The message the frame's checks give for these arguments, empty when they pass.
std::string expectedRefusal(const std::vector<const mxArray*>& args) {
  const int nrhs = int(args.size());
  if (nrhs < 2) return kArgumentCountMessage;
  if (!(mxIsComplex(args[0]) && mxIsComplex(args[1]))) return kComplexInputMessage;
  if (nrhs < kFunction.required) return kArgumentCountMessage;
  const size_t rows = mxGetM(args[0]), columns = mxGetN(args[0]);
  if (rows > kFormMaxDimension || columns > kFormMaxDimension || (columns != 0 && rows > kMaxElements / columns)) {
    return invalidArgument(1);
  }
  for (int j = 0; j < kFunction.matrixArguments; ++j) {
    const mxArray* a = args[size_t(j)];
    if (!(mxIsDouble(a) && !mxIsSparse(a) && mxIsComplex(a) && mxGetM(a) == rows && mxGetN(a) == columns)) {
      return invalidArgument(j + 1);
    }
  }
  for (int j = 0; j < kFunction.scalarArguments; ++j) {
    const mxArray* a = args[size_t(kFunction.matrixArguments + j)];
    if (!mxIsNumeric(a) || mxGetM(a) == 0 || mxGetN(a) == 0) return invalidArgument(kFunction.matrixArguments + j + 1);
  }
  return std::string();
}

// The dimensions of an array as the host stores them.
std::vector<size_t> dimensionsOf(const mxArray* a) {
  const size_t* sizes = mxGetDimensions_800(a);
  return std::vector<size_t>(sizes, sizes + mxGetNumberOfDimensions_800(a));
}

uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

std::string bitsText(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (0x%016llx)", x, static_cast<unsigned long long>(bitsOf(x)));
  return text;
}

// The outputs of one accepted call as flat planes, in output order.
struct Planes {
  std::vector<std::vector<double>> re, im;
};

// Into *p, whose vectors keep their storage from call to call.
void planesOf(const HostCallResult& result, int outputs, size_t count, Planes* p) {
  p->re.resize(size_t(outputs));
  p->im.resize(size_t(outputs));
  for (int j = 0; j < outputs; ++j) {
    readParts(result.outputs[j], j < kFunction.matrixOutputs ? count : 1, &p->re[size_t(j)], &p->im[size_t(j)]);
  }
}

// Exact bits; with anyNaN, any NaN also matches any other NaN. Kernel paths
// may meet two NaN operands in another operand order (the compiler commutes
// sums and products), and which NaN's sign and payload come out is left open
// by IEEE 754; repeated calls on one path must match exactly.
bool same(double a, double b, bool anyNaN) { return bitsOf(a) == bitsOf(b) || (anyNaN && a != a && b != b); }

void expectSameBits(const Planes& want, const Planes& got, int outputs, const char* what, bool anyNaN) {
  for (int j = 0; j < outputs; ++j) {
    if (want.re[size_t(j)].size() != got.re[size_t(j)].size() || want.im[size_t(j)].size() != got.im[size_t(j)].size()) {
      violation(what, "output " + std::to_string(j + 1) + " differs in size");
    }
    for (size_t e = 0; e < want.re[size_t(j)].size(); ++e) {
      if (!same(want.re[size_t(j)][e], got.re[size_t(j)][e], anyNaN)) {
        violation(what, "output " + std::to_string(j + 1) + " real part of element " + std::to_string(e) + ": " +
                            bitsText(want.re[size_t(j)][e]) + " then " + bitsText(got.re[size_t(j)][e]));
      }
    }
    for (size_t e = 0; e < want.im[size_t(j)].size(); ++e) {
      if (!same(want.im[size_t(j)][e], got.im[size_t(j)][e], anyNaN)) {
        violation(what, "output " + std::to_string(j + 1) + " imaginary part of element " + std::to_string(e) + ": " +
                            bitsText(want.im[size_t(j)][e]) + " then " + bitsText(got.im[size_t(j)][e]));
      }
    }
  }
}

// The direction count of the call's arguments, as the frame reads it.
int32_t directionCount(const std::vector<const mxArray*>& args) {
  if (kFunction.countPosition < 0) return 50;
  return directionCountFromDouble(mxGetScalar(args[size_t(kFunction.countPosition)]));
}

// The matrix arguments of one input in both layouts' own arrays, read once
// and shared by every kernel run on that input.
struct KernelArguments {
  std::vector<double> re[kMaxMatrixArguments], im[kMaxMatrixArguments], pairs[kMaxMatrixArguments];
  double scalars[kMaxScalarArguments] = {};
};

void readKernelArguments(const std::vector<const mxArray*>& args, size_t count, KernelArguments* in) {
  for (int j = 0; j < kFunction.matrixArguments; ++j) {
    readParts(args[size_t(j)], count, &in->re[j], &in->im[j]);
    in->pairs[j].resize(2 * count);
    for (size_t e = 0; e < count; ++e) {
      in->pairs[j][2 * e] = in->re[j][e];
      in->pairs[j][2 * e + 1] = in->im[j][e];
    }
  }
  for (int j = 0; j < kFunction.scalarArguments; ++j) {
    in->scalars[j] = mxGetScalar(args[size_t(kFunction.matrixArguments + j)]);
  }
}

// What a kernel run writes into, laid out as planesOf gives the outputs;
// kept from input to input (the fuzzer calls on one thread) so that a run
// allocates nothing once the buffers have grown. Every run first fills
// them with kUnwritten, an odd finite value, so that an element a path
// leaves unwritten differs from what the call returned (unless the call
// returned exactly that value) instead of holding the previous run's bits.
struct KernelOutputs {
  Planes planes;
  std::vector<double> pairs[kMaxMatrixOutputs];
};

const double kUnwritten = -0x1.0badc0ffee123p+777;

// Runs the function's kernel on one path in one layout with the input's
// arguments and `table` (built for them by buildDirectionTable, shared by the
// runs of one input: a table block is large, and a fresh one from the
// sanitizer's allocator costs more than a kernel run), on up to `threads`
// threads taking `segment` elements at a time; returns the outputs, which
// stay valid until the next run.
const Planes& runKernel(const KernelArguments& in, size_t count, const DirectionTable& table, KernelPath path,
                        ComplexLayout layout, int threads = 1, int64_t segment = 0) {
  static KernelOutputs scratch;
  const int outputs = kFunction.matrixOutputs + kFunction.scalarOutputs;
  Planes& p = scratch.planes;
  p.re.resize(size_t(outputs));
  p.im.resize(size_t(outputs));
  const bool interleaved = layout == ComplexLayout::kInterleaved;
  for (int j = 0; j < kFunction.matrixOutputs; ++j) {
    p.re[size_t(j)].assign(count, kUnwritten);
    p.im[size_t(j)].assign(count, kUnwritten);
    if (interleaved) scratch.pairs[j].assign(2 * count, kUnwritten);
  }
  for (int j = kFunction.matrixOutputs; j < outputs; ++j) {
    p.re[size_t(j)].assign(1, kUnwritten);
    p.im[size_t(j)].clear();
  }
  ComplexView x[kMaxMatrixArguments] = {};
  for (int j = 0; j < kFunction.matrixArguments; ++j) {
    x[j] = interleaved ? interleavedView(in.pairs[j].data()) : ComplexView{in.re[j].data(), in.im[j].data()};
  }
  MutableComplexView out[kMaxMatrixOutputs] = {};
  for (int j = 0; j < kFunction.matrixOutputs; ++j) {
    out[j] = interleaved ? interleavedView(scratch.pairs[j].data())
                         : MutableComplexView{p.re[size_t(j)].data(), p.im[size_t(j)].data()};
  }
  const double* scalars = in.scalars;
  const auto c = int64_t(count);
  const bool plantUnwritten =
      FUZZ_PLANT_UNWRITTEN && count > 0 && path == bestKernelPath() && layout == ComplexLayout::kSplit;
  const double fillOfLast = count > 0 ? p.re[0][count - 1] : 0.0;
  KernelCall common;
  common.count = c;
  common.lambda = scalars[0];
  common.table = &table;
  common.layout = layout;
  common.threads = threads;
  common.segment = segment;
  switch (FUZZ_FUNCTION) {
    case 0: {
      FirstDegreeCall call;
      call.a = x[0];
      call.b = x[1];
      call.z1 = out[0];
      call.z2 = out[1];
      static_cast<KernelCall&>(call) = common;
      shrinkFirstDegree(call, path);
      break;
    }
    case 1: {
      SecondDegreeCall call;
      for (int j = 0; j < 3; ++j) call.x[j] = x[j];
      for (int j = 0; j < 6; ++j) call.out[j] = out[j];
      static_cast<KernelCall&>(call) = common;
      p.re[6][0] = shrinkSecondDegree(call, path);
      break;
    }
    case 2: {
      WeightedSecondDegreeCall call;
      for (int j = 0; j < 3; ++j) call.x[j] = x[j];
      for (int j = 0; j < 6; ++j) call.out[j] = out[j];
      static_cast<KernelCall&>(call) = common;
      call.a = scalars[1];
      call.b = scalars[2];
      shrinkWeightedSecondDegree(call, path);
      break;
    }
    default: {
      ThirdDegreeCall call;
      for (int j = 0; j < 4; ++j) call.x[j] = x[j];
      for (int j = 0; j < 8; ++j) call.out[j] = out[j];
      static_cast<KernelCall&>(call) = common;
      const ThirdDegreeScalars s = shrinkThirdDegree(call, path);
      p.re[8][0] = s.total;
      p.re[9][0] = s.scale;
      break;
    }
  }
  if (plantUnwritten) p.re[0][count - 1] = fillOfLast;
  for (int j = 0; interleaved && j < kFunction.matrixOutputs; ++j) {
    for (size_t e = 0; e < count; ++e) {
      p.re[size_t(j)][e] = scratch.pairs[j][2 * e];
      p.im[size_t(j)][e] = scratch.pairs[j][2 * e + 1];
    }
  }
  return p;
}

}  // namespace

// The MEX code's direction table comes from here: failing on demand, and
// refusing sizes that the count cap should have kept out.
extern "C" void* shrinkageAllocationHook(size_t bytes) {
  if (failTable) return nullptr;
  if (bytes > kLargestCappedTable) violation("a direction table larger than the cap allows", std::to_string(bytes));
  return std::malloc(bytes);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t liveAtStart = hostLiveArrays();
  hostSetComplexStorage(kFormStorage);
  Reader in(data, size);
  const int nlhs = in.byte() % 13;
  const int nrhs = in.byte() % 10;
  const uint8_t faultByte = in.byte();
  const Fault fault = faultByte < 208 ? Fault::kNone : faultByte < 240 ? Fault::kArrayCreation : Fault::kTable;
  const long successes = (faultByte - 208) % 12;

  {
    ArgumentList args;
    decodeArguments(in, nrhs, &args);
    if (fault != Fault::kTable) capDirectionCount(args);

    std::vector<Snapshot> before;
    for (const mxArray* a : args.owned) before.push_back(snapshot(a));
    const size_t liveBefore = hostLiveArrays();

    const int outputs = kFunction.matrixOutputs + kFunction.scalarOutputs;
    std::string expected = expectedRefusal(args.list);
    if (expected.empty()) {
      const int32_t n = directionCount(args.list);
      const bool tableFails = fault == Fault::kTable && n > 0;
      // Only the outputs the call returns are created: max(nlhs, 1) of them at most.
      const int requested = nlhs < 1 ? 1 : (nlhs < outputs ? nlhs : outputs);
      // An output of an N-D argument 1 is created, then given its dimensions:
      // two allocations that may fail.
      const int matrices = requested < kFunction.matrixOutputs ? requested : kFunction.matrixOutputs;
      const int allocations = requested + (mxGetNumberOfDimensions_800(args.list[0]) > 2 ? matrices : 0);
      const bool arrayFails = fault == Fault::kArrayCreation && successes < allocations;
      if (tableFails || arrayFails) expected = std::string("Not enough memory for this call; expects ") + kFunction.usage;
    }

    HostCallResult result;
    hostClearPrintedText();
    failTable = fault == Fault::kTable;
    if (fault == Fault::kArrayCreation) hostFailArrayCreationAfter(successes);
    const size_t conversionsBefore = hostStorageConversions();
    const int status = hostCall(kFunction.entry, nlhs, int(args.list.size()), args.list.data(), &result);
    const size_t conversions = hostStorageConversions() - conversionsBefore;
    hostFailArrayCreationAfter(-1);
    failTable = false;
    const std::string printed(hostPrintedText(), hostPrintedLength());
    hostClearPrintedText();

    if (status != 0) violation("hostCall refused the call");
    if (conversions != 0) violation("the call converted array storage", std::to_string(conversions));
    if (result.slotOverrun != 0) violation("a slot outside the call's slots was written");
    if (result.duplicateOutputs != 0 || result.foreignOutputs != 0) violation("a slot holds a duplicate or foreign array");
    if (printed != expected) violation("printed text", "got \"" + printed + "\", expected \"" + expected + "\"");

    const int slots = nlhs < 1 ? 1 : nlhs;
    if (!expected.empty()) {
      if (result.assigned != 0) violation("a refused call assigned outputs");
    } else {
      const int filled = slots < outputs ? slots : outputs;
      if (result.assigned != filled) violation("assigned slots", std::to_string(result.assigned));
      if (result.freedTemporaries != 0) violation("outputs created and not stored");
      const size_t rows = mxGetM(args.list[0]), columns = mxGetN(args.list[0]);
      for (int j = 0; j < filled; ++j) {
        const mxArray* out = result.outputs[j];
        if (out == nullptr || !mxIsDouble(out) || mxIsSparse(out)) violation("output is not a full double", std::to_string(j + 1));
        const bool matrix = j < kFunction.matrixOutputs;
        if (matrix && !(mxIsComplex(out) && mxGetM(out) == rows && mxGetN(out) == columns &&
                        dimensionsOf(out) == dimensionsOf(args.list[0]))) {
          violation("matrix output shape or complexity", std::to_string(j + 1));
        }
        if (matrix && hostComplexStorageOf(out) != kFormStorage) violation("matrix output storage", std::to_string(j + 1));
        if (!matrix && !(!mxIsComplex(out) && mxGetM(out) == 1 && mxGetN(out) == 1)) {
          violation("scalar output shape or complexity", std::to_string(j + 1));
        }
      }
      for (int j = filled; j < HOST_MAX_SLOTS; ++j) {
        if (result.outputs[j] != nullptr) violation("an output beyond the function's outputs", std::to_string(j + 1));
      }
    }

    if (expected.empty() && fault == Fault::kNone) {
      // The same arguments again, with a slot for every output.
      HostCallResult all;
      hostCall(kFunction.entry, HOST_MAX_NLHS, int(args.list.size()), args.list.data(), &all);
      if (hostPrintedLength() != 0 || all.assigned != outputs) violation("the call with every slot differs");
      hostClearPrintedText();
      const size_t count = mxGetM(args.list[0]) * mxGetN(args.list[0]);
      const int filled = result.assigned;
      static Planes full, first;
      planesOf(all, outputs, count, &full);
      planesOf(result, filled, count, &first);
      expectSameBits(first, full, filled, "repeated call with another nlhs", false);
      // The processor's paths, asked once (each question runs cpuid, which a
      // virtual machine makes slow).
      static const std::vector<KernelPath> supported = [] {
        std::vector<KernelPath> paths;
        for (KernelPath path : kAllKernelPaths) {
          if (kernelPathSupported(path)) paths.push_back(path);
        }
        return paths;
      }();
      static const KernelPath widest = bestKernelPath();
      DirectionTable table;
      if (!buildDirectionTable(directionCount(args.list), &table, int64_t(count))) {
        violation("cannot build the table for the kernel comparisons");
      }
      static KernelArguments kernelArguments;
      readKernelArguments(args.list, count, &kernelArguments);
      for (KernelPath path : supported) {
        if (FUZZ_THREADED) break;
        for (ComplexLayout layout : {ComplexLayout::kSplit, ComplexLayout::kInterleaved}) {
          const std::string what = std::string(kernelPathName(path)) +
                                   (layout == ComplexLayout::kInterleaved ? " interleaved" : " split");
          expectSameBits(full, runKernel(kernelArguments, count, table, path, layout), outputs, what.c_str(), true);
        }
      }
      // Three threads over segments of four elements, on the widest path, when
      // the call has two segments or more: the same bits as one thread.
      // Handing work to the pool is slow under the sanitizers, so this has a
      // target of its own, and the other targets run every path instead.
      if (FUZZ_THREADED && count >= 8) {
        const ComplexLayout layout = (count & 1) != 0 ? ComplexLayout::kInterleaved : ComplexLayout::kSplit;
        expectSameBits(full, runKernel(kernelArguments, count, table, widest, layout, 3, 4), outputs,
                       (std::string(kernelPathName(widest)) + " on 3 threads").c_str(), true);
      }
      releaseDirectionTable(&table);
      hostReleaseResult(&all);
    }

    hostReleaseResult(&result);
    if (hostLiveArrays() != liveBefore) violation("host arrays outlive the call");
    for (size_t i = 0; i < args.owned.size(); ++i) {
      if (!sameSnapshot(before[i], snapshot(args.owned[i]))) violation("an argument changed", std::to_string(i + 1));
    }
  }
  if (hostLiveArrays() != liveAtStart) violation("host arrays leaked by the harness");
  return 0;
}
