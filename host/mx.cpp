// Our libmx: host arrays with exact-size (optionally guard-paged) data blocks, the live-array registry, failure injection and hostCall.
#include <atomic>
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
  size_t m;
  size_t n;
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

// The arrays created during one hostCall and not (yet) destroyed.
struct CallFrame {
  std::vector<mxArray*> temporaries;
  CallFrame* outer;
};

struct HostState {
  std::unordered_set<const mxArray*> live;
  CallFrame* call = nullptr;
  long creationsBeforeFailure = -1;
  bool guardPages = hostblock::guardPagesAvailable() && !kSanitizedBuild;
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

mxArray* createArray(HostClass cls, bool isComplex, bool isSparse, size_t m, size_t n) {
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
  if (count > SIZE_MAX / size) return nullptr;
  const size_t bytes = count * size;

  mxArray* array = new (std::nothrow) mxArray_tag;
  if (array == nullptr) return nullptr;
  array->cls = cls;
  array->complex = isComplex;
  array->sparse = isSparse;
  array->m = m;
  array->n = n;
  array->re = hostblock::Block{nullptr, nullptr, 0};
  array->im = hostblock::Block{nullptr, nullptr, 0};
  // Sparse arrays store no element, so they have no data to point at.
  if (!isSparse && bytes != 0) {
    const bool guarded = state().guardPages;
    array->re = hostblock::allocate(bytes, guarded);
    if (isComplex) array->im = hostblock::allocate(bytes, guarded);
    if (array->re.data == nullptr || (isComplex && array->im.data == nullptr)) {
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

// The creations a MEX file can make are the ones failure injection governs.
mxArray* createForMex(HostClass cls, bool isComplex, size_t m, size_t n) {
  HostState& s = state();
  if (s.creationsBeforeFailure == 0) return nullptr;
  mxArray* array = createArray(cls, isComplex, false, m, n);
  if (array != nullptr && s.creationsBeforeFailure > 0) --s.creationsBeforeFailure;
  return array;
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

bool mxIsComplex(const mxArray* array) { return checked(array, "mxIsComplex")->complex; }

bool mxIsDouble(const mxArray* array) { return checked(array, "mxIsDouble")->cls == hostDouble; }

bool mxIsSparse(const mxArray* array) { return checked(array, "mxIsSparse")->sparse; }

bool mxIsNumeric(const mxArray* array) {
  const HostClass cls = checked(array, "mxIsNumeric")->cls;
  return cls != hostLogical && cls != hostChar;
}

double* mxGetPr(const mxArray* array) { return static_cast<double*>(checked(array, "mxGetPr")->re.data); }

double* mxGetPi(const mxArray* array) { return static_cast<double*>(checked(array, "mxGetPi")->im.data); }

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
  return createForMex(hostDouble, complexity != mxREAL, static_cast<size_t>(m), static_cast<size_t>(n));
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* array = createForMex(hostDouble, false, 1, 1);
  if (array != nullptr) std::memcpy(array->re.data, &value, sizeof value);
  return array;
}

mxArray* hostCreateArray(HostClass cls, int isComplex, int isSparse, size_t m, size_t n) {
  return createArray(cls, isComplex != 0, isSparse != 0, m, n);
}

mxArray* hostCreateComplexMatrix(size_t m, size_t n, const double* re, const double* im) {
  mxArray* array = createArray(hostDouble, true, false, m, n);
  if (array == nullptr) return nullptr;
  const size_t bytes = elementCount(array) * sizeof(double);
  if (bytes != 0 && re != nullptr) std::memcpy(array->re.data, re, bytes);
  if (bytes != 0 && im != nullptr) std::memcpy(array->im.data, im, bytes);
  return array;
}

void* hostRealData(const mxArray* array) { return checked(array, "hostRealData")->re.data; }

void* hostImagData(const mxArray* array) { return checked(array, "hostImagData")->im.data; }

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

void hostFailArrayCreationAfter(long successes) { state().creationsBeforeFailure = successes < 0 ? -1 : successes; }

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
    f(nlhs, buffer + 1, nrhs, prhs);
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
