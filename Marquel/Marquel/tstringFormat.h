// printf-style formatting into a string of bounded length (statistics texts).
#pragma once

#include <cstddef>
#include <string>

// Results longer than the buffer are cut, never overrun.
constexpr size_t kTstringFormatBufferSize = 5120;

std::string tstringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
