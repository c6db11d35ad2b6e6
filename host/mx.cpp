// Our libmx: host arrays with exact-size (optionally guard-paged) data blocks in either complex storage, the live-array registry, failure injection and hostCall.
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "host/block.h"
#include "host/testhost.h"

struct mxArray_tag {
  HostClass cls;
  bool complex;
  bool sparse;
  size_t m;             // dims[0]
  size_t n;             // the product of dims[1..]
  std::vector<size_t> dims;  // at least two, no trailing 1 beyond the second
  std::vector<int> dims32;   // the same sizes' low 32 bits, for the _700 forms
  bool interleaved;     // complex double, full: `re` holds the (re, im) pairs, `im` is empty
  hostblock::Block re;
  hostblock::Block im;
};

namespace {

// ASan keeps its own redzones around heap blocks; it sees overruns only in
// blocks of exactly the requested size from malloc, not in our mappings.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// The arrays created during one hostCall and not (yet) destroyed, and where
// a failing creation jumps to in hostFailureJumps mode.
struct CallFrame {
  std::vector<mxArray*> temporaries;
  CallFrame* outer;
  std::jmp_buf escape;
};

// Thrown by a failing creation in hostFailureThrows mode; only hostCall catches it.
struct LeaveCall {};

struct HostState {
  std::unordered_set<const mxArray*> live;
  CallFrame* call = nullptr;
  long creationsBeforeFailure = -1;
  HostFailureMode failureMode = hostFailureReturns;
  bool guardPages = hostblock::guardPagesAvailable() && !kSanitizedBuild;
  bool poisonUninitialised = true;
  bool creatingUninitialised = false;  // set around the creation in mxCreateUninitNumericMatrix_800
  bool interleavedInputs = false;
  size_t conversions = 0;
};

// Never destroyed: arrays may still be released by other libraries' static
// destructors at exit, after ours would have run.
HostState& state() {
  static HostState* s = new HostState;
  return *s;
}

[[noreturn]] void misuse(const char* function, const void* pointer) {
  std::fprintf(stderr, "host: %s was given %p, which is not a live array\n", function, pointer);
  std::fflush(stderr);
  std::abort();
}

const mxArray* checked(const mxArray* array, const char* function) {
  if (array == nullptr || state().live.count(array) == 0) misuse(function, array);
  return array;
}

size_t elementSize(HostClass cls) {
  switch (cls) {
    case hostDouble:
    case hostInt64:
    case hostUint64:
      return 8;
    case hostSingle:
    case hostInt32:
    case hostUint32:
      return 4;
    case hostInt16:
    case hostUint16:
    case hostChar:
      return 2;
    case hostInt8:
    case hostUint8:
    case hostLogical:
      return 1;
  }
  return 0;
}

size_t elementCount(const mxArray* array) { return array->m * array->n; }

void releaseBlocks(mxArray* array) {
  hostblock::release(array->re);
  hostblock::release(array->im);
}

void forgetTemporary(mxArray* array) {
  for (CallFrame* frame = state().call; frame != nullptr; frame = frame->outer) {
    std::vector<mxArray*>& list = frame->temporaries;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == array) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }
}

// Gives an array the dimensions `sizes` (count of them), as every host
// stores them: at least two, trailing sizes 1 beyond the second dropped. The
// caller has checked that they hold the array's element count. False when
// the lists cannot be allocated (the array is then unchanged).
bool assignDimensions(mxArray* array, const size_t* sizes, size_t count) {
  size_t kept = count < 2 ? 2 : count;
  while (kept > 2 && sizes[kept - 1] == 1) --kept;
  try {
    std::vector<size_t> dims(kept, 1);
    std::vector<int> dims32(kept, 1);
    for (size_t k = 0; k < kept && k < count; ++k) {
      dims[k] = sizes[k];
      dims32[k] = static_cast<int>(sizes[k]);
    }
    array->dims.swap(dims);
    array->dims32.swap(dims32);
  } catch (const std::bad_alloc&) {
    return false;
  }
  array->m = array->dims[0];
  size_t n = 1;
  for (size_t k = 1; k < kept; ++k) n *= array->dims[k];
  array->n = n;
  return true;
}

// The rows and the product of the other sizes of a dimension list (padded to
// two), when that product fits; false when it does not.
bool foldDimensions(const size_t* sizes, size_t count, size_t* m, size_t* n) {
  *m = count > 0 ? sizes[0] : 1;
  size_t product = 1;
  bool zero = false;
  for (size_t k = 1; k < count; ++k) zero = zero || sizes[k] == 0;
  for (size_t k = 1; k < count && !zero; ++k) {
    if (product > SIZE_MAX / sizes[k]) return false;
    product *= sizes[k];
  }
  *n = zero ? 0 : product;
  return true;
}

// Only full complex doubles have a choice of storage.
bool interleavedStorable(HostClass cls, bool isComplex, bool isSparse) {
  return cls == hostDouble && isComplex && !isSparse;
}

mxArray* createArray(HostClass cls, bool isComplex, bool isSparse, size_t m, size_t n, bool interleaved) {
  const size_t size = elementSize(cls);
  if (size == 0) return nullptr;
  if (isComplex && (cls == hostLogical || cls == hostChar)) return nullptr;
  // m * n and count * size are formed only when they fit: m <= SIZE_MAX / n
  // is m * n <= SIZE_MAX for n > 0, and likewise for the bytes. Unchecked,
  // 2^63 + 1 rows by 2 columns wrap to 2 elements and 2^61 doubles to 0
  // bytes: an array of a huge shape over a tiny block. Test that fails
  // without either check: HostTest.CreationRefusesShapesWhoseSizeWraps.
  if (n != 0 && m > SIZE_MAX / n) return nullptr;
  const size_t count = m * n;
  interleaved = interleaved && interleavedStorable(cls, isComplex, isSparse);
  if (count > SIZE_MAX / size / (interleaved ? 2 : 1)) return nullptr;
  const size_t bytes = count * size;

  mxArray* array = new (std::nothrow) mxArray_tag;
  if (array == nullptr) return nullptr;
  array->cls = cls;
  array->complex = isComplex;
  array->sparse = isSparse;
  array->m = m;
  array->n = n;
  array->interleaved = interleaved;
  array->re = hostblock::Block{nullptr, nullptr, 0};
  array->im = hostblock::Block{nullptr, nullptr, 0};
  const size_t shape[2] = {m, n};
  if (!assignDimensions(array, shape, 2)) {
    delete array;
    return nullptr;
  }
  // Sparse arrays store no element, so they have no data to point at.
  if (!isSparse && bytes != 0) {
    const bool guarded = state().guardPages;
    const bool separateImaginary = isComplex && !interleaved;
    const bool zeroed = !state().creatingUninitialised;
    array->re = hostblock::allocate(interleaved ? 2 * bytes : bytes, guarded, zeroed);
    if (separateImaginary) array->im = hostblock::allocate(bytes, guarded, zeroed);
    if (array->re.data == nullptr || (separateImaginary && array->im.data == nullptr)) {
      releaseBlocks(array);
      delete array;
      return nullptr;
    }
  }

  HostState& s = state();
  try {
    s.live.insert(array);
    if (s.call != nullptr) s.call->temporaries.push_back(array);
  } catch (const std::bad_alloc&) {
    s.live.erase(array);
    releaseBlocks(array);
    delete array;
    return nullptr;
  }
  return array;
}

// An injected failure: returns to the caller (the function), or leaves the
// function as the failure mode says.
void failInjected() {
  HostState& s = state();
  if (s.call == nullptr) return;
  if (s.failureMode == hostFailureThrows) throw LeaveCall{};
  if (s.failureMode == hostFailureJumps) std::longjmp(s.call->escape, 1);
}

// The creations a MEX file can make are the ones failure injection governs.
mxArray* createForMex(HostClass cls, bool isComplex, size_t m, size_t n, bool interleaved) {
  HostState& s = state();
  if (s.creationsBeforeFailure == 0) {
    failInjected();
    return nullptr;
  }
  mxArray* array = createArray(cls, isComplex, false, m, n, interleaved);
  if (array != nullptr && s.creationsBeforeFailure > 0) --s.creationsBeforeFailure;
  return array;
}

[[noreturn]] void conversionFailed(const char* function) {
  std::fprintf(stderr, "host: %s: no memory to convert a complex array's storage\n", function);
  std::fflush(stderr);
  std::abort();
}

// Brings a complex double array into the wanted storage: new blocks, the
// elements copied, the old blocks released. Anything else stays as it is.
void convertStorage(const mxArray* constArray, bool interleaved, const char* function) {
  mxArray* array = const_cast<mxArray*>(constArray);  // every array is ours, created writable
  if (array->interleaved == interleaved || !interleavedStorable(array->cls, array->complex, array->sparse)) return;
  ++state().conversions;
  array->interleaved = interleaved;
  const size_t count = elementCount(array);
  if (count == 0) return;
  const bool guarded = state().guardPages;
  const size_t bytes = count * sizeof(double);
  if (interleaved) {
    hostblock::Block pairs = hostblock::allocate(2 * bytes, guarded);
    if (pairs.data == nullptr) conversionFailed(function);
    double* to = static_cast<double*>(pairs.data);
    const double* re = static_cast<const double*>(array->re.data);
    const double* im = static_cast<const double*>(array->im.data);
    for (size_t e = 0; e < count; ++e) {
      to[2 * e] = re[e];
      to[2 * e + 1] = im[e];
    }
    releaseBlocks(array);
    array->re = pairs;
    array->im = hostblock::Block{nullptr, nullptr, 0};
  } else {
    hostblock::Block re = hostblock::allocate(bytes, guarded), im = hostblock::allocate(bytes, guarded);
    if (re.data == nullptr || im.data == nullptr) conversionFailed(function);
    const double* from = static_cast<const double*>(array->re.data);
    double* toRe = static_cast<double*>(re.data);
    double* toIm = static_cast<double*>(im.data);
    for (size_t e = 0; e < count; ++e) {
      toRe[e] = from[2 * e];
      toIm[e] = from[2 * e + 1];
    }
    releaseBlocks(array);
    array->re = re;
    array->im = im;
  }
}

[[noreturn]] void misuseDimensions(const char* function, const char* what) {
  std::fprintf(stderr, "host: %s was given %s\n", function, what);
  std::fflush(stderr);
  std::abort();
}

// What setDimensions gives for an injected failure: the caller leaves the
// function (failInjected) once its own locals are gone, so that a jump
// skips no destructor of ours.
constexpr int kInjectedFailure = 2;

int settled(int status) {
  if (status != kInjectedFailure) return status;
  failInjected();
  return 1;
}

// mxSetDimensions: the element count checked, then failure injection as for
// a creation (a host allocates the new list), then the list stored.
int setDimensions(mxArray* array, const size_t* sizes, size_t count, const char* function) {
  // A host moves no data here; our blocks have their exact size, so the
  // element count must stay.
  size_t m = 0, n = 0;
  if (!foldDimensions(sizes, count, &m, &n) || (n != 0 && m > SIZE_MAX / n) || m * n != elementCount(array)) {
    misuseDimensions(function, "sizes whose product is not the array's element count");
  }
  HostState& s = state();
  if (s.creationsBeforeFailure == 0) return kInjectedFailure;
  if (!assignDimensions(array, sizes, count)) return 1;
  if (s.creationsBeforeFailure > 0) --s.creationsBeforeFailure;
  return 0;
}

template <typename T>
double firstAs(const void* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return static_cast<double>(value);
}

// The name of the kernel path last reported; kernels may report from any thread.
std::atomic<const char*> lastKernelPath{nullptr};

// Distinct addresses that no array can have, written into the watched slots.
unsigned char canaryBytes[1 + HOST_GUARD_SLOTS];

mxArray* canary(int index) { return reinterpret_cast<mxArray*>(&canaryBytes[index]); }

// Restores the enclosing call even if the function throws.
struct CallScope {
  CallFrame* frame;
  explicit CallScope(CallFrame* f) : frame(f) {
    frame->outer = state().call;
    state().call = frame;
  }
  ~CallScope() { state().call = frame->outer; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// Runs f; false when a failing creation jumped out of it. Nothing here has
// a destructor, so the jump skips only f's own frames.
bool callJumpable(CallFrame* frame, HostMexFunction f, int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs) {
  if (setjmp(frame->escape) != 0) return false;
  f(nlhs, plhs, nrhs, prhs);
  return true;
}

bool contains(const std::vector<mxArray*>& list, const mxArray* array) {
  for (const mxArray* item : list) {
    if (item == array) return true;
  }
  return false;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* array) { return checked(array, "mxGetM")->m; }

size_t mxGetN(const mxArray* array) { return checked(array, "mxGetN")->n; }

int mxGetNumberOfDimensions_700(const mxArray* array) {
  return static_cast<int>(checked(array, "mxGetNumberOfDimensions_700")->dims.size());
}

const int* mxGetDimensions_700(const mxArray* array) { return checked(array, "mxGetDimensions_700")->dims32.data(); }

size_t mxGetNumberOfDimensions_800(const mxArray* array) {
  return checked(array, "mxGetNumberOfDimensions_800")->dims.size();
}

const size_t* mxGetDimensions_800(const mxArray* array) { return checked(array, "mxGetDimensions_800")->dims.data(); }

int mxSetDimensions_700(mxArray* array, const int* sizes, int count) {
  checked(array, "mxSetDimensions_700");
  if (count < 0 || (count > 0 && sizes == nullptr)) misuseDimensions("mxSetDimensions_700", "no size list");
  for (int k = 0; k < count; ++k) {
    if (sizes[k] < 0) misuseDimensions("mxSetDimensions_700", "a negative size");
  }
  int status = 1;
  try {
    const std::vector<size_t> wide(sizes, sizes + count);
    status = setDimensions(array, wide.data(), wide.size(), "mxSetDimensions_700");
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return settled(status);
}

int mxSetDimensions_800(mxArray* array, const size_t* sizes, size_t count) {
  checked(array, "mxSetDimensions_800");
  if (count > 0 && sizes == nullptr) misuseDimensions("mxSetDimensions_800", "no size list");
  return settled(setDimensions(array, sizes, count, "mxSetDimensions_800"));
}

bool mxIsComplex(const mxArray* array) { return checked(array, "mxIsComplex")->complex; }

bool mxIsDouble(const mxArray* array) { return checked(array, "mxIsDouble")->cls == hostDouble; }

bool mxIsSparse(const mxArray* array) { return checked(array, "mxIsSparse")->sparse; }

bool mxIsNumeric(const mxArray* array) {
  const HostClass cls = checked(array, "mxIsNumeric")->cls;
  return cls != hostLogical && cls != hostChar;
}

double* mxGetPr(const mxArray* array) {
  convertStorage(checked(array, "mxGetPr"), false, "mxGetPr");
  return static_cast<double*>(array->re.data);
}

double* mxGetPi(const mxArray* array) {
  convertStorage(checked(array, "mxGetPi"), false, "mxGetPi");
  return static_cast<double*>(array->im.data);
}

mxComplexDouble* mxGetComplexDoubles(const mxArray* array) {
  checked(array, "mxGetComplexDoubles");
  if (!interleavedStorable(array->cls, array->complex, array->sparse)) return nullptr;
  convertStorage(array, true, "mxGetComplexDoubles");
  return static_cast<mxComplexDouble*>(array->re.data);
}

double mxGetScalar(const mxArray* array) {
  checked(array, "mxGetScalar");
  const void* data = array->re.data;
  if (data == nullptr || elementCount(array) == 0) return 0.0;
  switch (array->cls) {
    case hostDouble:
      return firstAs<double>(data);
    case hostSingle:
      return firstAs<float>(data);
    case hostInt8:
      return firstAs<int8_t>(data);
    case hostUint8:
      return firstAs<uint8_t>(data);
    case hostInt16:
      return firstAs<int16_t>(data);
    case hostUint16:
      return firstAs<uint16_t>(data);
    case hostInt32:
      return firstAs<int32_t>(data);
    case hostUint32:
      return firstAs<uint32_t>(data);
    case hostInt64:
      return firstAs<int64_t>(data);
    case hostUint64:
      return firstAs<uint64_t>(data);
    case hostLogical:
      return firstAs<uint8_t>(data) != 0 ? 1.0 : 0.0;
    case hostChar:
      return firstAs<uint16_t>(data);
  }
  return 0.0;
}

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity) {
  if (m < 0 || n < 0) return nullptr;
  return createForMex(hostDouble, complexity != mxREAL, static_cast<size_t>(m), static_cast<size_t>(n), false);
}

mxArray* mxCreateDoubleMatrix_800(size_t m, size_t n, mxComplexity complexity) {
  return createForMex(hostDouble, complexity != mxREAL, m, n, true);
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* array = createForMex(hostDouble, false, 1, 1, false);
  if (array != nullptr) std::memcpy(array->re.data, &value, sizeof value);
  return array;
}

size_t mxGetM_800(const mxArray* array) { return checked(array, "mxGetM_800")->m; }

size_t mxGetN_800(const mxArray* array) { return checked(array, "mxGetN_800")->n; }

size_t mxGetNumberOfElements_800(const mxArray* array) {
  return elementCount(checked(array, "mxGetNumberOfElements_800"));
}

bool mxIsComplex_800(const mxArray* array) { return checked(array, "mxIsComplex_800")->complex; }

bool mxIsDouble_800(const mxArray* array) { return checked(array, "mxIsDouble_800")->cls == hostDouble; }

bool mxIsSparse_800(const mxArray* array) { return checked(array, "mxIsSparse_800")->sparse; }

bool mxIsNumeric_800(const mxArray* array) {
  checked(array, "mxIsNumeric_800");
  return mxIsNumeric(array);
}

double mxGetScalar_800(const mxArray* array) {
  checked(array, "mxGetScalar_800");
  return mxGetScalar(array);
}

mxComplexDouble* mxGetComplexDoubles_800(const mxArray* array) {
  checked(array, "mxGetComplexDoubles_800");
  return mxGetComplexDoubles(array);
}

double* mxGetDoubles_800(const mxArray* array) {
  checked(array, "mxGetDoubles_800");
  if (array->cls != hostDouble || array->complex || array->sparse) return nullptr;
  return static_cast<double*>(array->re.data);
}

double* mxGetPr_800(const mxArray* array) {
  checked(array, "mxGetPr_800");
  return mxGetDoubles_800(array);
}

mxArray* mxCreateDoubleScalar_800(double value) { return mxCreateDoubleScalar(value); }

mxArray* mxCreateNumericMatrix_800(size_t m, size_t n, mxClassID cls, mxComplexity complexity) {
  if (cls != mxDOUBLE_CLASS) return nullptr;
  return createForMex(hostDouble, complexity != mxREAL, m, n, true);
}

mxArray* mxCreateUninitNumericMatrix_800(size_t m, size_t n, mxClassID cls, mxComplexity complexity) {
  HostState& s = state();
  if (!s.poisonUninitialised) {
    s.creatingUninitialised = true;
    mxArray* array = mxCreateNumericMatrix_800(m, n, cls, complexity);
    s.creatingUninitialised = false;
    return array;
  }
  mxArray* array = mxCreateNumericMatrix_800(m, n, cls, complexity);
  if (array == nullptr) return nullptr;
  // Our blocks come zeroed; the poison stands for whatever a host's
  // uninitialised block holds, and is one value that a test can look for.
  const uint64_t poison = HOST_POISON_BITS;
  const size_t doubles = elementCount(array) * (array->interleaved ? 2 : 1);
  unsigned char* data = static_cast<unsigned char*>(array->re.data);
  for (size_t e = 0; e < doubles; ++e) std::memcpy(data + e * sizeof(double), &poison, sizeof poison);
  return array;
}

void mxDestroyArray(mxArray* array) { hostDestroyArray(array); }

void mxDestroyArray_800(mxArray* array) { hostDestroyArray(array); }

void* mxMalloc(size_t bytes) { return bytes == 0 ? nullptr : std::malloc(bytes); }

void* mxCalloc(size_t count, size_t size) { return count == 0 || size == 0 ? nullptr : std::calloc(count, size); }

void mxFree(void* pointer) { std::free(pointer); }

void* mxMalloc_800(size_t bytes) { return mxMalloc(bytes); }

void* mxCalloc_800(size_t count, size_t size) { return mxCalloc(count, size); }

void mxFree_800(void* pointer) { mxFree(pointer); }

mxArray* hostCreateArray(HostClass cls, int isComplex, int isSparse, size_t m, size_t n) {
  return createArray(cls, isComplex != 0, isSparse != 0, m, n, state().interleavedInputs);
}

mxArray* hostCreateComplexMatrix(size_t m, size_t n, const double* re, const double* im) {
  mxArray* array = createArray(hostDouble, true, false, m, n, state().interleavedInputs);
  if (array == nullptr) return nullptr;
  const size_t count = elementCount(array);
  double* data = static_cast<double*>(array->re.data);
  if (array->interleaved) {
    for (size_t e = 0; e < count; ++e) {
      if (re != nullptr) data[2 * e] = re[e];
      if (im != nullptr) data[2 * e + 1] = im[e];
    }
    return array;
  }
  const size_t bytes = count * sizeof(double);
  if (bytes != 0 && re != nullptr) std::memcpy(data, re, bytes);
  if (bytes != 0 && im != nullptr) std::memcpy(array->im.data, im, bytes);
  return array;
}

mxArray* hostCreateComplexArray(size_t count, const size_t* sizes, const double* re, const double* im) {
  size_t m = 0, n = 0;
  if ((count > 0 && sizes == nullptr) || !foldDimensions(sizes, count, &m, &n)) return nullptr;
  mxArray* array = hostCreateComplexMatrix(m, n, re, im);
  if (array != nullptr && !assignDimensions(array, sizes, count)) {
    hostDestroyArray(array);
    return nullptr;
  }
  return array;
}

void hostSetComplexStorage(HostComplexStorage storage) { state().interleavedInputs = storage == hostInterleavedStorage; }

HostComplexStorage hostComplexStorageOf(const mxArray* array) {
  return checked(array, "hostComplexStorageOf")->interleaved ? hostInterleavedStorage : hostSplitStorage;
}

size_t hostStorageConversions(void) { return state().conversions; }

void* hostRealData(const mxArray* array) {
  convertStorage(checked(array, "hostRealData"), false, "hostRealData");
  return array->re.data;
}

void* hostImagData(const mxArray* array) {
  convertStorage(checked(array, "hostImagData"), false, "hostImagData");
  return array->im.data;
}

HostClass hostClassOf(const mxArray* array) { return checked(array, "hostClassOf")->cls; }

size_t hostElementSize(HostClass cls) { return elementSize(cls); }

void hostDestroyArray(mxArray* array) {
  if (array == nullptr) return;
  checked(array, "hostDestroyArray");
  state().live.erase(array);
  forgetTemporary(array);
  releaseBlocks(array);
  delete array;
}

size_t hostLiveArrays(void) { return state().live.size(); }

void hostSetGuardPages(int enabled) { state().guardPages = enabled != 0 && hostblock::guardPagesAvailable(); }

int hostGuardPagesEnabled(void) { return state().guardPages ? 1 : 0; }

void hostSetUninitialisedPoison(int enabled) { state().poisonUninitialised = enabled != 0; }

void hostFailArrayCreationAfter(long successes) { state().creationsBeforeFailure = successes < 0 ? -1 : successes; }

void hostLeaveOnFailedCreation(HostFailureMode mode) { state().failureMode = mode; }

void hostNoteKernelPath(const char* name) { lastKernelPath.store(name); }

const char* hostLastKernelPath(void) {
  const char* name = lastKernelPath.load();
  return name != nullptr ? name : "";
}

void hostClearKernelPath(void) { lastKernelPath.store(nullptr); }

int hostCall(HostMexFunction f, int nlhs, int nrhs, const mxArray* prhs[], HostCallResult* result) {
  if (f == nullptr || result == nullptr || nlhs < 0 || nlhs > HOST_MAX_NLHS) return -1;
  std::memset(result, 0, sizeof *result);
  const int slots = nlhs < 1 ? 1 : nlhs;
  result->slots = slots;

  // [one watched slot][the call's slots][HOST_GUARD_SLOTS watched slots]
  mxArray* buffer[1 + HOST_MAX_SLOTS];
  buffer[0] = canary(0);
  for (int i = 0; i < slots; ++i) buffer[1 + i] = nullptr;
  for (int g = 0; g < HOST_GUARD_SLOTS; ++g) buffer[1 + slots + g] = canary(1 + g);

  CallFrame frame;
  {
    CallScope scope(&frame);
    try {
      result->abandoned = callJumpable(&frame, f, nlhs, buffer + 1, nrhs, prhs) ? 0 : 1;
    } catch (const LeaveCall&) {
      result->abandoned = 1;
    }
  }

  bool overrun = buffer[0] != canary(0);
  for (int g = 0; g < HOST_GUARD_SLOTS; ++g) overrun = overrun || buffer[1 + slots + g] != canary(1 + g);
  result->slotOverrun = overrun ? 1 : 0;

  // Only arrays this call made can pass to the caller, each once; whatever
  // sits in the watched slots is not trusted and is freed as a temporary.
  std::vector<mxArray*> kept;
  for (int i = 0; i < slots; ++i) {
    mxArray* value = buffer[1 + i];
    if (value == nullptr) continue;
    ++result->assigned;
    if (!contains(frame.temporaries, value)) {
      ++result->foreignOutputs;
    } else if (contains(kept, value)) {
      ++result->duplicateOutputs;
    } else {
      kept.push_back(value);
      result->outputs[i] = value;
    }
  }
  for (mxArray* array : frame.temporaries) {
    if (contains(kept, array)) continue;
    HostState& s = state();
    s.live.erase(array);
    releaseBlocks(array);
    delete array;
    ++result->freedTemporaries;
  }
  // In a nested call the outputs go to the enclosing call's function, and
  // are that call's temporaries until it stores them.
  if (frame.outer != nullptr) {
    for (mxArray* array : kept) frame.outer->temporaries.push_back(array);
  }
  return 0;
}

void hostReleaseResult(HostCallResult* result) {
  if (result == nullptr) return;
  for (int i = 0; i < HOST_MAX_SLOTS; ++i) {
    mxArray* array = result->outputs[i];
    result->outputs[i] = nullptr;
    if (array == nullptr) continue;
    // A caller may have copied a value into two entries; destroy it once.
    for (int j = i + 1; j < HOST_MAX_SLOTS; ++j) {
      if (result->outputs[j] == array) result->outputs[j] = nullptr;
    }
    hostDestroyArray(array);
  }
  result->assigned = 0;
}

}  // extern "C"
