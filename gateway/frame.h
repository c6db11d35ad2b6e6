// Entry frame shared by the four MEX functions: argument checks, the messages, reading arguments, creating and storing outputs.
//
// A mexFunction is thin plumbing over these pieces, all inside the
// FloatingPointScope it takes first (core/fpstate.h):
//   readFrameArguments -> buildDirectionTable -> createMatrixOutputs ->
//   kernel -> createScalarOutput... -> storeOutputs -> releaseDirectionTable.
// Only the outputs the caller will receive are created: slots 1 ..
// max(nlhs, 1) (the host always provides slot 1, whose value becomes ans).
// An output beyond them would be formed, freed by the host and never seen,
// so the kernels get a null view for each matrix output not requested and
// skip it, and the running sum T is not formed when its slot is not
// requested; what is returned has the same bits either way. Nothing is
// stored in an output slot until every requested output exists, so a call
// that fails anywhere assigns no output; arrays created and not stored are
// freed by the host when the call returns, as MATLAB and Octave do.
#pragma once

#include "core/shrinkage.h"
#include "core/threads.h"
#include "gateway/host_api.h"

// The two fixed messages of every function, printed as the format of
// mexPrintf with no arguments and no newline. All four functions print them
// word for word, with the first-degree usage.
constexpr char kComplexInputMessage[] =
    "Expects complex inputs; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)";
constexpr char kArgumentCountMessage[] =
    "Incorrect number of arguments; expects [Z1,Z2] = shrink(Acmplx,Bcmplx,lambdascalar)";

// Printed with the offending argument's 1-based position and the function's
// own usage, when an argument would be read out of bounds or is not what the
// function reads (see readFrameArguments).
constexpr char kInvalidArgumentFormat[] = "Invalid argument %d; expects %s";

// Printed with the function's own usage when the direction table or an
// output cannot be allocated.
constexpr char kOutOfMemoryFormat[] = "Not enough memory for this call; expects %s";

constexpr int kMaxMatrixArguments = 4;
constexpr int kMaxScalarArguments = 4;
constexpr int kMaxMatrixOutputs = 8;
constexpr int kMaxOutputs = 10;

// What differs between the four functions' frames.
struct FunctionShape {
  const char* usage;      // the function's own usage, for kInvalidArgumentFormat and kOutOfMemoryFormat
  int requiredArguments;  // fewer gives kArgumentCountMessage
  int matrixArguments;    // arguments 1 .. matrixArguments are complex M-by-N matrices
  int scalarArguments;    // the next ones are scalars, read with mxGetScalar
  int matrixOutputs;      // outputs 1 .. matrixOutputs are complex M-by-N matrices
  int scalarOutputs;      // the next ones are real 1-by-1
};

// The most elements a matrix argument may have: the interleaved form's
// pairs then take at most SIZE_MAX bytes, and every index of a double
// (2 * M * N at most) fits in int64_t.
constexpr size_t kMaxElements = static_cast<size_t>(-1) / (2 * sizeof(double));

// The arguments of one call, read.
struct FrameArguments {
  size_t rows;     // M of argument 1
  size_t columns;  // N of argument 1
  int64_t count;   // M * N
  // Argument 1's dimensions, which every matrix output takes: an
  // M-by-N1-by-N2... argument gives M-by-N1-by-N2... outputs (N = N1*N2*...).
  hostform::Dimensions dimensions;
  ComplexLayout layout;  // of every matrix view, the host's (gateway/host_api.h)
  ComplexView matrices[kMaxMatrixArguments];
  double scalars[kMaxScalarArguments];
};

// The outputs of one call: created first, stored in slots last. Only the
// first `requested` outputs exist; the views of matrix outputs beyond them
// are null (re = im = null), which the kernels take as "not requested".
struct FrameOutputs {
  mxArray* arrays[kMaxOutputs];
  MutableComplexView matrices[kMaxMatrixOutputs];
  int requested;  // min(max(nlhs, 1), the function's output count)
  int created;
};

// Runs the checks in this order and, when they pass, reads the arguments:
//  1. fewer than two arguments: kArgumentCountMessage;
//  2. argument 1 or 2 not complex (both are asked): kComplexInputMessage;
//  3. fewer than shape.requiredArguments: kArgumentCountMessage;
//  4. the first argument, in position order, that cannot be read safely:
//     kInvalidArgumentFormat with its position. A matrix argument must be a
//     full complex double array with argument 1's rows and columns (its
//     columns N folded from every dimension after the first, as mxGetN
//     gives them: a 4-by-6 argument goes with a 4-by-2-by-3 argument 1);
//     argument 1's M and N must be at most hostform::kMaxDimension (in the
//     separate form, 32-bit signed integers) and M * N at most kMaxElements,
//     and the dimensions the host gives for it must be M first and then
//     sizes, each at most kMaxDimension, whose product is N (so that the
//     outputs can be given them); a scalar argument must be numeric and not
//     empty.
// The matrix views are those of the host's complex form, in its layout.
// Arguments after the required ones are never looked at. On failure exactly
// one message has been printed and false is returned; nothing is allocated.
bool readFrameArguments(const FunctionShape& shape, int nrhs, const mxArray* prhs[], FrameArguments* arguments);

// The direction count from its argument's double: truncation toward zero to a
// 32-bit signed integer; NaN and values whose truncation lies outside the
// 32-bit range give -2147483648 (no directions). Never an undefined cast.
int32_t directionCountFromDouble(double value);

// Sets outputs->requested from nlhs, creates the requested matrix outputs
// (complex, with argument 1's dimensions: rows-by-columns for a matrix, the
// same N-D shape otherwise; the first min(requested, shape.matrixOutputs))
// in slot order and fills outputs->matrices with their writable views, null
// views for the others. On an allocation failure prints kOutOfMemoryFormat
// and returns false; what was created is left to the host to free.
bool createMatrixOutputs(const FunctionShape& shape, const FrameArguments& arguments, int nlhs,
                         FrameOutputs* outputs);

// Whether output `position` (1-based, in the function's output order) will be
// returned, so that it must be created and computed.
bool outputRequested(const FrameOutputs& outputs, int position);

// Creates the next output as a real 1-by-1 holding value when it is
// requested (nothing otherwise; then returns true). On an allocation failure
// prints kOutOfMemoryFormat and returns false.
bool createScalarOutput(const FunctionShape& shape, double value, FrameOutputs* outputs);

// The threads a call of `count` elements and n directions uses
// (threadCountForCall). When that is more than one, the worker pool it runs
// on is registered with the host (mexAtExit) to be shut down before the
// host unmaps the file.
int frameThreadCount(int64_t count, int32_t n);

// Prints kOutOfMemoryFormat with the function's usage.
void printOutOfMemory(const FunctionShape& shape);

// Stores the created outputs in slots 1 .. min(created, max(nlhs, 1)), never
// past the slots the host provides (with every requested output created,
// that is all of them, and no array is left for the host to free).
void storeOutputs(int nlhs, mxArray* plhs[], const FrameOutputs& outputs);
