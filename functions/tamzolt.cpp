// `tamzolt`: third-degree shrinkage over n directions; its kernel's scalar path, dispatch and mexFunction.
#include "functions/tamzolt_kernel.h"
#include "core/fpstate.h"
#include "core/threads.h"
#include "gateway/frame.h"

namespace {

constexpr FunctionShape kTamzoltShape = {
    "[Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)",
    /*requiredArguments=*/6, /*matrixArguments=*/4, /*scalarArguments=*/2,
    /*matrixOutputs=*/8, /*scalarOutputs=*/2,
};

}  // namespace

ThirdDegreeScalars scalar::shrinkThirdDegree(const ThirdDegreeCall& call) {
  return runThirdDegreeForCall<ScalarLanes>(call);
}

ThirdDegreeScalars shrinkThirdDegree(const ThirdDegreeCall& call, KernelPath path) {
  switch (path) {
    case KernelPath::kAvx2:
      return avx2::shrinkThirdDegree(call);
    case KernelPath::kSse2:
      return sse2::shrinkThirdDegree(call);
    case KernelPath::kNeon:
      return neon::shrinkThirdDegree(call);
    case KernelPath::kScalar:
      break;
  }
  return scalar::shrinkThirdDegree(call);
}

extern "C" SHRINKAGE_EXPORT void SHRINKAGE_ENTRY(tamzolt)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Before anything computes (the direction table too), undone on every return.
  const FloatingPointScope floatingPoint;
  FrameArguments arguments;
  if (!readFrameArguments(kTamzoltShape, nrhs, prhs, &arguments)) return;
  const int32_t n = directionCountFromDouble(arguments.scalars[1]);

  DirectionTable table;
  if (!buildDirectionTable(n, &table, arguments.count)) {
    printOutOfMemory(kTamzoltShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kTamzoltShape, arguments, nlhs, &outputs)) {
    ThirdDegreeCall call;
    for (int j = 0; j < 4; ++j) call.x[j] = arguments.matrices[j];
    for (int j = 0; j < 8; ++j) call.out[j] = outputs.matrices[j];
    call.count = arguments.count;
    call.lambda = arguments.scalars[0];
    call.table = &table;
    call.layout = arguments.layout;
    call.threads = frameThreadCount(arguments.count, n);
    call.wantTotal = outputRequested(outputs, 9);
    const ThirdDegreeScalars scalars = shrinkThirdDegree(call, bestKernelPath());
    if (createScalarOutput(kTamzoltShape, scalars.total, &outputs) &&
        createScalarOutput(kTamzoltShape, scalars.scale, &outputs)) {
      storeOutputs(nlhs, plhs, outputs);
    }
  }
  releaseDirectionTable(&table);
}
