// Entry frame, the host-free part: direction-count conversion and message formatting.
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

void frame::formatInvalidArgument(char (&buffer)[512], int position, const char* usage) {
  std::snprintf(buffer, sizeof buffer, kInvalidArgumentFormat, position, usage);
}
