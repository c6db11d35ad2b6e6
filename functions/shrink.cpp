// `shrink`: first-degree shrinkage over 50 fixed directions; its kernel's scalar path, dispatch and mexFunction.
#include "functions/shrink_kernel.h"
#include "core/fpstate.h"
#include "core/threads.h"
#include "gateway/frame.h"

namespace {

constexpr int32_t kShrinkDirections = 50;

constexpr FunctionShape kShrinkShape = {
    "[Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)",
    /*requiredArguments=*/3, /*matrixArguments=*/2, /*scalarArguments=*/1,
    /*matrixOutputs=*/2, /*scalarOutputs=*/0,
};

}  // namespace

void scalar::shrinkFirstDegree(const FirstDegreeCall& call) {
  if (call.layout == ComplexLayout::kInterleaved) {
    runFirstDegree<ScalarLanes, InterleavedLayout>(call);
  } else {
    runFirstDegree<ScalarLanes, SplitLayout>(call);
  }
}

void shrinkFirstDegree(const FirstDegreeCall& call, KernelPath path) {
  switch (path) {
    case KernelPath::kAvx2:
      avx2::shrinkFirstDegree(call);
      return;
    case KernelPath::kSse2:
      sse2::shrinkFirstDegree(call);
      return;
    case KernelPath::kNeon:
      neon::shrinkFirstDegree(call);
      return;
    case KernelPath::kScalar:
      break;
  }
  scalar::shrinkFirstDegree(call);
}

extern "C" SHRINKAGE_EXPORT void SHRINKAGE_ENTRY(shrink)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Before anything computes (the direction table too), undone on every return.
  const FloatingPointScope floatingPoint;
  FrameArguments arguments;
  if (!readFrameArguments(kShrinkShape, nrhs, prhs, &arguments)) return;

  DirectionTable table;
  if (!buildDirectionTable(kShrinkDirections, &table, arguments.count)) {
    printOutOfMemory(kShrinkShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kShrinkShape, arguments, nlhs, &outputs)) {
    const FirstDegreeCall call = {arguments.matrices[0], arguments.matrices[1], outputs.matrices[0],
                                  outputs.matrices[1],   arguments.count,       arguments.scalars[0],
                                  &table,                arguments.layout,      frameThreadCount(arguments.count, kShrinkDirections)};
    shrinkFirstDegree(call, bestKernelPath());
    storeOutputs(nlhs, plhs, outputs);
  }
  releaseDirectionTable(&table);
}
