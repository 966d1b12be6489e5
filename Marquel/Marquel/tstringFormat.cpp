// Bounded printf-style formatting.
#include "tstringFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Formats on the stack, keeping at most 5119 characters plus the terminator; a null format or
// failed conversion gives an empty string.
std::string tstringFormat(const char* format, ...) {
  if (!format) return {};
  char buffer[kTstringFormatBufferSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  return std::string(buffer, std::strlen(buffer));
}
