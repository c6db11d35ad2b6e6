// Our declarations of the host's array and print functions (separate-complex API, 32-bit dimensions), as libmx and libmex export them.
//
// These are the functions a MEX file imports; our libmx and libmex implement
// them with the behaviour of the real hosts where the code relies on it.
// Every function takes arrays that are alive (created and not destroyed);
// anything else, null included, is reported on standard error and the
// process aborts, where a real host would crash or corrupt memory. The
// functions are not thread-safe: a host runs MEX calls on one thread.
#pragma once

#include <stddef.h>
#if !defined(__cplusplus)
#include <stdbool.h>
#endif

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

// ---- libmx ----------------------------------------------------------------

// Rows (M) and columns (N).
HOST_IMPORT size_t mxGetM(const mxArray* array);
HOST_IMPORT size_t mxGetN(const mxArray* array);

// True when the array has imaginary parts (also for an empty or sparse one).
HOST_IMPORT bool mxIsComplex(const mxArray* array);
// True for the double class, full or sparse.
HOST_IMPORT bool mxIsDouble(const mxArray* array);
HOST_IMPORT bool mxIsSparse(const mxArray* array);
// True for double, single and the integer classes; false for logical and char.
HOST_IMPORT bool mxIsNumeric(const mxArray* array);

// The real and imaginary data blocks as they are, whatever the class: for a
// full array M*N elements of the class's size (8 bytes for double, 4 for
// single and 32-bit integers, 2 for char, 1 for logical), column-major; an
// array of a class other than double therefore holds fewer than M*N doubles.
// Null when M*N is 0, and always null for our sparse arrays, which store no
// element. mxGetPi is null for a real array. The blocks are aligned to their
// element size only (not to 16 or 32 bytes), and when guard pages are on the
// byte after the last one is inaccessible.
HOST_IMPORT double* mxGetPr(const mxArray* array);
HOST_IMPORT double* mxGetPi(const mxArray* array);

// The real part of the first element converted to double from any numeric
// class, logical (0 or 1) or char (its code). 0.0 for an empty or sparse
// array: nothing past a block is ever read.
HOST_IMPORT double mxGetScalar(const mxArray* array);

// A new m-by-n double matrix of zeros, complex for any complexity other than
// mxREAL. Null when m or n is negative, when the size overflows, when memory
// runs out, or when failure injection says so (testhost.h). The caller owns
// the array; created during a hostCall it is a temporary of that call.
HOST_IMPORT mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity);
// A new real 1-by-1 double holding value; null as above.
HOST_IMPORT mxArray* mxCreateDoubleScalar(double value);

// ---- libmex ---------------------------------------------------------------

// Formats like printf and appends the text exactly (no newline added) to the
// printed text (testhost.h); returns the number of characters, or a negative
// value on a formatting error, when nothing is appended.
HOST_IMPORT int mexPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

// As with the host's own header under 32-bit dimensions, the creation call
// resolves to the _700 entry point.
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
