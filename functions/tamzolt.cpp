// `tamzolt`: third-degree shrinkage over n directions; its entry body (mexFunction or DEFUN_DLD) over the frame's runner.
#include "functions/tamzolt.h"
#include "gateway/entry.h"
#include "gateway/runner.h"

namespace {

constexpr FunctionShape kTamzoltShape = {
    "[Z1,Z2,Z3,Z4,P1,P2,P3,P4,T,J] = tamzolt(X1cmplx,X2cmplx,X3cmplx,X4cmplx,lambdascalar,nscalar)",
    /*requiredArguments=*/6, /*matrixArguments=*/4, /*scalarArguments=*/2,
    /*matrixOutputs=*/8,     /*scalarOutputs=*/2,   /*directionScalar=*/1, /*fixedDirections=*/0,
};

template <class Host>
void tamzoltEntry(Host& host) {
  runEntry(kTamzoltShape, host, [](const EntryCall<Host>& entry) {
    ThirdDegreeCall call;
    entry.fill(&call);
    for (int j = 0; j < 4; ++j) call.x[j] = entry.arguments.matrices[j];
    for (int j = 0; j < 8; ++j) call.out[j] = entry.outputs.matrices[j];
    call.wantTotal = entry.requested(9);
    const ThirdDegreeScalars scalars = shrinkThirdDegree(call, entry.path);
    return ScalarOutputs{2, {scalars.total, scalars.scale}};
  });
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(tamzolt, tamzoltEntry)
