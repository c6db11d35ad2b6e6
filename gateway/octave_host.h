// The Octave host adapter of the entry frame: a native Octave function (.oct, DEFUN_DLD) that reads its arguments in place and hands its outputs to Octave without a copy.
//
// Compiled by mkoctfile (no --mex) with SHRINKAGE_OCTAVE_NATIVE, and with
// the generated header shrinkage_docstring.h on the include path: it
// defines SHRINKAGE_DOCSTRING, the function's help text, made at build time
// from the help file's text (matlab/build_shrinkage.m), so that `help name`
// prints the same text for the .oct as for the .m.
//
// Inputs: args(j).complex_array_value() shares the caller's block (no
// copy), read through the const data pointer only (writing would unshare).
// Outputs: each block is allocated uninitialised with std::allocator<Complex>,
// the allocator Octave's Array deallocates with, first touched by the kernel
// threads that fill it, and adopted by Array (T *ptr, const dim_vector&),
// which neither copies nor zeroes it. The octave_values are formed only
// after the kernel has filled every element (forming one looks at the
// values: an all-real complex array becomes a real one, as a MEX file's
// output does in Octave).
#pragma once

#include <octave/oct.h>
#include <octave/pager.h>

#include <exception>
#include <memory>
#include <new>

#include "core/fpstate.h"
#include "core/shrinkage.h"
#include "core/threads.h"
#include "gateway/frame.h"
#include "shrinkage_docstring.h"

class OctaveHost {
 public:
  // Argument 1's dimensions as Octave gives them (octave_idx_type, never negative).
  struct Dimensions {
    dim_vector sizes;
    int count = 2;
    bool matrix() const { return count <= 2; }
    size_t size(int k) const { return static_cast<size_t>(sizes(k)); }
  };
  static constexpr ComplexLayout kLayout = ComplexLayout::kInterleaved;
  static constexpr size_t kMaxDimension = static_cast<size_t>(-1);

  OctaveHost(const octave_value_list& args, int nargout) : args_(args), nargout_(nargout) {}

  int argumentCount() const { return args_.length(); }
  int outputCount() const { return nargout_; }
  size_t rows(int j) const { return static_cast<size_t>(args_(j).rows()); }
  // As mxGetN: the product of every dimension after the first. Saturates
  // instead of wrapping, so that no product can pass the frame's bounds.
  size_t columns(int j) const {
    const dim_vector dims = args_(j).dims();
    size_t folded = 1;
    for (int k = 1; k < dims.ndims(); ++k) {
      const size_t size = static_cast<size_t>(dims(k));
      if (size == 0) return 0;
      folded = folded > static_cast<size_t>(-1) / size ? static_cast<size_t>(-1) : folded * size;
    }
    return folded;
  }
  bool isComplex(int j) const { return args_(j).iscomplex(); }
  bool isDouble(int j) const { return args_(j).is_double_type(); }
  bool isSparse(int j) const { return args_(j).issparse(); }
  bool isNumeric(int j) const { return args_(j).isnumeric(); }
  Dimensions dimensions(int j) const {
    Dimensions dims;
    dims.sizes = args_(j).dims();
    dims.count = dims.sizes.ndims();
    return dims;
  }
  // Only for a full complex double argument (the frame has checked it):
  // its own block, shared, kept alive by the copy held here.
  ComplexView complexData(int j) {
    inputs_[j] = args_(j).complex_array_value();
    return interleavedView(reinterpret_cast<const double*>(inputs_[j].data()));
  }
  // As Octave's mxGetScalar: a sparse array's first stored value (0 when it
  // stores none; the real part of a complex one), else the first element
  // converted to double (the real part of a complex one), without a warning.
  double scalar(int j) const {
    const octave_value& value = args_(j);
    if (value.issparse()) {
      if (value.iscomplex()) {
        const SparseComplexMatrix sparse = value.sparse_complex_matrix_value();
        return sparse.nnz() > 0 ? sparse.data(0).real() : 0.0;
      }
      const SparseMatrix sparse = value.sparse_matrix_value();
      return sparse.nnz() > 0 ? sparse.data(0) : 0.0;
    }
    return value.scalar_value(true);
  }
  // Where mexPrintf writes in Octave.
  void print(const char* text) const { octave_stdout << text; }

  bool createComplexMatrix(size_t m, size_t n, const Dimensions& dims, MutableComplexView* view) {
    const dim_vector shape = dims.matrix() ? dim_vector(static_cast<octave_idx_type>(m), static_cast<octave_idx_type>(n))
                                           : dims.sizes;
    const size_t count = m * n;
    try {
      if (count == 0) {
        matrices_[created_] = ComplexNDArray(shape);
        *view = MutableComplexView{nullptr, nullptr};
      } else {
        std::allocator<Complex> allocator;
        Complex* block = allocator.allocate(count);
        try {
          matrices_[created_] = ComplexNDArray(Array<Complex>(block, shape));
        } catch (const std::bad_alloc&) {
          allocator.deallocate(block, count);
          throw;
        }
        *view = interleavedView(reinterpret_cast<double*>(block));
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    isMatrix_[created_++] = true;
    return true;
  }
  bool createScalar(double value) {
    scalars_[created_] = value;
    isMatrix_[created_++] = false;
    return true;
  }
  void store(int count) { stored_ = count; }
  // Nothing to register: the pool is shut down when Octave closes the file
  // (below).
  void registerPoolShutdown() const {}

  // Octave's interrupt check (Ctrl-C), asked by the kernel on Octave's
  // thread between segments. What Octave throws there (its interrupt
  // exception) is kept, not let through the kernel, and thrown again by
  // rethrowInterrupt once the call has stopped and left the floating-point
  // scope, so that Octave handles it as its own interrupt: no output is
  // assigned, and the outputs created are freed with this object.
  CallStop* callStop() { return &stop_; }
  void rethrowInterrupt() const {
    if (interrupt_) std::rethrow_exception(interrupt_);
  }

  // The values of the stored outputs, for the DEFUN_DLD to return (none
  // after a failed call: every output left unassigned). Called inside the
  // call's floating-point scope: forming a value tests whether every
  // imaginary part is zero (an all-real array becomes a real one), and under
  // the caller's DAZ that test would read subnormal imaginary parts as zero
  // and return a complex output as real; the test's subnormal operands also
  // raise the denormal flag, which the scope's end then drops.
  octave_value_list results() const {
    octave_value_list list(stored_);
    for (int j = 0; j < stored_; ++j) {
      list(j) = isMatrix_[j] ? octave_value(matrices_[j]) : octave_value(scalars_[j]);
    }
    return list;
  }

 private:
  const octave_value_list& args_;
  int nargout_;
  ComplexNDArray inputs_[kMaxMatrixArguments];
  ComplexNDArray matrices_[kMaxOutputs];
  double scalars_[kMaxOutputs];
  bool isMatrix_[kMaxOutputs];
  int created_ = 0;
  int stored_ = 0;
  std::exception_ptr interrupt_;
  CallStop stop_ = {&OctaveHost::interruptRequested, this, 0};

  static bool interruptRequested(void* context) {
    OctaveHost& self = *static_cast<OctaveHost*>(context);
    try {
      octave_quit();
    } catch (...) {
      self.interrupt_ = std::current_exception();
      return true;
    }
    return false;
  }
};
SHRINKAGE_CHECK_HOST_ADAPTER(OctaveHost);

namespace {

// Octave closes a .oct file (dlclose) when its function is cleared (`clear
// name`, `clear -f`, `clear all`, and `pkg unload` through the package's
// PKG_DEL, since rmpath alone leaves the file loaded) and at exit; the
// file's static objects are destroyed then, before its code is unmapped.
// This one joins the worker pool's threads there (in a forked child, which
// has none of them, it only forgets them).
struct WorkerPoolAtUnload {
  ~WorkerPoolAtUnload() { shutdownWorkerPool(); }
};
const WorkerPoolAtUnload workerPoolAtUnload;

// A SHRINKAGE_NUM_THREADS that is set but not a count (" 4", "4x", "0") is
// ignored by the core, which then uses every CPU; Octave users expect a
// warning for a setting that does nothing. Once per function and session
// (warning id shrinkage:threadSetting), before the call computes, so that
// warning('error', ...) refuses the call cleanly. The MEX files stay silent:
// a warning would add a host import that the pre-built files do not have.
void warnOfIgnoredThreadSetting() {
  static bool warned = false;
  char value[32];
  if (warned || !readEnvironment("SHRINKAGE_NUM_THREADS", value, sizeof value)) return;
  if (value[0] == '\0' || parseThreadCount(value) > 0) return;
  warned = true;
  warning_with_id("shrinkage:threadSetting",
                  "SHRINKAGE_NUM_THREADS is \"%s\", not a count of threads (digits only): ignored, every CPU is used",
                  value);
}

}  // namespace

// Defines the native Octave function `name` running body(host) over the
// Octave adapter, and forming its results, in the call's floating-point
// scope (the scope ends after the returned list is made); an interrupt the
// call stopped for is rethrown after the scope, as Octave's own. Octave looks up
// the installer G<name> that DEFUN_DLD defines; Debian's Octave defines
// OCTAVE_EXPORT empty, so under -fvisibility=hidden the installer is given
// default visibility here.
#define SHRINKAGE_DEFINE_ENTRY(name, body)              \
  _Pragma("GCC visibility push(default)")               \
  DEFUN_DLD(name, args, nargout, SHRINKAGE_DOCSTRING) { \
    warnOfIgnoredThreadSetting();                       \
    OctaveHost host(args, nargout);                     \
    octave_value_list results;                          \
    {                                                   \
      const FloatingPointScope floatingPoint;           \
      body(host);                                       \
      results = host.results();                         \
    }                                                   \
    host.rethrowInterrupt();                            \
    return results;                                     \
  }                                                     \
  _Pragma("GCC visibility pop")
