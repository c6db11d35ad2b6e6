// The one runner behind every entry body: the frame's steps in their order around a function's kernel step, with a direction table that releases itself.
//
// An entry body (functions/NAME.cpp) is runEntry(shape, host, kernelStep):
// the runner reads the arguments (readFrameArguments), creates the requested
// matrix outputs, builds the direction table, hands the kernel step an
// EntryCall (the arguments, the outputs, the common part of the kernel's
// call, the path), releases the table, then creates the scalar outputs the
// step returned and stores every output (none when the host's interrupt
// check stopped the kernel: KernelCall::stop). The table is built after the
// outputs and released before the scalar outputs are created: a host that
// leaves the call from inside an allocation (Octave's and MATLAB's do when
// they have no memory) then never leaves a table behind.
#pragma once

#include "functions/kernels.h"
#include "gateway/frame.h"

// The scalar outputs a kernel step returns, in slot order (at most two).
struct ScalarOutputs {
  int count = 0;
  double values[2] = {0.0, 0.0};
};

// A direction table that is released when it goes out of scope.
class ScopedDirectionTable {
 public:
  ScopedDirectionTable() : table_{} {}
  ~ScopedDirectionTable() { releaseDirectionTable(&table_); }
  ScopedDirectionTable(const ScopedDirectionTable&) = delete;
  ScopedDirectionTable& operator=(const ScopedDirectionTable&) = delete;
  // As buildDirectionTable.
  bool build(int32_t n, int64_t elements) { return buildDirectionTable(n, &table_, elements); }
  void release() { releaseDirectionTable(&table_); }
  const DirectionTable* get() const { return &table_; }

 private:
  DirectionTable table_;
};

// What a function's kernel step is given.
template <class Host>
struct EntryCall {
  const FrameArguments<Host>& arguments;
  const FrameOutputs& outputs;
  KernelCall common;  // count, lambda (scalar argument 0), table, layout, threads
  KernelPath path;    // the widest path the machine supports
  // Whether output `position` (1-based) will be returned.
  bool requested(int position) const { return outputRequested(outputs, position); }
  // Gives a function's call the common part.
  template <class Call>
  void fill(Call* call) const {
    static_cast<KernelCall&>(*call) = common;
  }
};

// Runs one call of the function `shape` describes; kernelStep(const
// EntryCall<Host>&) fills the function's call, runs its kernel and returns
// its scalar outputs. On a refusal or an allocation failure exactly one
// message has been printed and no output is stored.
template <class Host, class KernelStep>
void runEntry(const FunctionShape& shape, Host& host, KernelStep kernelStep) {
  FrameArguments<Host> arguments;
  if (!readFrameArguments(shape, host, &arguments)) return;
  const int32_t n = shape.directionScalar < 0 ? shape.fixedDirections
                                              : directionCountFromDouble(arguments.scalars[shape.directionScalar]);
  FrameOutputs outputs;
  if (!createMatrixOutputs(shape, host, arguments, &outputs)) return;
  ScopedDirectionTable table;
  if (!table.build(n, arguments.count)) {
    printOutOfMemory(host, shape);
    return;
  }
  KernelCall common;
  common.count = arguments.count;
  common.lambda = arguments.scalars[0];
  common.table = table.get();
  common.layout = arguments.layout;
  common.threads = frameThreadCount(host, arguments.count, n, outputs);
  common.stop = host.callStop();
  const ScalarOutputs scalars = kernelStep(EntryCall<Host>{arguments, outputs, common, bestKernelPath()});
  table.release();
  // Interrupted by the host's check: nothing is stored, and the adapter
  // reports the interrupt to the host once the call has returned.
  if (common.stop != nullptr && atomicLoadAcquire(&common.stop->stopped) != 0) return;
  for (int j = 0; j < scalars.count; ++j) {
    if (!createScalarOutput(shape, host, scalars.values[j], &outputs)) return;
  }
  storeOutputs(host, outputs);
}
