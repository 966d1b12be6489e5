// The model wrappers' one-line messages on standard output.
#pragma once

#include <cstdio>
#include <string>

namespace vmo::coreml {

inline void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace vmo::coreml
