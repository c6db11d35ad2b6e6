// Scalar (one-lane) instantiation of the first-degree kernel (shrink), every machine's path, and the dispatch to the path a call asks for.
#include "functions/shrink_kernel.h"

void scalar::shrinkFirstDegree(const FirstDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runFirstDegree<ScalarLanes, InterleavedLayout>(call);
  } else {
    runFirstDegree<ScalarLanes, SplitLayout>(call);
  }
}

SHRINKAGE_DEFINE_KERNEL_DISPATCH(FirstDegreeCall, void, shrinkFirstDegree)
