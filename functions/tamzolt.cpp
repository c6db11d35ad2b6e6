// `tamzolt`: third-degree shrinkage over n directions; its kernel's scalar path, dispatch and entry body (mexFunction or DEFUN_DLD).
#include "functions/tamzolt_kernel.h"
#include "core/threads.h"
#include "gateway/entry.h"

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

namespace {

// The one entry body, over the host adapter the build is for (gateway/entry.h).
template <class Host>
void tamzoltEntry(Host& host) {
  FrameArguments<Host> arguments;
  if (!readFrameArguments(kTamzoltShape, host, &arguments)) return;
  const int32_t n = directionCountFromDouble(arguments.scalars[1]);

  DirectionTable table;
  if (!buildDirectionTable(n, &table, arguments.count)) {
    printOutOfMemory(host, kTamzoltShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kTamzoltShape, host, arguments, &outputs)) {
    ThirdDegreeCall call;
    for (int j = 0; j < 4; ++j) call.x[j] = arguments.matrices[j];
    for (int j = 0; j < 8; ++j) call.out[j] = outputs.matrices[j];
    call.count = arguments.count;
    call.lambda = arguments.scalars[0];
    call.table = &table;
    call.layout = arguments.layout;
    call.threads = frameThreadCount(host, arguments.count, n);
    call.wantTotal = outputRequested(outputs, 9);
    const ThirdDegreeScalars scalars = shrinkThirdDegree(call, bestKernelPath());
    if (createScalarOutput(kTamzoltShape, host, scalars.total, &outputs) &&
        createScalarOutput(kTamzoltShape, host, scalars.scale, &outputs)) {
      storeOutputs(host, outputs);
    }
  }
  releaseDirectionTable(&table);
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(tamzolt, tamzoltEntry)
