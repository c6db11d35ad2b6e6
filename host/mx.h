// Our declarations of the host's array and print functions (separate-complex API with 32-bit dimensions, or interleaved-complex API), as libmx and libmex export them.
//
// These are the functions a MEX file imports; our libmx and libmex implement
// them with the behaviour of the real hosts where the code relies on it.
// Every function takes arrays that are alive (created and not destroyed);
// anything else, null included, is reported on standard error and the
// process aborts, where a real host would crash or corrupt memory. The
// functions are not thread-safe: a host runs MEX calls on one thread.
//
// Two APIs, as the real hosts have them. By default (the separate-complex
// API, 32-bit dimensions) mxGetPr and mxGetPi give the real and imaginary
// blocks and mxCreateDoubleMatrix is mxCreateDoubleMatrix_700 (the dimension
// functions likewise their _700 forms, with int sizes). Compiled with
// MX_HAS_INTERLEAVED_COMPLEX=1 (the interleaved-complex API, 64-bit
// dimensions) mxGetPr and mxGetPi are not declared, mxGetComplexDoubles gives
// the block of (re, im) pairs and mxCreateDoubleMatrix is
// mxCreateDoubleMatrix_800 (and the dimension functions their _800 forms,
// with size_t sizes). A complex double array is stored in one form,
// fixed when it is created (testhost.h); an accessor of the other form
// converts its storage first, as a host copies complex data between its own
// storage and a MEX file of the other form (hostStorageConversions counts it).
//
// Under MX_HAS_INTERLEAVED_COMPLEX=1 every function below resolves, by the
// macros at the end, to its entry point with the suffix _800, as the real
// header does under -R2018a, so an interleaved file imports only _800 names.
// The libraries export both sets: the plain (and _700) names of the
// separate form and the _800 names. The _800 functions behave as their
// plain counterparts unless said otherwise.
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
// The classes mxCreateNumericMatrix takes; only mxDOUBLE_CLASS is created here.
typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
} mxClassID;

#ifdef __cplusplus
extern "C" {
#endif

// ---- libmx ----------------------------------------------------------------

// Rows (M) and columns (N). N is the product of every dimension after the
// first (an M-by-N-by-P array has N*P columns).
HOST_IMPORT size_t mxGetM(const mxArray* array);
HOST_IMPORT size_t mxGetN(const mxArray* array);

// The type of dimension sizes in the API compiled for: int in the
// separate-complex API with 32-bit dimensions, size_t in the interleaved one.
#if defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX
typedef size_t mwSize;
#else
typedef int mwSize;
#endif

// The number of dimensions (2 or more) and the dimension sizes, as an array
// stores them: no trailing size 1 beyond the second (a 2-by-3-by-1 array is
// 2-by-3). The list belongs to the array; it stays valid until the array's
// dimensions are set again or it is destroyed. The _700 forms give each
// size as an int: its low 32 bits, as the size_t value converts.
HOST_IMPORT int mxGetNumberOfDimensions_700(const mxArray* array);
HOST_IMPORT const int* mxGetDimensions_700(const mxArray* array);
HOST_IMPORT size_t mxGetNumberOfDimensions_800(const mxArray* array);
HOST_IMPORT const size_t* mxGetDimensions_800(const mxArray* array);

// Sets the dimensions of an array to the `count` sizes at `sizes` (copied;
// fewer than two are padded with 1, trailing sizes 1 beyond the second
// dropped). Returns 0, or 1 (nothing changed) when memory runs out or
// failure injection says so (testhost.h). No data moves: a list whose
// product differs from the array's element count, or a negative size, is
// misuse (reported, abort), since our data blocks have the exact size.
HOST_IMPORT int mxSetDimensions_700(mxArray* array, const int* sizes, int count);
HOST_IMPORT int mxSetDimensions_800(mxArray* array, const size_t* sizes, size_t count);

// True when the array has imaginary parts (also for an empty or sparse one).
HOST_IMPORT bool mxIsComplex(const mxArray* array);
// True for the double class, full or sparse.
HOST_IMPORT bool mxIsDouble(const mxArray* array);
HOST_IMPORT bool mxIsSparse(const mxArray* array);
// True for double, single and the integer classes; false for logical and char.
HOST_IMPORT bool mxIsNumeric(const mxArray* array);

#if !(defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX) || defined(HOST_BUILDING_LIBRARY)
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
#endif

// One complex element of the interleaved form.
typedef struct {
  double real, imag;
} mxComplexDouble;

// The block of (re, im) pairs of a complex double array, M*N pairs,
// column-major, aligned to 8 bytes only (guard pages as for mxGetPr). Null for
// a real, non-double or sparse array and when M*N is 0.
HOST_IMPORT mxComplexDouble* mxGetComplexDoubles(const mxArray* array);

// The real part of the first element converted to double from any numeric
// class, logical (0 or 1) or char (its code). 0.0 for an empty or sparse
// array: nothing past a block is ever read.
HOST_IMPORT double mxGetScalar(const mxArray* array);

// A new m-by-n double matrix of zeros, complex for any complexity other than
// mxREAL. Null when m or n is negative, when the size overflows, when memory
// runs out, or when failure injection says so (testhost.h). The caller owns
// the array; created during a hostCall it is a temporary of that call.
HOST_IMPORT mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity);
// The same with 64-bit dimensions, stored in the interleaved form when complex.
HOST_IMPORT mxArray* mxCreateDoubleMatrix_800(size_t m, size_t n, mxComplexity complexity);
// A new real 1-by-1 double holding value; null as above.
HOST_IMPORT mxArray* mxCreateDoubleScalar(double value);

// The interleaved form's entry points (mxGetNumberOfDimensions_800,
// mxGetDimensions_800, mxSetDimensions_800 and mxCreateDoubleMatrix_800 are
// above).
HOST_IMPORT size_t mxGetM_800(const mxArray* array);
HOST_IMPORT size_t mxGetN_800(const mxArray* array);
HOST_IMPORT size_t mxGetNumberOfElements_800(const mxArray* array);
HOST_IMPORT bool mxIsComplex_800(const mxArray* array);
HOST_IMPORT bool mxIsDouble_800(const mxArray* array);
HOST_IMPORT bool mxIsNumeric_800(const mxArray* array);
HOST_IMPORT bool mxIsSparse_800(const mxArray* array);
HOST_IMPORT double mxGetScalar_800(const mxArray* array);
HOST_IMPORT mxComplexDouble* mxGetComplexDoubles_800(const mxArray* array);
// The data of a real full double array (null for complex, other classes,
// sparse or empty arrays); mxGetPr_800 is the same.
HOST_IMPORT double* mxGetDoubles_800(const mxArray* array);
HOST_IMPORT double* mxGetPr_800(const mxArray* array);
HOST_IMPORT mxArray* mxCreateDoubleScalar_800(double value);
// A new m-by-n array of a class (mxDOUBLE_CLASS only; null for others) and
// complexity: zeros from mxCreateNumericMatrix_800. mxCreateUninitNumericMatrix_800
// does not zero it: every double of the new block holds HOST_POISON_BITS (a quiet NaN
// with a fixed payload, which no arithmetic makes), so an element a call
// forgets to write shows in its outputs. Failure injection applies to both.
#define HOST_POISON_BITS 0x7ff8dead0badf00dull
HOST_IMPORT mxArray* mxCreateNumericMatrix_800(size_t m, size_t n, mxClassID cls, mxComplexity complexity);
HOST_IMPORT mxArray* mxCreateUninitNumericMatrix_800(size_t m, size_t n, mxClassID cls, mxComplexity complexity);
HOST_IMPORT void mxDestroyArray_800(mxArray* array);
// Memory from the C heap (null for 0 bytes or when there is none); mxFree
// of null does nothing. Both forms' names.
HOST_IMPORT void* mxMalloc(size_t bytes);
HOST_IMPORT void* mxCalloc(size_t count, size_t size);
HOST_IMPORT void mxFree(void* pointer);
HOST_IMPORT void* mxMalloc_800(size_t bytes);
HOST_IMPORT void* mxCalloc_800(size_t count, size_t size);
HOST_IMPORT void mxFree_800(void* pointer);
HOST_IMPORT void mxDestroyArray(mxArray* array);

// ---- libmex ---------------------------------------------------------------

// Formats like printf and appends the text exactly (no newline added) to the
// printed text (testhost.h); returns the number of characters, or a negative
// value on a formatting error, when nothing is appended.
HOST_IMPORT int mexPrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Registers f to run when the host clears the MEX file (testhost.h:
// hostRunExitFunctions, or the fixture's unload) or exits; a function
// already registered is kept once. Returns 0.
HOST_IMPORT int mexAtExit(void (*f)(void));
HOST_IMPORT int mexPrintf_800(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
HOST_IMPORT int mexAtExit_800(void (*f)(void));
// The functions never call it; a host would end the call with the message.
// Here the message goes to standard error and the process aborts.
HOST_IMPORT void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
HOST_IMPORT void mexErrMsgIdAndTxt_800(const char* id, const char* format, ...);

#ifdef __cplusplus
}
#endif

// As with the host's own header, the creation and dimension calls resolve to
// the entry points of the API compiled for.
#if defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX
#define mxGetM mxGetM_800
#define mxGetN mxGetN_800
#define mxGetNumberOfElements mxGetNumberOfElements_800
#define mxIsComplex mxIsComplex_800
#define mxIsDouble mxIsDouble_800
#define mxIsNumeric mxIsNumeric_800
#define mxIsSparse mxIsSparse_800
#define mxGetScalar mxGetScalar_800
#define mxGetComplexDoubles mxGetComplexDoubles_800
#define mxGetDoubles mxGetDoubles_800
#define mxGetPr mxGetPr_800
#define mxCreateDoubleScalar mxCreateDoubleScalar_800
#define mxCreateNumericMatrix mxCreateNumericMatrix_800
#define mxCreateUninitNumericMatrix mxCreateUninitNumericMatrix_800
#define mxDestroyArray mxDestroyArray_800
#define mxMalloc mxMalloc_800
#define mxCalloc mxCalloc_800
#define mxFree mxFree_800
#define mexPrintf mexPrintf_800
#define mexAtExit mexAtExit_800
#define mexErrMsgIdAndTxt mexErrMsgIdAndTxt_800
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_800
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_800
#define mxGetDimensions mxGetDimensions_800
#define mxSetDimensions mxSetDimensions_800
#else
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_700
#define mxGetDimensions mxGetDimensions_700
#define mxSetDimensions mxSetDimensions_700
#endif
