// Our declarations of the host's array and print functions (separate-complex API, 32-bit dimensions), as libmx and libmex export them.
#pragma once

#include <stddef.h>

#if defined(_WIN32)
#define HOST_IMPORT __declspec(dllimport)
#else
#define HOST_IMPORT
#endif

#if defined(HOST_BUILDING_LIBRARY)
#undef HOST_IMPORT
#if defined(_WIN32)
#define HOST_IMPORT __declspec(dllexport)
#else
#define HOST_IMPORT __attribute__((visibility("default")))
#endif
#endif

typedef struct mxArray_tag mxArray;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#ifdef __cplusplus
extern "C" {
#endif

// libmx
HOST_IMPORT size_t mxGetM(const mxArray* array);
HOST_IMPORT size_t mxGetN(const mxArray* array);
HOST_IMPORT bool mxIsComplex(const mxArray* array);
HOST_IMPORT bool mxIsDouble(const mxArray* array);
HOST_IMPORT bool mxIsSparse(const mxArray* array);
HOST_IMPORT bool mxIsNumeric(const mxArray* array);
HOST_IMPORT double* mxGetPr(const mxArray* array);
HOST_IMPORT double* mxGetPi(const mxArray* array);
HOST_IMPORT double mxGetScalar(const mxArray* array);
HOST_IMPORT mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity);
HOST_IMPORT mxArray* mxCreateDoubleScalar(double value);

// libmex
HOST_IMPORT int mexPrintf(const char* format, ...);

#ifdef __cplusplus
}
#endif

// As with the host's own header under 32-bit dimensions, the creation call
// resolves to the _700 entry point.
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
