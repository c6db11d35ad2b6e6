// The API declaration that MATLAB's own mex compiles into every MEX file, compiled only into the pre-built files (Windows, macOS, Linux for MATLAB).
//
// MATLAB calls mexfilerequiredapiversion when it loads a MEX file, to learn
// which release built it and which array API it expects. The pre-built files
// come in the two forms MATLAB's mex builds: -R2018a (interleaved complex,
// 64-bit dimensions, every array function imported under its _800 name) and
// -R2017b -compatibleArrayDims (separate real and imaginary arrays, 32-bit
// dimensions, mxCreateDoubleMatrix_700). Each declares the release and API of
// its form. The Octave builds leave this file out: Octave does not ask.
#include "gateway/host_api.h"

namespace {

#if defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX
// R2018a, the interleaved-complex API.
constexpr unsigned int kBuiltByRelease = 0x2018au;
constexpr unsigned int kTargetApiVersion = 0x08000000u;
#else
// R2017b, the separate-complex API with 32-bit dimensions.
constexpr unsigned int kBuiltByRelease = 0x2017bu;
constexpr unsigned int kTargetApiVersion = 0x07000000u;
#endif

}  // namespace

extern "C" SHRINKAGE_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_rel, unsigned int* target_api_ver) {
  *built_by_rel = kBuiltByRelease;
  *target_api_ver = kTargetApiVersion;
}
