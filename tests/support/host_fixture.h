// Test helpers over our host layer: owned host arrays, building arguments, reading outputs, and loading and calling built MEX files.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/testhost.h"

#if !defined(_WIN32)
#include <dlfcn.h>

#include "tests/support/elf_imports.h"
#endif

namespace hosttest {

inline uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Owns one host array; destroys it with the host.
struct ArrayDeleter {
  void operator()(mxArray* array) const { hostDestroyArray(array); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

// A full complex double m-by-n from column-major values.
inline Array complexMatrix(size_t m, size_t n, const std::vector<std::complex<double>>& values) {
  std::vector<double> re(m * n), im(m * n);
  for (size_t e = 0; e < m * n && e < values.size(); ++e) {
    re[e] = values[e].real();
    im[e] = values[e].imag();
  }
  return Array(hostCreateComplexMatrix(m, n, re.data(), im.data()));
}

// A full complex double m-by-n from separate real and imaginary parts (m*n each).
inline Array complexMatrix(size_t m, size_t n, const std::vector<double>& re, const std::vector<double>& im) {
  if (re.size() < m * n || im.size() < m * n) return Array();
  return Array(hostCreateComplexMatrix(m, n, re.data(), im.data()));
}

// A full complex double array of dimensions `dims` from column-major values
// (missing values are zero).
inline Array complexArray(const std::vector<size_t>& dims, const std::vector<std::complex<double>>& values) {
  size_t count = 1;
  for (size_t d : dims) count *= d;
  std::vector<double> re(count), im(count);
  for (size_t e = 0; e < count && e < values.size(); ++e) {
    re[e] = values[e].real();
    im[e] = values[e].imag();
  }
  return Array(hostCreateComplexArray(dims.size(), dims.data(), re.data(), im.data()));
}

// The dimensions of an array as the host stores them (64-bit sizes).
inline std::vector<size_t> dimensionsOf(const mxArray* array) {
  const size_t* sizes = mxGetDimensions_800(array);
  return std::vector<size_t>(sizes, sizes + mxGetNumberOfDimensions_800(array));
}

// A real 1-by-1 double.
inline Array realScalar(double value) {
  Array array(hostCreateArray(hostDouble, 0, 0, 1, 1));
  if (array) std::memcpy(hostRealData(array.get()), &value, sizeof value);
  return array;
}

// A full array of any class and complexity, zero.
inline Array makeArray(HostClass cls, bool isComplex, size_t m, size_t n, bool isSparse = false) {
  return Array(hostCreateArray(cls, isComplex ? 1 : 0, isSparse ? 1 : 0, m, n));
}

// The values of a double array as vectors (im empty for a real array; both
// empty for other classes, whose blocks hold fewer than M*N doubles).
struct Values {
  size_t m = 0, n = 0;
  bool isComplex = false;
  std::vector<double> re, im;
};

inline Values readValues(const mxArray* array) {
  Values v;
  v.m = mxGetM(array);
  v.n = mxGetN(array);
  v.isComplex = mxIsComplex(array);
  if (!mxIsDouble(array) || mxIsSparse(array)) return v;
  const size_t count = v.m * v.n;
  const double* re = mxGetPr(array);
  const double* im = mxGetPi(array);
  if (re != nullptr) v.re.assign(re, re + count);
  if (im != nullptr) v.im.assign(im, im + count);
  return v;
}

// What one call left: its outputs (owned, destroyed with this object) and the
// text it printed.
class CallOutcome {
 public:
  CallOutcome() { std::memset(&result_, 0, sizeof result_); }
  ~CallOutcome() { hostReleaseResult(&result_); }
  CallOutcome(CallOutcome&& other) noexcept : status_(other.status_), result_(other.result_), text_(std::move(other.text_)) {
    std::memset(&other.result_, 0, sizeof other.result_);
  }
  CallOutcome& operator=(CallOutcome&& other) noexcept {
    if (this != &other) {
      hostReleaseResult(&result_);
      status_ = other.status_;
      result_ = other.result_;
      text_ = std::move(other.text_);
      std::memset(&other.result_, 0, sizeof other.result_);
    }
    return *this;
  }
  CallOutcome(const CallOutcome&) = delete;
  CallOutcome& operator=(const CallOutcome&) = delete;

  int status() const { return status_; }  // hostCall's return value
  const HostCallResult& result() const { return result_; }
  const std::string& printed() const { return text_; }
  // Output i (0-based), or null.
  const mxArray* output(int i) const { return i >= 0 && i < HOST_MAX_SLOTS ? result_.outputs[i] : nullptr; }
  Values values(int i) const { return output(i) != nullptr ? readValues(output(i)) : Values(); }

  // Runs f as a host does, capturing only what this call printed.
  static CallOutcome run(HostMexFunction f, int nlhs, const std::vector<const mxArray*>& args) {
    CallOutcome outcome;
    hostClearPrintedText();
    std::vector<const mxArray*> list(args);
    outcome.status_ = hostCall(f, nlhs, static_cast<int>(list.size()), list.empty() ? nullptr : list.data(),
                               &outcome.result_);
    outcome.text_.assign(hostPrintedText(), hostPrintedLength());
    hostClearPrintedText();
    return outcome;
  }

 private:
  int status_ = -1;
  HostCallResult result_;
  std::string text_;
};

inline CallOutcome callFunction(HostMexFunction f, int nlhs, const std::vector<const mxArray*>& args) {
  return CallOutcome::run(f, nlhs, args);
}

#if !defined(SHRINKAGE_MEX_SUFFIX)
#define SHRINKAGE_MEX_SUFFIX ".mexa64"
#endif

// The path of a built MEX file, e.g. mexPath("shrink").
inline std::string mexPath(const std::string& name) {
#if defined(SHRINKAGE_MEX_DIR)
  return std::string(SHRINKAGE_MEX_DIR) + "/" + name + SHRINKAGE_MEX_SUFFIX;
#else
  return name + SHRINKAGE_MEX_SUFFIX;
#endif
}

#if defined(SHRINKAGE_MEX_INTERLEAVED_DIR)
// The path of a built MEX file of the interleaved-complex form.
inline std::string interleavedMexPath(const std::string& name) {
  return std::string(SHRINKAGE_MEX_INTERLEAVED_DIR) + "/" + name + SHRINKAGE_MEX_SUFFIX;
}
#endif

#if !defined(_WIN32)
// A built MEX file loaded as a host loads it, with its mexFunction. The host
// libraries it imports resolve to the ones this program links, so arrays,
// counts and printed text are shared. A file whose API declaration does not
// match its imports (tests/support/api_form.h) is refused: ok() is false and
// error() says why.
class MexModule {
 public:
  explicit MexModule(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* message = dlerror();
      error_ = message != nullptr ? message : "dlopen failed";
      return;
    }
    error_ = elfimports::apiRefusal(handle_, path);
    if (!error_.empty()) return;
    void* symbol = dlsym(handle_, "mexFunction");
    if (symbol == nullptr) {
      const char* message = dlerror();
      error_ = message != nullptr ? message : "no mexFunction";
      return;
    }
    static_assert(sizeof(symbol) == sizeof(entry_), "function and object pointers differ in size");
    std::memcpy(&entry_, &symbol, sizeof entry_);
  }
  ~MexModule() {
    if (handle_ == nullptr) return;
    clear();
    dlclose(handle_);
  }

  // What a host does when it clears the file: runs the functions the file
  // registered with mexAtExit (they lie in its mapping), once each.
  void clear() const {
    if (handle_ == nullptr || entry_ == nullptr) return;
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(entry_), &self) == 0) return;
    for (size_t i = hostExitFunctionCount(); i-- > 0;) {
      HostExitFunction f = hostExitFunctionAt(i);
      Dl_info where;
      if (f != nullptr && dladdr(reinterpret_cast<void*>(f), &where) != 0 && where.dli_fbase == self.dli_fbase) {
        hostRunExitFunction(f);
      }
    }
  }
  MexModule(const MexModule&) = delete;
  MexModule& operator=(const MexModule&) = delete;

  bool ok() const { return entry_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  HostMexFunction entry() const { return entry_; }

  CallOutcome call(int nlhs, const std::vector<const mxArray*>& args) const {
    return CallOutcome::run(entry_, nlhs, args);
  }

 private:
  std::string path_;
  void* handle_ = nullptr;
  HostMexFunction entry_ = nullptr;
  std::string error_;
};
#endif

}  // namespace hosttest
