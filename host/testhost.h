// Test side of our host layer: building arguments, calling a mexFunction as a host does, and what the call left behind.
//
// Both libraries (libmx, libmex) export these next to the host functions. A
// host-created array keeps its data in exact-size blocks; with guard pages on
// (the default on Linux) each data block ends at an inaccessible page, so a
// read or write one element past its end faults at once even without a
// sanitizer. Slots beyond those a call may use are watched, and every array
// is counted, so leaks show as a non-zero live count. Like the host
// functions, these are for one thread at a time.
#pragma once

#include <stddef.h>

#include "host/mx.h"

typedef enum {
  hostDouble = 0,
  hostSingle,
  hostInt8,
  hostUint8,
  hostInt16,
  hostUint16,
  hostInt32,
  hostUint32,
  hostInt64,
  hostUint64,
  hostLogical,
  hostChar,
} HostClass;

typedef void (*HostMexFunction)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// The most output slots a call can have in a test, guard slots included.
#define HOST_MAX_SLOTS 16
// Watched slots after the call's own slots (one more sits before them).
#define HOST_GUARD_SLOTS 4
// The largest nlhs hostCall accepts.
#define HOST_MAX_NLHS (HOST_MAX_SLOTS - HOST_GUARD_SLOTS)

typedef struct {
  int slots;                         // max(nlhs, 1): the slots the function was given
  mxArray* outputs[HOST_MAX_SLOTS];  // the array stored in each slot, owned by the caller (null: unassigned,
                                     // or a slot rejected below); null from index `slots` on
  int assigned;                      // how many of the slots were non-null after the call
  int slotOverrun;                   // non-zero when anything was written before or past the slots
  size_t freedTemporaries;           // arrays created during the call, not stored, freed at return
  int duplicateOutputs;              // slots holding an array already stored in an earlier slot
  int foreignOutputs;                // slots holding something not created during this call
                                     // (an argument, an older array, garbage); left out of outputs
  int abandoned;                     // non-zero when the host left the function from inside a failing
                                     // creation (hostLeaveOnFailedCreation); its temporaries were freed
} HostCallResult;

#ifdef __cplusplus
extern "C" {
#endif

// Storage of a complex double array: two blocks (real, imaginary), or one
// block of (re, im) pairs.
typedef enum { hostSplitStorage = 0, hostInterleavedStorage = 1 } HostComplexStorage;

// libmx: arrays. A new array holds zeros. Sparse arrays hold m*n zeros' worth
// of nothing: no stored element, null data pointers, as a host's empty sparse
// would. Element sizes follow the class (8 for double, 4 for single, ...).
// Null when the size overflows, memory runs out, or for complex logical or
// char (no host has those). Failure injection does not apply here.
HOST_IMPORT mxArray* hostCreateArray(HostClass cls, int isComplex, int isSparse, size_t m, size_t n);
// A full complex double m-by-n copied from re and im (m*n each); a null re
// or im leaves those parts zero.
HOST_IMPORT mxArray* hostCreateComplexMatrix(size_t m, size_t n, const double* re, const double* im);
// A full complex double array of `count` dimensions `sizes` (stored as
// mxSetDimensions stores them), copied from re and im (the product of the
// sizes each), like hostCreateComplexMatrix; null when the product does not
// fit or as above. Its M is sizes[0] and its N the product of the others.
HOST_IMPORT mxArray* hostCreateComplexArray(size_t count, const size_t* sizes, const double* re, const double* im);
// The storage of the full complex double arrays that the three functions above
// create from now on: hostSplitStorage (the default) or
// hostInterleavedStorage. Arrays of other classes, real or sparse arrays
// keep separate blocks. mxCreateDoubleMatrix_700 always creates split
// storage, mxCreateDoubleMatrix_800 interleaved storage.
HOST_IMPORT void hostSetComplexStorage(HostComplexStorage storage);
// The current storage of a complex double array (hostSplitStorage for others).
HOST_IMPORT HostComplexStorage hostComplexStorageOf(const mxArray* array);
// Storage conversions made so far by accessors of the other form (mxGetPr,
// mxGetPi, hostRealData and hostImagData on interleaved storage,
// mxGetComplexDoubles on split storage), each a copy into new blocks.
HOST_IMPORT size_t hostStorageConversions(void);
// The data blocks as mxGetPr and mxGetPi give them (converting as they do).
HOST_IMPORT void* hostRealData(const mxArray* array);
HOST_IMPORT void* hostImagData(const mxArray* array);
HOST_IMPORT HostClass hostClassOf(const mxArray* array);
// Bytes per element of a class (8 for double, 4 for single, 1 for logical, ...).
HOST_IMPORT size_t hostElementSize(HostClass cls);
// Destroys a live array (any other pointer aborts); null is ignored.
// Destroying a temporary of the running call takes it off the call's list.
HOST_IMPORT void hostDestroyArray(mxArray* array);
// Arrays created (by any function here or in mx.h) and not yet destroyed.
HOST_IMPORT size_t hostLiveArrays(void);

// libmx: guard pages on data blocks (on by default where the platform has
// them, off by default in AddressSanitizer builds so that the sanitizer sees
// exact-size heap blocks). Applies to arrays created afterwards. Where the
// platform has none, enabling them changes nothing.
HOST_IMPORT void hostSetGuardPages(int enabled);
HOST_IMPORT int hostGuardPagesEnabled(void);

// libmx: whether mxCreateUninitNumericMatrix_800 fills its block with the
// poison value (on, the default). Off, its unguarded blocks come from malloc
// with their pages untouched, as a host's uninitialised blocks do: the loop
// bench (bench/loop_bench.cpp) measures what a call costs there.
HOST_IMPORT void hostSetUninitialisedPoison(int enabled);

// libmx: failure injection for mxCreateDoubleMatrix_700,
// mxCreateDoubleMatrix_800 and mxCreateDoubleScalar, and for
// mxSetDimensions_700 and mxSetDimensions_800 (a host allocates the new
// list). After `successes` more successful ones, every further creation
// returns null and every setting returns 1; a negative value turns it off
// (the default).
HOST_IMPORT void hostFailArrayCreationAfter(long successes);

// What a creation or setting that fails (by injection, above) does:
// hostFailureReturns (the default) returns null or 1 to the function; the
// other two leave the function from inside the failing call, as real hosts
// do when their allocator fails (MATLAB's mxCreate* ends the MEX call,
// Octave's allocators raise Octave's error): hostFailureThrows with a C++
// exception that unwinds through the function's frames, hostFailureJumps
// with a longjmp that skips them (nothing of the function's runs after the
// failing call). Either way hostCall frees the call's temporaries, assigns
// nothing and reports the call abandoned. Only inside a hostCall; outside
// one a failure returns as by default.
typedef enum { hostFailureReturns = 0, hostFailureThrows = 1, hostFailureJumps = 2 } HostFailureMode;
HOST_IMPORT void hostLeaveOnFailedCreation(HostFailureMode mode);

// libmx: calls f as a host does: max(nlhs, 1) null slots with watched slots
// before and behind them; arrays created during the call and not stored in a
// slot are freed when it returns. Stored outputs pass to the caller (free
// them with hostDestroyArray or hostReleaseResult). Returns 0, or -1 (and
// calls nothing) when nlhs is negative or above HOST_MAX_NLHS, or f or
// result is null. Calls may nest; each has its own temporaries.
HOST_IMPORT int hostCall(HostMexFunction f, int nlhs, int nrhs, const mxArray* prhs[], HostCallResult* result);
// Destroys result's outputs (each once) and clears them.
HOST_IMPORT void hostReleaseResult(HostCallResult* result);

// libmx: the kernel path the last call ran, as its entry point reported it
// ("scalar", "sse2", "avx2"; "" when none did since the last clear). Only our
// Linux test build of the functions reports (core/cpu.h); the name belongs to
// the reporting MEX file and stays valid while that file is loaded. Reports
// may come from any thread.
HOST_IMPORT void hostNoteKernelPath(const char* name);
HOST_IMPORT const char* hostLastKernelPath(void);
HOST_IMPORT void hostClearKernelPath(void);

// libmex: text printed through mexPrintf since the last clear, exactly as
// printed. The pointer stays valid until the next print or clear.
HOST_IMPORT const char* hostPrintedText(void);
// Length of the printed text (it may hold NUL characters).
HOST_IMPORT size_t hostPrintedLength(void);
HOST_IMPORT void hostClearPrintedText(void);
// libmex: also echo printed text to standard output (off by default).
HOST_IMPORT void hostEchoPrintedText(int enabled);

// libmex: the functions registered with mexAtExit, as a host clears MEX
// files. A host runs each before it unmaps the file that registered it, and
// the remaining ones when the process exits (libmex does that at exit).
typedef void (*HostExitFunction)(void);
// The registered functions not yet run, in registration order.
HOST_IMPORT size_t hostExitFunctionCount(void);
HOST_IMPORT HostExitFunction hostExitFunctionAt(size_t index);
// Runs a registered function once and forgets it (nothing when not registered).
HOST_IMPORT void hostRunExitFunction(HostExitFunction f);
// Runs every registered function, the latest first, and forgets them (clear mex).
HOST_IMPORT void hostRunExitFunctions(void);

#ifdef __cplusplus
}
#endif
