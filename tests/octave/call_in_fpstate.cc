// A test-only native Octave function: calls a function with the Octave thread's floating-point state (and optionally its address-space limit) set for the call, and returns the state found right after it.
//
//   [after, outputs] = call_in_fpstate(state, headroom, nout, name, arg1, ...)
//   [names, states] = call_in_fpstate()
//
// state     the thread's whole floating-point state for the call, flags
//           included: x86-64 [MXCSR], aarch64 [FPCR FPSR];
// headroom  [] for no limit, else the bytes of address space the call may
//           add: RLIMIT_AS is set to the process's size plus headroom for
//           the call, so that a large allocation in it fails;
// nout      the number of outputs asked of name;
// after     the state read as soon as the call returns, in the same form;
// outputs   a cell of what the call returned (empty when it assigned none).
// What the call prints reaches Octave's output as usual (evalc takes it).
// The state is written just before the call (nothing of Octave's runs between
// the write and the call but feval's own dispatch), and the thread's own
// state and limit are put back before returning, also when the call raises
// an error, so the script goes on in the state it had.
//
// The second form lists the caller states of tests/support/fp_modes.h (a
// cell of names, a cell of states), from the thread's own masks.
#include <octave/oct.h>
#include <octave/parse.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "core/fpstate.h"
#include "tests/support/fp_modes.h"

namespace {

fpstate::State stateFrom(const octave_value& value) {
  const NDArray words = value.array_value();
  fpstate::State s = fpstate::read();
#if defined(__aarch64__)
  if (words.numel() != 2) error("call_in_fpstate: the state is [FPCR FPSR]");
  s.fpcr = static_cast<uint64_t>(words(0));
  s.fpsr = static_cast<uint64_t>(words(1));
#elif defined(__x86_64__)
  if (words.numel() != 1) error("call_in_fpstate: the state is [MXCSR]");
  s.mxcsr = static_cast<uint32_t>(words(0));
#else
#error "call_in_fpstate reads MXCSR or FPCR and FPSR"
#endif
  return s;
}

octave_value valueOf(const fpstate::State& s) {
#if defined(__aarch64__)
  RowVector words(2);
  words(0) = static_cast<double>(s.fpcr);
  words(1) = static_cast<double>(s.fpsr);
  return words;
#else
  return static_cast<double>(s.mxcsr);
#endif
}

// The process's address space in bytes (the first field of /proc/self/statm, in pages).
double addressSpaceBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) error("call_in_fpstate: /proc/self/statm cannot be read");
  unsigned long pages = 0;
  const int read = std::fscanf(statm, "%lu", &pages);
  std::fclose(statm);
  if (read != 1) error("call_in_fpstate: /proc/self/statm cannot be read");
  return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Puts the thread's floating-point state and address-space limit back on every return path.
class Restore {
 public:
  Restore() : state_(fpstate::read()) { getrlimit(RLIMIT_AS, &limit_); }
  ~Restore() {
    fpstate::write(state_);
    setrlimit(RLIMIT_AS, &limit_);
  }
  const rlimit& limit() const { return limit_; }

 private:
  fpstate::State state_;
  rlimit limit_;
};

}  // namespace

DEFUN_DLD(call_in_fpstate, args, ,
          "[after, outputs] = call_in_fpstate(state, headroom, nout, name, arg1, ...): test-only") {
  if (args.length() == 0) {
    const std::vector<fpmodes::CallerState> states = fpmodes::callerStates(fpstate::callStateFrom(fpstate::read()));
    Cell names(1, static_cast<octave_idx_type>(states.size())), values(1, static_cast<octave_idx_type>(states.size()));
    for (size_t k = 0; k < states.size(); ++k) {
      names(k) = states[k].name;
      values(k) = valueOf(states[k].state);
    }
    return ovl(names, values);
  }
  if (args.length() < 4) print_usage();
  const fpstate::State state = stateFrom(args(0));
  const bool limited = !args(1).isempty();
  const double headroom = limited ? args(1).double_value() : 0.0;
  const int nout = args(2).int_value();
  const std::string name = args(3).string_value();
  octave_value_list callArgs;
  for (int j = 4; j < args.length(); ++j) callArgs(j - 4) = args(j);

  octave_value_list outputs;
  fpstate::State after;
  {
    const Restore restore;
    if (limited) {
      rlimit lowered = restore.limit();
      lowered.rlim_cur = static_cast<rlim_t>(addressSpaceBytes() + headroom);
      if (setrlimit(RLIMIT_AS, &lowered) != 0) error("call_in_fpstate: RLIMIT_AS cannot be lowered");
    }
    fpstate::write(state);
    outputs = octave::feval(name, callArgs, nout);
    after = fpstate::read();
  }
  Cell returned(1, outputs.length());
  for (int j = 0; j < outputs.length(); ++j) returned(j) = outputs(j);
  return ovl(valueOf(after), returned);
}
