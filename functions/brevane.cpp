// `brevane`: second-degree shrinkage over n directions; its kernel's scalar path, dispatch and entry body (mexFunction or DEFUN_DLD).
#include "functions/brevane_kernel.h"
#include "core/threads.h"
#include "gateway/entry.h"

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

namespace {

// The one entry body, over the host adapter the build is for (gateway/entry.h).
template <class Host>
void brevaneEntry(Host& host) {
  FrameArguments<Host> arguments;
  if (!readFrameArguments(kBrevaneShape, host, &arguments)) return;
  const double lambda = arguments.scalars[0];
  const int32_t n = directionCountFromDouble(arguments.scalars[1]);

  DirectionTable table;
  if (!buildDirectionTable(n, &table, arguments.count)) {
    printOutOfMemory(host, kBrevaneShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kBrevaneShape, host, arguments, &outputs)) {
    SecondDegreeCall call;
    for (int j = 0; j < 3; ++j) call.x[j] = arguments.matrices[j];
    for (int j = 0; j < 6; ++j) call.out[j] = outputs.matrices[j];
    call.count = arguments.count;
    call.lambda = lambda;
    call.table = &table;
    call.layout = arguments.layout;
    call.threads = frameThreadCount(host, arguments.count, n);
    call.wantTotal = outputRequested(outputs, 7);
    const double total = shrinkSecondDegree(call, bestKernelPath());
    if (createScalarOutput(kBrevaneShape, host, total, &outputs)) storeOutputs(host, outputs);
  }
  releaseDirectionTable(&table);
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(brevane, brevaneEntry)
