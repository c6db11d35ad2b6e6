// Our libmex: mexPrintf into a capture buffer that tests read, with an optional echo to standard output.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <string>
#include <vector>

#include "host/testhost.h"

namespace {

struct PrintState {
  std::string text;
  bool echo = false;
};

// Never destroyed: a static destructor elsewhere may still print at exit.
PrintState& printState() {
  static PrintState* s = new PrintState;
  return *s;
}

// The functions registered with mexAtExit and not yet run. Never destroyed,
// as the print state.
// A spin lock (MinGW's default thread model has no std::mutex): calls
// running at once on two threads may register at once.
struct SpinLock {
  std::atomic_flag flag = ATOMIC_FLAG_INIT;
  void lock() {
    while (flag.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { flag.clear(std::memory_order_release); }
};

struct Hold {
  explicit Hold(SpinLock& l) : lock(l) { lock.lock(); }
  ~Hold() { lock.unlock(); }
  SpinLock& lock;
};

struct ExitState {
  SpinLock lock;
  std::vector<HostExitFunction> functions;
  bool atExitRegistered = false;
};

ExitState& exitState() {
  static ExitState* s = new ExitState;
  return *s;
}

// Takes f off the list; true when it was there.
bool forget(HostExitFunction f) {
  ExitState& s = exitState();
  Hold hold(s.lock);
  for (size_t i = 0; i < s.functions.size(); ++i) {
    if (s.functions[i] == f) {
      s.functions.erase(s.functions.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

static void runRemainingExitFunctions(void) { hostRunExitFunctions(); }

int mexAtExit(void (*f)(void)) {
  if (f == nullptr) return 0;
  ExitState& s = exitState();
  Hold hold(s.lock);
  for (HostExitFunction g : s.functions) {
    if (g == f) return 0;
  }
  try {
    s.functions.push_back(f);
  } catch (...) {
    return 0;
  }
  if (!s.atExitRegistered) s.atExitRegistered = std::atexit(runRemainingExitFunctions) == 0;
  return 0;
}

size_t hostExitFunctionCount(void) {
  ExitState& s = exitState();
  Hold hold(s.lock);
  return s.functions.size();
}

HostExitFunction hostExitFunctionAt(size_t index) {
  ExitState& s = exitState();
  Hold hold(s.lock);
  return index < s.functions.size() ? s.functions[index] : nullptr;
}

void hostRunExitFunction(HostExitFunction f) {
  // Run outside the lock: the function may register again.
  if (forget(f)) f();
}

void hostRunExitFunctions(void) {
  for (;;) {
    HostExitFunction f = nullptr;
    {
      ExitState& s = exitState();
      Hold hold(s.lock);
      if (s.functions.empty()) return;
      f = s.functions.back();
      s.functions.pop_back();
    }
    f();
  }
}

static int printInto(const char* format, va_list args);

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = printInto(format, args);
  va_end(args);
  return length;
}

int mexPrintf_800(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = printInto(format, args);
  va_end(args);
  return length;
}

int mexAtExit_800(void (*f)(void)) { return mexAtExit(f); }

[[noreturn]] static void errorMessage(const char* id, const char* format, va_list args) {
  std::fprintf(stderr, "host: mexErrMsgIdAndTxt(%s): ", id != nullptr ? id : "");
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorMessage(id, format, args);
}

void mexErrMsgIdAndTxt_800(const char* id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorMessage(id, format, args);
}

// Formats and appends to the printed text (see mexPrintf in mx.h).
static int printInto(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  if (length < 0) {
    va_end(again);
    return length;
  }
  PrintState& s = printState();
  const size_t start = s.text.size();
  try {
    s.text.resize(start + static_cast<size_t>(length) + 1);
  } catch (...) {
    // No exception may leave a C entry point; the text is lost instead.
    va_end(again);
    return -1;
  }
  std::vsnprintf(&s.text[start], static_cast<size_t>(length) + 1, format, again);
  va_end(again);
  s.text.resize(start + static_cast<size_t>(length));  // drop vsnprintf's terminator
  if (s.echo) {
    std::fwrite(s.text.data() + start, 1, static_cast<size_t>(length), stdout);
    std::fflush(stdout);
  }
  return length;
}

const char* hostPrintedText(void) { return printState().text.c_str(); }

size_t hostPrintedLength(void) { return printState().text.size(); }

void hostClearPrintedText(void) { printState().text.clear(); }

void hostEchoPrintedText(int enabled) { printState().echo = enabled != 0; }

}  // extern "C"
