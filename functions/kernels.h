// What every shrinkage kernel shares: its contract, the common part of its call, and the declaration of its dispatching and per-path entry points.
//
// Common contract of every kernel:
// - Inputs are read-only views of `count` elements; outputs are writable
//   views of `count` elements that alias no input. count <= 0: no element is
//   read or written. Every view of a call is in the call's `layout`; both
//   layouts give the same bits.
// - `table` is a direction table built by buildDirectionTable (n may be <= 0:
//   no directions). Its scratch array is overwritten; nothing else of it is.
// - The normalisation sum and scale are formed from the table once per call,
//   before the first element, also when count <= 0.
// - Every element's sums start at +0.0 and take the directions k = 0 .. n-1
//   in ascending order; the running sum T takes the magnitudes in storage
//   order. Every path and every thread count gives the same bits (lanes
//   compute neighbouring elements in the same order; threads take disjoint
//   segments of elements; magnitudes reach T in serial order, see
//   core/parallel.h).
// - `threads` (>= 1) is the most threads the call may use, the calling thread
//   included; fewer run when the call has fewer segments or a thread cannot
//   be started. Only kernel code runs on the other threads.
// - `segment` is the number of elements a thread takes at a time: 0 (the
//   default) means a size balanced for the thread count, at most
//   table->segment (core/parallel.h); other values are rounded down to a
//   multiple of 4 and kept within [4, table->segment]. It changes no bit;
//   tests use small segments to run many threads over few elements.
// - Each path's entry point runs the kernel instantiated for the call's
//   layout; both layouts give the same bits.
// - `path` must satisfy kernelPathSupported(path).
// Each function's call and entry points: functions/NAME.h; its template:
// functions/NAME_kernel.h; its paths: simd/NAME_{scalar,sse2,avx2,neon}.cpp
// (the scalar file also holds the dispatching entry point).
// - An output whose view is null (re = im = null) is not requested: nothing
//   of it is written (nor formed, where nothing else needs it). The
//   back-projection sums are accumulated whether their outputs are requested
//   or not, since the final components are formed from them. Every output
//   that is written has the same bits whichever others are requested.
// - `stop` (null: none): the host's interrupt check (core/threads.h), asked
//   on the calling thread between segments. Once it has said yes
//   (stop->stopped), the kernel returns early and its outputs and scalars
//   are incomplete: the caller discards them.
// - `wantTotal` (second and third degree): false when T is not needed. Then
//   T is not formed at all (no magnitude is stored or summed) and 0.0 is
//   returned in its place; every output has the same bits either way.
// Final components are written conjugated: Re = g * raw, Im = -(g * raw).
// Back-projection sums that a function reports are written as accumulated.
#pragma once

#include "core/cpu.h"
#include "core/shrinkage.h"
#include "core/threads.h"

// The part of every kernel's call that does not depend on the function.
struct KernelCall {
  int64_t count = 0;  // elements of every view
  double lambda = 0.0;
  const DirectionTable* table = nullptr;
  ComplexLayout layout = ComplexLayout::kSplit;  // of every view of the call
  int threads = 1;
  int64_t segment = 0;
  CallStop* stop = nullptr;  // the host's interrupt check, or none
};

// Declares function `name`'s entry points: name(call, path), which runs the
// given path, and the path entry points scalar::name(call) ... neon::name(call),
// which only the dispatcher and the tests call. Each path's file defines its
// own; the scalar one defines the dispatcher with runKernelPath.
#define SHRINKAGE_DECLARE_KERNEL(Call, Result, name) \
  Result name(const Call& call, KernelPath path);    \
  namespace scalar {                                 \
  Result name(const Call& call);                     \
  }                                                  \
  namespace sse2 {                                   \
  Result name(const Call& call);                     \
  }                                                  \
  namespace avx2 {                                   \
  Result name(const Call& call);                     \
  }                                                  \
  namespace neon {                                   \
  Result name(const Call& call);                     \
  }

// The dispatch of one function: the entry point of `path`'s lanes.
template <class Result, class Call>
Result runKernelPath(KernelPath path, const Call& call, Result (*scalarPath)(const Call&),
                     Result (*sse2Path)(const Call&), Result (*avx2Path)(const Call&), Result (*neonPath)(const Call&)) {
  switch (path) {
    case KernelPath::kAvx2:
      return avx2Path(call);
    case KernelPath::kSse2:
      return sse2Path(call);
    case KernelPath::kNeon:
      return neonPath(call);
    case KernelPath::kScalar:
      break;
  }
  return scalarPath(call);
}

// Defines function `name`'s dispatcher (in its scalar path's file).
#define SHRINKAGE_DEFINE_KERNEL_DISPATCH(Call, Result, name)                                              \
  Result name(const Call& call, KernelPath path) {                                                        \
    return runKernelPath<Result, Call>(path, call, scalar::name, sse2::name, avx2::name, neon::name);     \
  }
