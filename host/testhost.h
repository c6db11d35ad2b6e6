// Test side of our host layer: building arguments, calling a mexFunction as a host does, and what the call left behind.
//
// Both libraries (libmx, libmex) export these next to the host functions. A
// host-created array keeps its data in exact-size blocks; with guard pages on
// (the default on Linux) each data block ends at an inaccessible page, so a
// read or write one element past its end faults at once even without a
// sanitizer. Slots beyond those a call may use are watched, and every array
// is counted, so leaks show as a non-zero live count.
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

// The most output slots a call can have in a test.
#define HOST_MAX_SLOTS 16

typedef struct {
  int slots;                         // max(nlhs, 1): the slots the function was given
  mxArray* outputs[HOST_MAX_SLOTS];  // what the function stored in each slot (null: unassigned)
  int assigned;                      // how many of the slots were assigned
  int slotOverrun;                   // non-zero when anything was written past the slots
  size_t freedTemporaries;           // arrays created during the call, not stored, freed at return
} HostCallResult;

#ifdef __cplusplus
extern "C" {
#endif

// libmx: arrays. A new array holds zeros. Sparse arrays hold m*n zeros' worth
// of nothing: no stored element, null data pointers, as a host's empty sparse
// would. Element sizes follow the class (8 for double, 4 for single, ...).
HOST_IMPORT mxArray* hostCreateArray(HostClass cls, int isComplex, int isSparse, size_t m, size_t n);
HOST_IMPORT mxArray* hostCreateComplexMatrix(size_t m, size_t n, const double* re, const double* im);
HOST_IMPORT void* hostRealData(const mxArray* array);
HOST_IMPORT void* hostImagData(const mxArray* array);
HOST_IMPORT HostClass hostClassOf(const mxArray* array);
HOST_IMPORT void hostDestroyArray(mxArray* array);
HOST_IMPORT size_t hostLiveArrays(void);

// libmx: guard pages on data blocks (on by default where the platform has them).
HOST_IMPORT void hostSetGuardPages(int enabled);

// libmx: failure injection. After `successes` more successful array
// creations, every further creation returns null; a negative value turns it off.
HOST_IMPORT void hostFailArrayCreationAfter(long successes);

// libmx: calls f as a host does: max(nlhs, 1) slots, guard slots behind
// them, arrays created during the call and not stored in a slot freed when
// it returns. Stored outputs pass to the caller (free with hostDestroyArray
// or hostReleaseResult). Returns 0, or -1 when nlhs is out of range.
HOST_IMPORT int hostCall(HostMexFunction f, int nlhs, int nrhs, const mxArray* prhs[], HostCallResult* result);
HOST_IMPORT void hostReleaseResult(HostCallResult* result);

// libmex: text printed through mexPrintf since the last clear, exactly as printed.
HOST_IMPORT const char* hostPrintedText(void);
HOST_IMPORT void hostClearPrintedText(void);
// libmex: also echo printed text to standard output (off by default).
HOST_IMPORT void hostEchoPrintedText(int enabled);

#ifdef __cplusplus
}
#endif
