// Entry frame shared by the four functions on every host: argument checks, the messages and their order, reading arguments, creating and storing outputs.
//
// One runner (gateway/runner.h) puts these pieces together for every
// function's entry body, inside the FloatingPointScope that the adapter's
// entry point (SHRINKAGE_DEFINE_ENTRY) takes around it (core/fpstate.h):
//   readFrameArguments -> createMatrixOutputs -> the direction table ->
//   kernel -> the table released -> createScalarOutput... -> storeOutputs.
// Only the outputs the caller will receive are created: slots 1 ..
// max(nlhs, 1) (the host always provides slot 1, whose value becomes ans).
// An output beyond them would be formed, freed by the host and never seen,
// so the kernels get a null view for each matrix output not requested and
// skip it, and the running sum T is not formed when its slot is not
// requested; what is returned has the same bits either way. Nothing is
// stored in an output slot until every requested output exists, so a call
// that fails anywhere assigns no output; what was created and not stored is
// freed by the host (or the adapter) when the call returns.
//
// The host adapter. The frame reaches the host only through an adapter
// object `host` whose type meets the contract of gateway/host_adapter.h
// (MexHost or OctaveHost; gateway/entry.h picks the one the build is for).
#pragma once

#include "core/pages.h"
#include "core/shrinkage.h"
#include "core/threads.h"
#include "gateway/host_adapter.h"

// The two fixed messages of every function, printed with no newline. All
// four functions print them word for word, with the first-degree usage.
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

// Room for the longest message (a format with the longest usage), with room to spare.
constexpr int kMessageCapacity = 512;

constexpr int kMaxMatrixArguments = 4;
constexpr int kMaxScalarArguments = 4;
constexpr int kMaxMatrixOutputs = 8;
constexpr int kMaxOutputs = 10;

// What differs between the four functions' frames.
struct FunctionShape {
  const char* usage;      // the function's own usage, for kInvalidArgumentFormat and kOutOfMemoryFormat
  int requiredArguments;  // fewer gives kArgumentCountMessage
  int matrixArguments;    // arguments 1 .. matrixArguments are complex M-by-N matrices
  int scalarArguments;    // the next ones are scalars, read as mxGetScalar reads them
  int matrixOutputs;      // outputs 1 .. matrixOutputs are complex M-by-N matrices
  int scalarOutputs;      // the next ones are real 1-by-1
  // Where the direction count comes from: the scalar argument of this index
  // (0-based among the scalars), truncated as directionCountFromDouble does,
  // or, when it is negative, the fixed count fixedDirections.
  int directionScalar;
  int32_t fixedDirections;
};

// The most elements a matrix argument may have: the interleaved form's
// pairs then take at most SIZE_MAX bytes, and every index of a double
// (2 * M * N at most) fits in int64_t.
constexpr size_t kMaxElements = static_cast<size_t>(-1) / (2 * sizeof(double));

// The arguments of one call, read.
template <class Host>
struct FrameArguments {
  size_t rows;     // M of argument 1
  size_t columns;  // N of argument 1
  int64_t count;   // M * N
  // Argument 1's dimensions, which every matrix output takes: an
  // M-by-N1-by-N2... argument gives M-by-N1-by-N2... outputs (N = N1*N2*...).
  typename Host::Dimensions dimensions;
  ComplexLayout layout;  // of every matrix view, the host's
  ComplexView matrices[kMaxMatrixArguments];
  double scalars[kMaxScalarArguments];
};

// The outputs of one call: created first (the adapter holds them), stored in
// slots last. Only the first `requested` outputs exist; the views of matrix
// outputs beyond them are null (re = im = null), which the kernels take as
// "not requested".
struct FrameOutputs {
  MutableComplexView matrices[kMaxMatrixOutputs];
  int requested;  // min(max(nlhs, 1), the function's output count)
  int created;
};

// The direction count from its argument's double: truncation toward zero to a
// 32-bit signed integer; NaN and values whose truncation lies outside the
// 32-bit range give -2147483648 (no directions). Never an undefined cast.
int32_t directionCountFromDouble(double value);

namespace frame {

// Writes `format` into buffer (terminated, cut at its size) with its %d
// replaced by position and its %s by usage, the only conversions the
// frame's formats hold; the longest usage leaves room to spare. Our own
// formatting, since the freestanding macOS build has no C library headers.
void formatMessage(char (&buffer)[kMessageCapacity], const char* format, int position, const char* usage);

// Whether argument 1's dimensions can be given to the outputs: rows first,
// then sizes that fold into its columns, each within the form's bound. A
// host gives them so; the check keeps a size that the form's dimension type
// cannot hold (in the separate MEX form, the low 32 bits of a larger one,
// which a 3-by-0-by-2^31 array has) from reaching the outputs.
template <class Dimensions>
bool outputDimensionsFit(const Dimensions& dims, size_t rows, size_t columns, size_t maxDimension) {
  if (dims.matrix()) return true;
  bool empty = false, fits = true;
  size_t folded = 1;
  for (decltype(dims.count) k = 0; k < dims.count; ++k) {
    const size_t size = dims.size(k);
    if (size > maxDimension) return false;
    if (k == 0) {
      if (size != rows) return false;
    } else if (size == 0) {
      empty = true;
    } else if (folded > columns / size) {
      fits = false;  // the product already exceeds the columns
    } else {
      folded *= size;
    }
  }
  return empty ? columns == 0 : fits && folded == columns;
}

// Huge-page advice (core/pages.h) for the blocks of a new output of `count`
// elements, before the kernel threads first write them: one block of pairs
// in the interleaved layout, a real and an imaginary block in the split one.
inline void adviseOutputPages(const MutableComplexView& view, ComplexLayout layout, int64_t count) {
  const size_t doubles = static_cast<size_t>(count);
  if (layout == ComplexLayout::kInterleaved) {
    adviseHugePages(view.re, 2 * sizeof(double) * doubles);
  } else {
    adviseHugePages(view.re, sizeof(double) * doubles);
    adviseHugePages(view.im, sizeof(double) * doubles);
  }
}

template <class Host>
bool isComplexMatrixLike(Host& host, int j, size_t rows, size_t columns) {
  return host.isDouble(j) && !host.isSparse(j) && host.isComplex(j) && host.rows(j) == rows &&
         host.columns(j) == columns;
}

template <class Host>
bool isReadableScalar(Host& host, int j) {
  return host.isNumeric(j) && host.rows(j) != 0 && host.columns(j) != 0;
}

template <class Host>
void printInvalidArgument(Host& host, int position, const char* usage) {
  char text[kMessageCapacity];
  formatMessage(text, kInvalidArgumentFormat, position, usage);
  host.print(text);
}

}  // namespace frame

// Prints kOutOfMemoryFormat with the function's usage.
template <class Host>
void printOutOfMemory(Host& host, const FunctionShape& shape) {
  char text[kMessageCapacity];
  frame::formatMessage(text, kOutOfMemoryFormat, 0, shape.usage);
  host.print(text);
}

// Runs the checks in this order and, when they pass, reads the arguments:
//  1. fewer than two arguments: kArgumentCountMessage;
//  2. argument 1 or 2 not complex (both are asked): kComplexInputMessage;
//  3. fewer than shape.requiredArguments: kArgumentCountMessage;
//  4. the first argument, in position order, that cannot be read safely:
//     kInvalidArgumentFormat with its position. A matrix argument must be a
//     full complex double array with argument 1's rows and columns (its
//     columns N folded from every dimension after the first, as mxGetN
//     gives them: a 4-by-6 argument goes with a 4-by-2-by-3 argument 1);
//     argument 1's M and N must be at most Host::kMaxDimension (in the
//     separate MEX form, 32-bit signed integers) and M * N at most
//     kMaxElements, and the dimensions the host gives for it must be M
//     first and then sizes, each at most kMaxDimension, whose product is N
//     (so that the outputs can be given them); a scalar argument must be
//     numeric and not empty.
// The matrix views are those of the host's complex form, in its layout.
// Arguments after the required ones are never looked at. On failure exactly
// one message has been printed and false is returned; nothing is allocated.
template <class Host>
bool readFrameArguments(const FunctionShape& shape, Host& host, FrameArguments<Host>* arguments) {
  const int nrhs = host.argumentCount();
  if (nrhs < 2) {
    host.print(kArgumentCountMessage);
    return false;
  }
  const size_t rows = host.rows(0);
  const size_t columns = host.columns(0);
  // Both questions are asked, in this order, before the answers are combined.
  const bool firstComplex = host.isComplex(0);
  const bool secondComplex = host.isComplex(1);
  if (!(firstComplex && secondComplex)) {
    host.print(kComplexInputMessage);
    return false;
  }
  if (nrhs < shape.requiredArguments) {
    host.print(kArgumentCountMessage);
    return false;
  }

  // Every array is read as M*N complex elements of the host's form: only a
  // full complex double array of argument 1's size holds them. The element
  // bound keeps M*N and its byte counts from wrapping (checked without
  // forming the product).
  if (rows > Host::kMaxDimension || columns > Host::kMaxDimension ||
      (columns != 0 && rows > kMaxElements / columns)) {
    frame::printInvalidArgument(host, 1, shape.usage);
    return false;
  }
  arguments->dimensions = host.dimensions(0);
  if (!frame::outputDimensionsFit(arguments->dimensions, rows, columns, Host::kMaxDimension)) {
    frame::printInvalidArgument(host, 1, shape.usage);
    return false;
  }
  for (int j = 0; j < shape.matrixArguments; ++j) {
    if (!frame::isComplexMatrixLike(host, j, rows, columns)) {
      frame::printInvalidArgument(host, j + 1, shape.usage);
      return false;
    }
  }
  for (int j = 0; j < shape.scalarArguments; ++j) {
    const int position = shape.matrixArguments + j;
    if (!frame::isReadableScalar(host, position)) {
      frame::printInvalidArgument(host, position + 1, shape.usage);
      return false;
    }
  }

  arguments->rows = rows;
  arguments->columns = columns;
  arguments->count = int64_t(rows * columns);
  arguments->layout = Host::kLayout;
  for (int j = 0; j < shape.matrixArguments; ++j) arguments->matrices[j] = host.complexData(j);
  for (int j = 0; j < shape.scalarArguments; ++j) {
    arguments->scalars[j] = host.scalar(shape.matrixArguments + j);
  }
  return true;
}

// Sets outputs->requested from nlhs, creates the requested matrix outputs
// (complex, with argument 1's dimensions: rows-by-columns for a matrix, the
// same N-D shape otherwise; the first min(requested, shape.matrixOutputs))
// in slot order and fills outputs->matrices with their writable views, null
// views for the others; each block of 4 MiB or more gets huge-page advice
// (adviseOutputPages) before the kernel writes it. On an allocation failure
// prints kOutOfMemoryFormat and returns false; what was created is left to
// the host to free.
template <class Host>
bool createMatrixOutputs(const FunctionShape& shape, Host& host, const FrameArguments<Host>& arguments,
                         FrameOutputs* outputs) {
  // The host provides max(nlhs, 1) slots; outputs beyond them would never be seen.
  const int nlhs = host.outputCount();
  const int slots = nlhs < 1 ? 1 : nlhs;
  const int outputCount = shape.matrixOutputs + shape.scalarOutputs;
  outputs->requested = slots < outputCount ? slots : outputCount;
  outputs->created = 0;
  for (int j = 0; j < shape.matrixOutputs; ++j) outputs->matrices[j] = MutableComplexView{nullptr, nullptr};
  const int matrices = outputs->requested < shape.matrixOutputs ? outputs->requested : shape.matrixOutputs;
  for (int j = 0; j < matrices; ++j) {
    if (!host.createComplexMatrix(arguments.rows, arguments.columns, arguments.dimensions, &outputs->matrices[j])) {
      outputs->matrices[j] = MutableComplexView{nullptr, nullptr};
      printOutOfMemory(host, shape);
      return false;
    }
    ++outputs->created;
    frame::adviseOutputPages(outputs->matrices[j], arguments.layout, arguments.count);
  }
  return true;
}

// Whether output `position` (1-based, in the function's output order) will be
// returned, so that it must be created and computed.
inline bool outputRequested(const FrameOutputs& outputs, int position) { return position <= outputs.requested; }

// Creates the next output as a real 1-by-1 holding value when it is
// requested (nothing otherwise; then returns true). On an allocation failure
// prints kOutOfMemoryFormat and returns false.
template <class Host>
bool createScalarOutput(const FunctionShape& shape, Host& host, double value, FrameOutputs* outputs) {
  if (outputs->created >= outputs->requested) return true;
  if (!host.createScalar(value)) {
    printOutOfMemory(host, shape);
    return false;
  }
  ++outputs->created;
  return true;
}

// The threads a call of `count` elements and n directions uses, writing the
// matrix outputs created so far (threadCountForCall; called after
// createMatrixOutputs). When that is more than one, the worker pool it runs
// on is registered with the host to be shut down before the host unloads
// the function.
template <class Host>
int frameThreadCount(Host& host, int64_t count, int32_t n, const FrameOutputs& outputs) {
  const int threads = threadCountForCall(count, n, outputs.created);
  // Registered at every threaded call: a host keeps one function per file,
  // and a registration is cheap next to a call worth a second thread.
  if (threads > 1) host.registerPoolShutdown();
  return threads;
}

// Stores the created outputs in slots 1 .. min(created, max(nlhs, 1)), never
// past the slots the host provides (with every requested output created,
// that is all of them, and nothing is left for the host to free).
template <class Host>
void storeOutputs(Host& host, const FrameOutputs& outputs) {
  // The host provides max(nlhs, 1) slots: slot 1 exists even for nlhs = 0
  // (its value becomes ans). Writing past them corrupts the host's memory.
  const int nlhs = host.outputCount();
  const int slots = nlhs < 1 ? 1 : nlhs;
  host.store(outputs.created < slots ? outputs.created : slots);
}
