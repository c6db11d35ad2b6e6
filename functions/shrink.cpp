// `shrink`: first-degree shrinkage over 50 fixed directions; its kernel's scalar path, dispatch and entry body (mexFunction or DEFUN_DLD).
#include "functions/shrink_kernel.h"
#include "core/threads.h"
#include "gateway/entry.h"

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

namespace {

// The one entry body, over the host adapter the build is for (gateway/entry.h).
template <class Host>
void shrinkEntry(Host& host) {
  FrameArguments<Host> arguments;
  if (!readFrameArguments(kShrinkShape, host, &arguments)) return;

  DirectionTable table;
  if (!buildDirectionTable(kShrinkDirections, &table, arguments.count)) {
    printOutOfMemory(host, kShrinkShape);
    return;
  }
  FrameOutputs outputs;
  if (createMatrixOutputs(kShrinkShape, host, arguments, &outputs)) {
    const FirstDegreeCall call = {arguments.matrices[0], arguments.matrices[1], outputs.matrices[0],
                                  outputs.matrices[1],   arguments.count,       arguments.scalars[0],
                                  &table,                arguments.layout,      frameThreadCount(host, arguments.count, kShrinkDirections)};
    shrinkFirstDegree(call, bestKernelPath());
    storeOutputs(host, outputs);
  }
  releaseDirectionTable(&table);
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(shrink, shrinkEntry)
