// `corbiel`: weighted second-degree shrinkage over n directions; its kernel's scalar path, dispatch and mexFunction.
#include "functions/corbiel_kernel.h"
#include "core/fpstate.h"
#include "core/threads.h"
#include "gateway/frame.h"

namespace {

constexpr FunctionShape kCorbielShape = {
    "[Z1,Z2,Z3,P1,P2,P3] = corbiel(X1cmplx,X2cmplx,X3cmplx,lambdascalar,ascalar,bscalar,nscalar)",
    /*requiredArguments=*/7, /*matrixArguments=*/3, /*scalarArguments=*/4,
    /*matrixOutputs=*/6, /*scalarOutputs=*/0,
};

}  // namespace

void scalar::shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runWeightedSecondDegree<ScalarLanes, InterleavedLayout>(call);
  } else {
    runWeightedSecondDegree<ScalarLanes, SplitLayout>(call);
  }
}

void shrinkWeightedSecondDegree(const WeightedSecondDegreeCall& call, KernelPath path) {
  switch (path) {
    case KernelPath::kAvx2:
      avx2::shrinkWeightedSecondDegree(call);
      return;
    case KernelPath::kSse2:
      sse2::shrinkWeightedSecondDegree(call);
      return;
    case KernelPath::kNeon:
      neon::shrinkWeightedSecondDegree(call);
      return;
    case KernelPath::kScalar:
      break;
  }
  scalar::shrinkWeightedSecondDegree(call);
}

extern "C" SHRINKAGE_EXPORT void SHRINKAGE_ENTRY(corbiel)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Before anything computes (the direction table too), undone on every return.
  const FloatingPointScope floatingPoint;
  FrameArguments arguments;
  if (!readFrameArguments(kCorbielShape, nrhs, prhs, &arguments)) return;
  const int32_t n = directionCountFromDouble(arguments.scalars[3]);

  DirectionTable table;
  if (!buildDirectionTable(n, &table, arguments.count)) {
    printOutOfMemory(kCorbielShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kCorbielShape, arguments, nlhs, &outputs)) {
    WeightedSecondDegreeCall call;
    for (int j = 0; j < 3; ++j) call.x[j] = arguments.matrices[j];
    for (int j = 0; j < 6; ++j) call.out[j] = outputs.matrices[j];
    call.count = arguments.count;
    call.lambda = arguments.scalars[0];
    call.a = arguments.scalars[1];
    call.b = arguments.scalars[2];
    call.table = &table;
    call.layout = arguments.layout;
    call.threads = frameThreadCount(arguments.count, n);
    shrinkWeightedSecondDegree(call, bestKernelPath());
    storeOutputs(nlhs, plhs, outputs);
  }
  releaseDirectionTable(&table);
}
