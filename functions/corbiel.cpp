// `corbiel`: weighted second-degree shrinkage over n directions; its entry body (mexFunction or DEFUN_DLD) over the frame's runner.
#include "functions/corbiel.h"
#include "gateway/entry.h"
#include "gateway/runner.h"

namespace {

constexpr FunctionShape kCorbielShape = {
    "[Z1,Z2,Z3,P1,P2,P3] = corbiel(X1cmplx,X2cmplx,X3cmplx,lambdascalar,ascalar,bscalar,nscalar)",
    /*requiredArguments=*/7, /*matrixArguments=*/3, /*scalarArguments=*/4,
    /*matrixOutputs=*/6,     /*scalarOutputs=*/0,   /*directionScalar=*/3, /*fixedDirections=*/0,
};

template <class Host>
void corbielEntry(Host& host) {
  runEntry(kCorbielShape, host, [](const EntryCall<Host>& entry) {
    WeightedSecondDegreeCall call;
    entry.fill(&call);
    for (int j = 0; j < 3; ++j) call.x[j] = entry.arguments.matrices[j];
    for (int j = 0; j < 6; ++j) call.out[j] = entry.outputs.matrices[j];
    call.a = entry.arguments.scalars[1];
    call.b = entry.arguments.scalars[2];
    shrinkWeightedSecondDegree(call, entry.path);
    return ScalarOutputs{};
  });
}

}  // namespace

SHRINKAGE_DEFINE_ENTRY(corbiel, corbielEntry)
