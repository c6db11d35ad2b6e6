// The four shrinkage kernels: contracts, the dispatching entry points, and each kernel path's entry point.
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
// - An output whose view is null (re = im = null) is not requested: nothing
//   of it is written (nor formed, where nothing else needs it). The
//   back-projection sums are accumulated whether their outputs are requested
//   or not, since the final components are formed from them. Every output
//   that is written has the same bits whichever others are requested.
// - `wantTotal` (second and third degree): false when T is not needed. Then
//   T is not formed at all (no magnitude is stored or summed) and 0.0 is
//   returned in its place; every output has the same bits either way.
// Final components are written conjugated: Re = g * raw, Im = -(g * raw).
// Back-projection sums that a function reports are written as accumulated.
#pragma once

#include "core/cpu.h"
#include "core/shrinkage.h"

// First degree (`shrink`): response c*A + s*B, back-projection onto (c, s),
// S = sum c*c, g = 1 / S.
struct FirstDegreeCall {
  ComplexView a, b;           // arguments 1, 2
  MutableComplexView z1, z2;  // outputs 1, 2
  int64_t count;
  double lambda;
  const DirectionTable* table;
  ComplexLayout layout;  // of every view above
  int threads = 1;
  int64_t segment = 0;
};

// Second degree (`brevane`): weights (c^2, 2cs, s^2), S = sum ((c*c)*s)*s,
// g = 1 / S. Outputs: Z1..Z3, then P1..P3. Returns T, the running sum of
// every unshrunk magnitude (0.0 when there are no elements or directions, or
// when wantTotal is false).
struct SecondDegreeCall {
  ComplexView x[3];            // arguments 1..3
  MutableComplexView out[6];   // outputs 1..6
  int64_t count;
  double lambda;
  const DirectionTable* table;
  ComplexLayout layout;  // of every view above
  int threads = 1;
  int64_t segment = 0;
  bool wantTotal = true;  // false: T is not formed, 0.0 is returned
};

// Weighted second degree (`corbiel`): response weights w1 = (a*c)*c + (b*s)*s,
// w3 = (b*c)*c + (a*s)*s and the cross term (((X2*2)*(a-b))*s)*c;
// back-projection onto (c^2, 2cs, s^2); S = sum ((c*c)*s)*s, g = 1 / S.
// Outputs: Z1..Z3, then P1..P3.
struct WeightedSecondDegreeCall {
  ComplexView x[3];           // arguments 1..3
  MutableComplexView out[6];  // outputs 1..6
  int64_t count;
  double lambda, a, b;
  const DirectionTable* table;
  ComplexLayout layout;  // of every view above
  int threads = 1;
  int64_t segment = 0;
};

// Third degree (`tamzolt`): weights (c^3, 3c^2 s, 3c s^2, s^3),
// S = sum c*c*c*c*c*c, J = (1 / S) / 9. Outputs: Z1..Z4, then P1..P4.
struct ThirdDegreeCall {
  ComplexView x[4];           // arguments 1..4
  MutableComplexView out[8];  // outputs 1..8
  int64_t count;
  double lambda;
  const DirectionTable* table;
  ComplexLayout layout;  // of every view above
  int threads = 1;
  int64_t segment = 0;
  bool wantTotal = true;  // false: T is not formed, total is 0.0 (J is formed either way)
};

struct ThirdDegreeScalars {
  double total;  // T (0.0 when the call's wantTotal is false)
  double scale;  // J
};

// Dispatching entry points: run the given path.
void shrinkFirstDegree(const FirstDegreeCall& call, KernelPath path);
double shrinkSecondDegree(const SecondDegreeCall& call, KernelPath path);
void shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call, KernelPath path);
ThirdDegreeScalars shrinkThirdDegree(const ThirdDegreeCall& call, KernelPath path);

// Each path's entry point; only the dispatchers and the tests call them.
#define SHRINKAGE_DECLARE_KERNEL_PATH(ns)                                   \
  namespace ns {                                                            \
  void shrinkFirstDegree(const FirstDegreeCall& call);                      \
  double shrinkSecondDegree(const SecondDegreeCall& call);                  \
  void shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call);    \
  ThirdDegreeScalars shrinkThirdDegree(const ThirdDegreeCall& call);        \
  }
SHRINKAGE_DECLARE_KERNEL_PATH(scalar)
SHRINKAGE_DECLARE_KERNEL_PATH(sse2)
SHRINKAGE_DECLARE_KERNEL_PATH(avx2)
SHRINKAGE_DECLARE_KERNEL_PATH(neon)
#undef SHRINKAGE_DECLARE_KERNEL_PATH
