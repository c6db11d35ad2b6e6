// Our libmex: mexPrintf into a capture buffer that tests read, with an optional echo to standard output.
#include <cstdarg>
#include <cstdio>
#include <string>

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

}  // namespace

extern "C" {

int mexPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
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
