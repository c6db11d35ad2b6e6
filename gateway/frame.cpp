// Entry frame, the host-free part: direction-count conversion and message formatting (no C library: the freestanding macOS build has none).
#include "gateway/frame.h"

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

void frame::formatMessage(char (&buffer)[kMessageCapacity], const char* format, int position, const char* usage) {
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 < sizeof buffer) buffer[length++] = c;
  };
  for (const char* f = format; *f != '\0'; ++f) {
    if (f[0] == '%' && f[1] == 'd') {
      // Digits of the magnitude, least significant first, then in order.
      char digits[12];
      int count = 0;
      unsigned magnitude = position < 0 ? 0u - unsigned(position) : unsigned(position);
      do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude != 0);
      if (position < 0) put('-');
      while (count > 0) put(digits[--count]);
      ++f;
    } else if (f[0] == '%' && f[1] == 's') {
      for (const char* u = usage; *u != '\0'; ++u) put(*u);
      ++f;
    } else {
      put(*f);
    }
  }
  buffer[length] = '\0';
}
