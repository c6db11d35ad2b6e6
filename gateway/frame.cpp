// Entry frame: checks, messages, argument reading, direction-count conversion, output creation and storing.
#include "gateway/frame.h"

namespace {

bool isComplexMatrixLike(const mxArray* array, size_t rows, size_t columns) {
  return mxIsDouble(array) && !mxIsSparse(array) && mxIsComplex(array) && mxGetM(array) == rows &&
         mxGetN(array) == columns;
}

bool isReadableScalar(const mxArray* array) {
  return mxIsNumeric(array) && mxGetM(array) != 0 && mxGetN(array) != 0;
}

// Argument 1's dimensions when the outputs can be given them: rows first,
// then sizes that fold into its columns, each within the form's bound. A
// host gives them so; the check keeps a size that the form's dimension type
// cannot hold (in the separate form, the low 32 bits of a larger one, which
// a 3-by-0-by-2^31 array has) from reaching the outputs.
bool readOutputDimensions(const mxArray* array, size_t rows, size_t columns, hostform::Dimensions* dims) {
  *dims = hostform::dimensionsOf(array);
  if (dims->sizes == nullptr) return true;
  bool empty = false, fits = true;
  size_t folded = 1;
  for (mwSize k = 0; k < dims->count; ++k) {
    // A negative size becomes larger than any bound.
    const size_t size = static_cast<size_t>(dims->sizes[k]);
    if (size > hostform::kMaxDimension) return false;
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

void printInvalidArgument(const FunctionShape& shape, int position) {
  mexPrintf(kInvalidArgumentFormat, position, shape.usage);
}

}  // namespace

bool readFrameArguments(const FunctionShape& shape, int nrhs, const mxArray* prhs[], FrameArguments* arguments) {
  if (nrhs < 2) {
    mexPrintf(kArgumentCountMessage);
    return false;
  }
  const size_t rows = mxGetM(prhs[0]);
  const size_t columns = mxGetN(prhs[0]);
  // Both questions are asked, in this order, before the answers are combined.
  const bool firstComplex = mxIsComplex(prhs[0]);
  const bool secondComplex = mxIsComplex(prhs[1]);
  if (!(firstComplex && secondComplex)) {
    mexPrintf(kComplexInputMessage);
    return false;
  }
  if (nrhs < shape.requiredArguments) {
    mexPrintf(kArgumentCountMessage);
    return false;
  }

  // Every array is read as M*N complex elements of the host's form: only a
  // full complex double array of argument 1's size holds them. The element
  // bound keeps M*N and its byte counts from wrapping (checked without
  // forming the product).
  if (rows > hostform::kMaxDimension || columns > hostform::kMaxDimension ||
      (columns != 0 && rows > kMaxElements / columns) ||
      !readOutputDimensions(prhs[0], rows, columns, &arguments->dimensions)) {
    printInvalidArgument(shape, 1);
    return false;
  }
  for (int j = 0; j < shape.matrixArguments; ++j) {
    if (!isComplexMatrixLike(prhs[j], rows, columns)) {
      printInvalidArgument(shape, j + 1);
      return false;
    }
  }
  for (int j = 0; j < shape.scalarArguments; ++j) {
    const int position = shape.matrixArguments + j;
    if (!isReadableScalar(prhs[position])) {
      printInvalidArgument(shape, position + 1);
      return false;
    }
  }

  arguments->rows = rows;
  arguments->columns = columns;
  arguments->count = int64_t(rows * columns);
  arguments->layout = hostform::kLayout;
  for (int j = 0; j < shape.matrixArguments; ++j) arguments->matrices[j] = hostform::complexData(prhs[j]);
  for (int j = 0; j < shape.scalarArguments; ++j) {
    arguments->scalars[j] = mxGetScalar(prhs[shape.matrixArguments + j]);
  }
  return true;
}

int32_t directionCountFromDouble(double value) {
  // Truncation is defined only when the truncated value fits; NaN fails both
  // comparisons. -2147483648.9 truncates to -2147483648, which fits.
  // Unchecked, x86 gives INT32_MIN for every value outside, the same bits:
  // the sanitizer build (float-cast-overflow) fails
  // DirectionCount.TruncatesTowardZeroWithinRange and the fuzz replays, whose
  // seed corpora pass NaN, infinities and both ends of the range as counts.
  if (value > -2147483649.0 && value < 2147483648.0) return int32_t(value);
  return INT32_MIN;
}

int frameThreadCount(int64_t count, int32_t n) {
  const int threads = threadCountForCall(count, n);
  // Registered at every threaded call: a host keeps one function per file,
  // and a registration is cheap next to a call worth a second thread.
  if (threads > 1) mexAtExit(&shutdownWorkerPool);
  return threads;
}

void printOutOfMemory(const FunctionShape& shape) { mexPrintf(kOutOfMemoryFormat, shape.usage); }

bool createMatrixOutputs(const FunctionShape& shape, const FrameArguments& arguments, int nlhs,
                         FrameOutputs* outputs) {
  // The host provides max(nlhs, 1) slots; outputs beyond them would never be seen.
  const int slots = nlhs < 1 ? 1 : nlhs;
  const int outputCount = shape.matrixOutputs + shape.scalarOutputs;
  outputs->requested = slots < outputCount ? slots : outputCount;
  outputs->created = 0;
  for (int j = 0; j < shape.matrixOutputs; ++j) outputs->matrices[j] = MutableComplexView{nullptr, nullptr};
  const int matrices = outputs->requested < shape.matrixOutputs ? outputs->requested : shape.matrixOutputs;
  for (int j = 0; j < matrices; ++j) {
    mxArray* array = hostform::createComplexMatrix(arguments.rows, arguments.columns, arguments.dimensions,
                                                   &outputs->matrices[j]);
    if (array == nullptr) {
      printOutOfMemory(shape);
      return false;
    }
    outputs->arrays[outputs->created++] = array;
  }
  return true;
}

bool outputRequested(const FrameOutputs& outputs, int position) { return position <= outputs.requested; }

bool createScalarOutput(const FunctionShape& shape, double value, FrameOutputs* outputs) {
  if (outputs->created >= outputs->requested) return true;
  mxArray* array = mxCreateDoubleScalar(value);
  if (array == nullptr) {
    printOutOfMemory(shape);
    return false;
  }
  outputs->arrays[outputs->created++] = array;
  return true;
}

void storeOutputs(int nlhs, mxArray* plhs[], const FrameOutputs& outputs) {
  // The host provides max(nlhs, 1) slots: slot 1 exists even for nlhs = 0
  // (its value becomes ans). Writing past them corrupts the host's memory.
  const int slots = nlhs < 1 ? 1 : nlhs;
  const int stored = outputs.created < slots ? outputs.created : slots;
  for (int j = 0; j < stored; ++j) plhs[j] = outputs.arrays[j];
}
