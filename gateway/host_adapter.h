// The contract of a host adapter, the one way the entry frame (gateway/frame.h) reaches a host, checked at compile time: each adapter header ends with SHRINKAGE_CHECK_HOST_ADAPTER(its type).
//
// The adapters: MexHost (gateway/host_api.h), a MEX file in the host's
// separate- or interleaved-complex form (MATLAB, Octave's mex, our host);
// OctaveHost (gateway/octave_host.h), a native Octave function (.oct).
// An adapter never throws into the frame and calls the host in the order the
// frame asks. Its members, each checked below with its exact type (j is an
// argument's 0-based position):
//   kLayout                  ComplexLayout: how its complex arrays are laid out;
//   kMaxDimension            size_t: the largest M or N of argument 1 it can give back;
//   Dimensions               an array's dimensions: matrix() (two dimensions,
//                            nothing more is read), count, and size(k) as
//                            size_t (0-based; a negative host size becomes
//                            larger than any bound);
//   argumentCount()          int: nrhs;
//   outputCount()            int: nlhs (Octave's nargout);
//   rows(j), columns(j)      size_t: M and N of argument j, N folded from
//                            every dimension after the first, as mxGetN;
//   isComplex(j), isDouble(j), isSparse(j), isNumeric(j)   bool, as mxIs*;
//   dimensions(j)            Dimensions of argument j;
//   complexData(j)           ComplexView of a full complex double argument j,
//                            read in place, valid until the call returns;
//   scalar(j)                double: argument j's first element, as mxGetScalar;
//   print(text)              void: text on the host's output as
//                            mexPrintf("%s") prints it, no newline added;
//   createComplexMatrix(m, n, dims, view)   bool: appends a new complex
//                            output of m * n elements with dimensions dims
//                            (2-D dims: m-by-n) and fills *view with its
//                            writable, uninitialised or zeroed elements;
//                            false when the host has no memory (nothing appended);
//   createScalar(value)      bool: appends a real 1-by-1 output; false on no memory;
//   store(count)             void: hands the first `count` outputs appended to
//                            the caller, in order (count <= max(nlhs, 1));
//   registerPoolShutdown()   void: makes sure the worker pool is shut down
//                            before the host unloads the function;
//   callStop()               CallStop*: the host's interrupt check for the
//                            kernel (core/threads.h), or null when the host
//                            has none that a call may ask.
// A member missing or of another type stops the build with the member's name.
// Written without the standard library: the freestanding macOS build has none.
#pragma once

#include "core/shrinkage.h"
#include "core/threads.h"

namespace hostadapter {

template <class...>
using Void = void;
template <class A, class B>
struct Same {
  static constexpr bool value = false;
};
template <class A>
struct Same<A, A> {
  static constexpr bool value = true;
};
// Stand-ins for expressions in decltype only: never defined.
template <class T>
T& some();

// Contract<H, T, Check>::value: Check<H> names a valid expression of type T.
#define SHRINKAGE_ADAPTER_MEMBER(check, type, ...)                                    \
  template <class H, class = void>                                                   \
  struct check {                                                                     \
    static constexpr bool value = false;                                             \
  };                                                                                 \
  template <class H>                                                                 \
  struct check<H, Void<decltype(__VA_ARGS__)>> {                                     \
    static constexpr bool value = Same<decltype(__VA_ARGS__), type>::value;          \
  };

SHRINKAGE_ADAPTER_MEMBER(HasLayout, const ComplexLayout, H::kLayout)
SHRINKAGE_ADAPTER_MEMBER(HasMaxDimension, const size_t, H::kMaxDimension)
SHRINKAGE_ADAPTER_MEMBER(HasMatrixTest, bool, some<const typename H::Dimensions>().matrix())
SHRINKAGE_ADAPTER_MEMBER(HasSize, size_t, some<const typename H::Dimensions>().size(0))
SHRINKAGE_ADAPTER_MEMBER(HasCount, bool, some<const typename H::Dimensions>().count > 0)
SHRINKAGE_ADAPTER_MEMBER(HasArgumentCount, int, some<H>().argumentCount())
SHRINKAGE_ADAPTER_MEMBER(HasOutputCount, int, some<H>().outputCount())
SHRINKAGE_ADAPTER_MEMBER(HasRows, size_t, some<H>().rows(0))
SHRINKAGE_ADAPTER_MEMBER(HasColumns, size_t, some<H>().columns(0))
SHRINKAGE_ADAPTER_MEMBER(HasIsComplex, bool, some<H>().isComplex(0))
SHRINKAGE_ADAPTER_MEMBER(HasIsDouble, bool, some<H>().isDouble(0))
SHRINKAGE_ADAPTER_MEMBER(HasIsSparse, bool, some<H>().isSparse(0))
SHRINKAGE_ADAPTER_MEMBER(HasIsNumeric, bool, some<H>().isNumeric(0))
SHRINKAGE_ADAPTER_MEMBER(HasDimensions, typename H::Dimensions, some<H>().dimensions(0))
SHRINKAGE_ADAPTER_MEMBER(HasComplexData, ComplexView, some<H>().complexData(0))
SHRINKAGE_ADAPTER_MEMBER(HasScalar, double, some<H>().scalar(0))
SHRINKAGE_ADAPTER_MEMBER(HasPrint, void, some<H>().print(static_cast<const char*>(nullptr)))
SHRINKAGE_ADAPTER_MEMBER(HasCreateComplexMatrix, bool,
                         some<H>().createComplexMatrix(size_t(0), size_t(0), some<const typename H::Dimensions>(),
                                                       static_cast<MutableComplexView*>(nullptr)))
SHRINKAGE_ADAPTER_MEMBER(HasCreateScalar, bool, some<H>().createScalar(0.0))
SHRINKAGE_ADAPTER_MEMBER(HasStore, void, some<H>().store(0))
SHRINKAGE_ADAPTER_MEMBER(HasRegisterPoolShutdown, void, some<H>().registerPoolShutdown())
SHRINKAGE_ADAPTER_MEMBER(HasCallStop, CallStop*, some<H>().callStop())
#undef SHRINKAGE_ADAPTER_MEMBER

}  // namespace hostadapter

#define SHRINKAGE_ADAPTER_REQUIRES(check, Host, what) \
  static_assert(hostadapter::check<Host>::value, "host adapter " #Host ": " what)

// Stops the build, naming the member, unless Host meets the contract above.
#define SHRINKAGE_CHECK_HOST_ADAPTER(Host)                                                            \
  SHRINKAGE_ADAPTER_REQUIRES(HasLayout, Host, "static constexpr ComplexLayout kLayout");               \
  SHRINKAGE_ADAPTER_REQUIRES(HasMaxDimension, Host, "static constexpr size_t kMaxDimension");          \
  SHRINKAGE_ADAPTER_REQUIRES(HasMatrixTest, Host, "bool Dimensions::matrix() const");                  \
  SHRINKAGE_ADAPTER_REQUIRES(HasSize, Host, "size_t Dimensions::size(k) const");                       \
  SHRINKAGE_ADAPTER_REQUIRES(HasCount, Host, "Dimensions::count");                                     \
  SHRINKAGE_ADAPTER_REQUIRES(HasArgumentCount, Host, "int argumentCount()");                           \
  SHRINKAGE_ADAPTER_REQUIRES(HasOutputCount, Host, "int outputCount()");                               \
  SHRINKAGE_ADAPTER_REQUIRES(HasRows, Host, "size_t rows(int)");                                       \
  SHRINKAGE_ADAPTER_REQUIRES(HasColumns, Host, "size_t columns(int)");                                 \
  SHRINKAGE_ADAPTER_REQUIRES(HasIsComplex, Host, "bool isComplex(int)");                               \
  SHRINKAGE_ADAPTER_REQUIRES(HasIsDouble, Host, "bool isDouble(int)");                                 \
  SHRINKAGE_ADAPTER_REQUIRES(HasIsSparse, Host, "bool isSparse(int)");                                 \
  SHRINKAGE_ADAPTER_REQUIRES(HasIsNumeric, Host, "bool isNumeric(int)");                               \
  SHRINKAGE_ADAPTER_REQUIRES(HasDimensions, Host, "Dimensions dimensions(int)");                       \
  SHRINKAGE_ADAPTER_REQUIRES(HasComplexData, Host, "ComplexView complexData(int)");                    \
  SHRINKAGE_ADAPTER_REQUIRES(HasScalar, Host, "double scalar(int)");                                   \
  SHRINKAGE_ADAPTER_REQUIRES(HasPrint, Host, "void print(const char*)");                               \
  SHRINKAGE_ADAPTER_REQUIRES(HasCreateComplexMatrix, Host,                                             \
                             "bool createComplexMatrix(size_t, size_t, const Dimensions&, MutableComplexView*)"); \
  SHRINKAGE_ADAPTER_REQUIRES(HasCreateScalar, Host, "bool createScalar(double)");                      \
  SHRINKAGE_ADAPTER_REQUIRES(HasStore, Host, "void store(int)");                                       \
  SHRINKAGE_ADAPTER_REQUIRES(HasRegisterPoolShutdown, Host, "void registerPoolShutdown()");         \
  SHRINKAGE_ADAPTER_REQUIRES(HasCallStop, Host, "CallStop* callStop()")
