// Scalar (one-lane) instantiation of the weighted second-degree kernel (corbiel), every machine's path, and the dispatch to the path a call asks for.
#include "functions/corbiel_kernel.h"

void scalar::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runWeightedSecondDegree<ScalarLanes, InterleavedLayout>(call);
  } else {
    runWeightedSecondDegree<ScalarLanes, SplitLayout>(call);
  }
}

SHRINKAGE_DEFINE_KERNEL_DISPATCH(WeightedSecondDegreeCall, void, shrinkWeightedSecondDegree)
