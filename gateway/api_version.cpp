// The API declaration that MATLAB's own mex compiles into every MEX file, compiled only into the pre-built files (Windows, macOS, Linux for MATLAB).
//
// MATLAB calls mexfilerequiredapiversion when it loads a MEX file, to learn
// which release built it and which array API it expects. The pre-built files
// are built like `mex -R2017b -compatibleArrayDims`: separate real and
// imaginary arrays, 32-bit dimensions (mxCreateDoubleMatrix_700), so they
// declare R2017b and that API. The Octave builds and our test builds leave
// this file out: Octave does not ask, and our host layer does not either.
#include "gateway/host_api.h"

namespace {

// The release that the API corresponds to, written as hex digits: R2017b.
constexpr unsigned int kBuiltByRelease = 0x2017bu;
// The separate-complex API with 32-bit dimensions (-R2017b -compatibleArrayDims).
constexpr unsigned int kTargetApiVersion = 0x07000000u;

}  // namespace

extern "C" SHRINKAGE_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_rel, unsigned int* target_api_ver) {
  *built_by_rel = kBuiltByRelease;
  *target_api_ver = kTargetApiVersion;
}
