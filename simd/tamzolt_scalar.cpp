// Scalar (one-lane) instantiation of the third-degree kernel (tamzolt), every machine's path, and the dispatch to the path a call asks for.
#include "functions/tamzolt_kernel.h"

ThirdDegreeScalars scalar::shrinkThirdDegree(const ThirdDegreeCall& call) { return runThirdDegreeForCall<ScalarLanes>(call); }

SHRINKAGE_DEFINE_KERNEL_DISPATCH(ThirdDegreeCall, ThirdDegreeScalars, shrinkThirdDegree)
