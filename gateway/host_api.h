// The MEX host adapter of the entry frame: selects the host's array interface (our declarations, GNU Octave's or MATLAB's mex.h) and holds what differs between its separate- and interleaved-complex forms.
#pragma once

#if defined(SHRINKAGE_OWN_HOST)
// Our Linux build and the Windows cross build, linked against our libmx and libmex.
#include "host/mx.h"
#else
// Octave's mkoctfile --mex, or MATLAB's mex; both put the host's mex.h on the
// include path, and both define MX_HAS_INTERLEAVED_COMPLEX to 1 under -R2018a.
#include "mex.h"
#endif

#include "core/fpstate.h"
#include "core/shrinkage.h"
#include "core/threads.h"
#include "gateway/frame.h"

#if defined(HAVE_OCTAVE)
#include <cstdlib>
#include <cstring>
#endif

// mexFunction is the one symbol a MEX file exports; everything else is hidden
// (the build compiles with hidden visibility, or a .def file on Windows).
#if defined(_WIN32)
#define SHRINKAGE_EXPORT __declspec(dllexport)
#else
#define SHRINKAGE_EXPORT __attribute__((visibility("default")))
#endif

// The entry point's name. A MEX file exports it as mexFunction; the test
// library, which links all four functions into one program, gives each its
// own name (shrinkMexFunction, ...) so they can stand side by side.
#if defined(SHRINKAGE_DISTINCT_ENTRY_NAMES)
#define SHRINKAGE_ENTRY(name) name##MexFunction
#else
#define SHRINKAGE_ENTRY(name) mexFunction
#endif

// The complex form the frame is built for. The frame reaches complex data
// only through these pieces, so checks, messages and slots are those of one
// frame in both forms:
//   kLayout              how the host stores complex elements;
//   kMaxDimension        the largest M or N of argument 1 that can be read;
//   complexData(a)       the view of a full complex double array's elements;
//   createComplexMatrix  a new complex m-by-n output (m, n <= kMaxDimension,
//                        m * n within the frame's element bound) with the
//                        dimensions `dims` (see Dimensions) and its writable
//                        view; null when the host has no memory.
// What is common to both forms comes first.
namespace hostform {

// The dimensions of an array as the host gives them, in the host's own
// mwSize (int in MATLAB's separate form with 32-bit dimensions, a 64-bit
// size elsewhere): `count` sizes at `sizes`, which belong to the host's
// array and stay valid while it lives. A 2-D array is count 2 with sizes
// null: nothing beyond its rows and columns is read or set, so a matrix
// call makes the host calls it always made.
struct Dimensions {
  mwSize count;
  const mwSize* sizes;
  bool matrix() const { return sizes == nullptr; }
  // A negative size becomes larger than any bound.
  size_t size(mwSize k) const { return static_cast<size_t>(sizes[k]); }
};

// The dimensions of a host array: mxGetNumberOfDimensions, and
// mxGetDimensions only when there are more than two.
inline Dimensions dimensionsOf(const mxArray* array) {
  const mwSize count = mxGetNumberOfDimensions(array);
  if (count <= 2) return {2, nullptr};
  return {count, mxGetDimensions(array)};
}

// Gives `array`, created as a complex rows-by-columns matrix whose columns
// are the product of dims' trailing sizes, those dimensions (same element
// count: mxSetDimensions moves no data in either host). Nothing for 2-D
// dims. False when the host has no memory for the dimension list.
inline bool setDimensions(mxArray* array, const Dimensions& dims) {
  if (dims.count <= 2) return true;
#if defined(HAVE_OCTAVE)
  // Octave 7.3's mxSetDimensions first takes the list it is given off its
  // list of blocks that the MEX file allocated (mex::unmark), then copies
  // it; a private copy keeps argument 1's own list, which Octave manages,
  // out of that bookkeeping.
  const size_t bytes = sizeof(mwSize) * static_cast<size_t>(dims.count);
  mwSize* copy = static_cast<mwSize*>(std::malloc(bytes));
  if (copy == nullptr) return false;
  std::memcpy(copy, dims.sizes, bytes);
  const int status = mxSetDimensions(array, copy, dims.count);
  std::free(copy);
  return status == 0;
#else
  return mxSetDimensions(array, dims.sizes, dims.count) == 0;
#endif
}

#if defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX

// Interleaved complex (MATLAB -R2018a and later, Octave's -R2018a): one
// block of (re, im) pairs per array, 64-bit dimensions.
constexpr ComplexLayout kLayout = ComplexLayout::kInterleaved;
constexpr size_t kMaxDimension = static_cast<size_t>(-1);

inline ComplexView complexData(const mxArray* array) {
  return interleavedView(reinterpret_cast<const double*>(mxGetComplexDoubles(array)));
}

#if defined(HAVE_OCTAVE)
// Octave (its mex.h defines HAVE_OCTAVE) 7.3: in an interleaved-complex file,
// mxCreateDoubleMatrix(m, n, mxCOMPLEX) returns an array whose data block
// holds m*n doubles, half of what m*n pairs take, so filling it corrupts
// Octave's heap. An empty complex array given a block of 16*m*n bytes from
// mxMalloc and then its dimensions is a correct array (memcheck runs over it:
// tests/valgrind). The empty array's own data block (a zero-byte allocation)
// is freed first: mxSetComplexDoubles does not free it, and memcheck reports
// it lost otherwise. The new block need not be zeroed: every kernel writes
// every element before the array is stored.
inline mxArray* createComplexMatrixAroundOctaveShortBlock(size_t m, size_t n, const Dimensions& dims,
                                                         MutableComplexView* view) {
  mxArray* array = mxCreateDoubleMatrix(0, 0, mxCOMPLEX);
  if (array == nullptr) return nullptr;
  double* pairs = nullptr;
  if (m != 0 && n != 0) {
    pairs = static_cast<double*>(mxMalloc(2 * sizeof(double) * m * n));
    if (pairs == nullptr) return nullptr;  // `array` is a temporary of the call: the host frees it
    mxFree(mxGetComplexDoubles(array));
    mxSetComplexDoubles(array, reinterpret_cast<mxComplexDouble*>(pairs));
  }
  mxSetM(array, static_cast<mwSize>(m));
  mxSetN(array, static_cast<mwSize>(n));
  if (!setDimensions(array, dims)) return nullptr;
  *view = interleavedView(pairs);
  return array;
}
#endif

inline mxArray* createComplexMatrix(size_t m, size_t n, const Dimensions& dims, MutableComplexView* view) {
#if defined(HAVE_OCTAVE)
  return createComplexMatrixAroundOctaveShortBlock(m, n, dims, view);
#else
  // Without the zeroing pass: the kernels write every element of every
  // output they are given (our host fills such a block with a poison value
  // that the tests look for).
  mxArray* array = mxCreateUninitNumericMatrix(m, n, mxDOUBLE_CLASS, mxCOMPLEX);
  if (array == nullptr || !setDimensions(array, dims)) return nullptr;
  *view = interleavedView(reinterpret_cast<double*>(mxGetComplexDoubles(array)));
  return array;
#endif
}

#else

// Separate complex (MATLAB -R2017b -compatibleArrayDims, Octave's default,
// our host's default): a real and an imaginary block per array. The creation
// call takes int dimensions there, so larger ones cannot be given back.
constexpr ComplexLayout kLayout = ComplexLayout::kSplit;
constexpr size_t kMaxDimension = 2147483647u;

inline ComplexView complexData(const mxArray* array) { return {mxGetPr(array), mxGetPi(array)}; }

inline mxArray* createComplexMatrix(size_t m, size_t n, const Dimensions& dims, MutableComplexView* view) {
#if defined(HAVE_OCTAVE)
  // Octave zeroes the blocks of mxCreateDoubleMatrix on the calling thread,
  // faulting in every page before the kernel threads write them; its
  // uninitialised form leaves them to the kernels, which write every element.
  mxArray* array = mxCreateUninitNumericMatrix(m, n, mxDOUBLE_CLASS, mxCOMPLEX);
#else
  // The form MATLAB has had longest (R2017b and older run this form); it zeroes.
  mxArray* array = mxCreateDoubleMatrix(static_cast<int>(m), static_cast<int>(n), mxCOMPLEX);
#endif
  if (array == nullptr || !setDimensions(array, dims)) return nullptr;
  *view = {mxGetPr(array), mxGetPi(array)};
  return array;
}

#endif

}  // namespace hostform

// The frame's adapter for a MEX file (its contract: gateway/host_adapter.h): the arguments and slots of one mexFunction call, the
// complex form of hostform. The arrays it creates are the host's
// temporaries until stored: the host frees those not stored.
class MexHost {
 public:
  using Dimensions = hostform::Dimensions;
  static constexpr ComplexLayout kLayout = hostform::kLayout;
  static constexpr size_t kMaxDimension = hostform::kMaxDimension;

  MexHost(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
      : nlhs_(nlhs), plhs_(plhs), nrhs_(nrhs), prhs_(prhs) {}

  int argumentCount() const { return nrhs_; }
  int outputCount() const { return nlhs_; }
  size_t rows(int j) const { return mxGetM(prhs_[j]); }
  size_t columns(int j) const { return mxGetN(prhs_[j]); }
  bool isComplex(int j) const { return mxIsComplex(prhs_[j]); }
  bool isDouble(int j) const { return mxIsDouble(prhs_[j]); }
  bool isSparse(int j) const { return mxIsSparse(prhs_[j]); }
  bool isNumeric(int j) const { return mxIsNumeric(prhs_[j]); }
  Dimensions dimensions(int j) const { return hostform::dimensionsOf(prhs_[j]); }
  ComplexView complexData(int j) const { return hostform::complexData(prhs_[j]); }
  double scalar(int j) const { return mxGetScalar(prhs_[j]); }
  void print(const char* text) const { mexPrintf("%s", text); }

  bool createComplexMatrix(size_t m, size_t n, const Dimensions& dims, MutableComplexView* view) {
    mxArray* array = hostform::createComplexMatrix(m, n, dims, view);
    if (array == nullptr) return false;
    created_[createdCount_++] = array;
    return true;
  }
  bool createScalar(double value) {
    mxArray* array = mxCreateDoubleScalar(value);
    if (array == nullptr) return false;
    created_[createdCount_++] = array;
    return true;
  }
  void store(int count) {
    for (int j = 0; j < count; ++j) plhs_[j] = created_[j];
  }
  // The host runs it before it unmaps the file (clear, exit).
  void registerPoolShutdown() const { mexAtExit(&shutdownWorkerPool); }
  // A MEX file has no documented way to ask for the host's interrupt
  // (Ctrl-C): the host sees it once the call has returned.
  CallStop* callStop() const { return nullptr; }

 private:
  int nlhs_;
  mxArray** plhs_;
  int nrhs_;
  const mxArray** prhs_;
  mxArray* created_[kMaxOutputs];
  int createdCount_ = 0;
};
SHRINKAGE_CHECK_HOST_ADAPTER(MexHost);

// Defines the entry point of function `name` as a MEX file's mexFunction
// running body(host) over the MEX adapter.
#define SHRINKAGE_DEFINE_ENTRY(name, body)                                                          \
  extern "C" SHRINKAGE_EXPORT void SHRINKAGE_ENTRY(name)(int nlhs, mxArray* plhs[], int nrhs,       \
                                                         const mxArray* prhs[]) {                   \
    const FloatingPointScope floatingPoint;                                                         \
    MexHost host(nlhs, plhs, nrhs, prhs);                                                           \
    body(host);                                                                                     \
  }
