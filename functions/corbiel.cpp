// `corbiel`: weighted second-degree shrinkage over n directions; its kernel's scalar path, dispatch and entry body (mexFunction or DEFUN_DLD).
#include "functions/corbiel_kernel.h"
#include "core/threads.h"
#include "gateway/entry.h"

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

namespace {

// The one entry body, over the host adapter the build is for (gateway/entry.h).
template <class Host>
void corbielEntry(Host& host) {
  FrameArguments<Host> arguments;
  if (!readFrameArguments(kCorbielShape, host, &arguments)) return;
  const int32_t n = directionCountFromDouble(arguments.scalars[3]);

  DirectionTable table;
  if (!buildDirectionTable(n, &table, arguments.count)) {
    printOutOfMemory(host, kCorbielShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kCorbielShape, host, arguments, &outputs)) {
    WeightedSecondDegreeCall call;
    for (int j = 0; j < 3; ++j) call.x[j] = arguments.matrices[j];
    for (int j = 0; j < 6; ++j) call.out[j] = outputs.matrices[j];
    call.count = arguments.count;
    call.lambda = arguments.scalars[0];
    call.a = arguments.scalars[1];
    call.b = arguments.scalars[2];
    call.table = &table;
    call.layout = arguments.layout;
    call.threads = frameThreadCount(host, arguments.count, n);
    shrinkWeightedSecondDegree(call, bestKernelPath());
    storeOutputs(host, outputs);
  }
  releaseDirectionTable(&table);
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(corbiel, corbielEntry)
