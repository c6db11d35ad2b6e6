// `shrink`: first-degree shrinkage over 50 fixed directions; its entry body (mexFunction or DEFUN_DLD) over the frame's runner.
#include "functions/shrink.h"
#include "gateway/entry.h"
#include "gateway/runner.h"

namespace {

constexpr FunctionShape kShrinkShape = {
    "[Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)",
    /*requiredArguments=*/3, /*matrixArguments=*/2, /*scalarArguments=*/1,
    /*matrixOutputs=*/2,     /*scalarOutputs=*/0,   /*directionScalar=*/-1, kShrinkDirections,
};

template <class Host>
void shrinkEntry(Host& host) {
  runEntry(kShrinkShape, host, [](const EntryCall<Host>& entry) {
    FirstDegreeCall call;
    entry.fill(&call);
    call.a = entry.arguments.matrices[0];
    call.b = entry.arguments.matrices[1];
    call.z1 = entry.outputs.matrices[0];
    call.z2 = entry.outputs.matrices[1];
    shrinkFirstDegree(call, entry.path);
    return ScalarOutputs{};
  });
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(shrink, shrinkEntry)
