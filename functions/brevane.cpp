// `brevane`: second-degree shrinkage over n directions; its entry body (mexFunction or DEFUN_DLD) over the frame's runner.
#include "functions/brevane.h"
#include "gateway/entry.h"
#include "gateway/runner.h"

namespace {

constexpr FunctionShape kBrevaneShape = {
    "[Z1,Z2,Z3,P1,P2,P3,T] = brevane(X1cmplx,X2cmplx,X3cmplx,lambdascalar,nscalar)",
    /*requiredArguments=*/5, /*matrixArguments=*/3, /*scalarArguments=*/2,
    /*matrixOutputs=*/6,     /*scalarOutputs=*/1,   /*directionScalar=*/1, /*fixedDirections=*/0,
};

template <class Host>
void brevaneEntry(Host& host) {
  runEntry(kBrevaneShape, host, [](const EntryCall<Host>& entry) {
    SecondDegreeCall call;
    entry.fill(&call);
    for (int j = 0; j < 3; ++j) call.x[j] = entry.arguments.matrices[j];
    for (int j = 0; j < 6; ++j) call.out[j] = entry.outputs.matrices[j];
    call.wantTotal = entry.requested(7);
    return ScalarOutputs{1, {shrinkSecondDegree(call, entry.path)}};
  });
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(brevane, brevaneEntry)
