// `brevane`: second-degree shrinkage over n directions; its kernel's scalar path, dispatch and mexFunction.
#include "functions/brevane_kernel.h"
#include "core/fpstate.h"
#include "core/threads.h"
#include "gateway/frame.h"

namespace {

constexpr FunctionShape kBrevaneShape = {
    "[Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)",
    /*requiredArguments=*/5, /*matrixArguments=*/3, /*scalarArguments=*/2,
    /*matrixOutputs=*/6, /*scalarOutputs=*/1,
};

}  // namespace

double scalar::shrinkSecondDegree(const SecondDegreeCall& call) {
  return runSecondDegreeForCall<ScalarLanes>(call);
}

double shrinkSecondDegree(const SecondDegreeCall& call, KernelPath path) {
  switch (path) {
    case KernelPath::kAvx2:
      return avx2::shrinkSecondDegree(call);
    case KernelPath::kSse2:
      return sse2::shrinkSecondDegree(call);
    case KernelPath::kNeon:
      return neon::shrinkSecondDegree(call);
    case KernelPath::kScalar:
      break;
  }
  return scalar::shrinkSecondDegree(call);
}

extern "C" SHRINKAGE_EXPORT void SHRINKAGE_ENTRY(brevane)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Before anything computes (the direction table too), undone on every return.
  const FloatingPointScope floatingPoint;
  FrameArguments arguments;
  if (!readFrameArguments(kBrevaneShape, nrhs, prhs, &arguments)) return;
  const double lambda = arguments.scalars[0];
  const int32_t n = directionCountFromDouble(arguments.scalars[1]);

  DirectionTable table;
  if (!buildDirectionTable(n, &table, arguments.count)) {
    printOutOfMemory(kBrevaneShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kBrevaneShape, arguments, nlhs, &outputs)) {
    SecondDegreeCall call;
    for (int j = 0; j < 3; ++j) call.x[j] = arguments.matrices[j];
    for (int j = 0; j < 6; ++j) call.out[j] = outputs.matrices[j];
    call.count = arguments.count;
    call.lambda = lambda;
    call.table = &table;
    call.layout = arguments.layout;
    call.threads = frameThreadCount(arguments.count, n);
    call.wantTotal = outputRequested(outputs, 7);
    const double total = shrinkSecondDegree(call, bestKernelPath());
    if (createScalarOutput(kBrevaneShape, total, &outputs)) storeOutputs(nlhs, plhs, outputs);
  }
  releaseDirectionTable(&table);
}
