// Scalar (one-lane) instantiation of the second-degree kernel (brevane), every machine's path, and the dispatch to the path a call asks for.
#include "functions/brevane_kernel.h"

double scalar::shrinkSecondDegree(const SecondDegreeCall& call) { return runSecondDegreeForCall<ScalarLanes>(call); }

SHRINKAGE_DEFINE_KERNEL_DISPATCH(SecondDegreeCall, double, shrinkSecondDegree)
