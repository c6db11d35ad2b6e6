// Selects the host's array interface: our own declarations, GNU Octave's mex.h, or MATLAB's mex.h (separate complex only).
#pragma once

#if defined(SHRINKAGE_OWN_HOST)
// Our Linux build and the Windows cross build, linked against our libmx and libmex.
#include "host/mx.h"
#else
// Octave's mkoctfile --mex, or MATLAB's mex -R2017b -compatibleArrayDims; both
// put the host's mex.h on the include path.
#include "mex.h"
#endif

// The kernels read real and imaginary parts as two separate arrays; under the
// interleaved-complex API (MATLAB -R2018a and later) mxGetPi does not exist.
#if defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX
#error "Build with the separate-complex API: mex -R2017b -compatibleArrayDims (the interleaved-complex API has no mxGetPi)"
#endif

// mexFunction is the one symbol a MEX file exports; everything else is hidden
// (the build compiles with hidden visibility, or a .def file on Windows).
#if defined(_WIN32)
#define SHRINKAGE_EXPORT __declspec(dllexport)
#else
#define SHRINKAGE_EXPORT __attribute__((visibility("default")))
#endif

// The entry point's name. A MEX file exports it as mexFunction; the test
// library, which links all four functions into one program, gives each its
// own name (shrinkMexFunction, ...) so they can stand side by side.
#if defined(SHRINKAGE_DISTINCT_ENTRY_NAMES)
#define SHRINKAGE_ENTRY(name) name##MexFunction
#else
#define SHRINKAGE_ENTRY(name) mexFunction
#endif
