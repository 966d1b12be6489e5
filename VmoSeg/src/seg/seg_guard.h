// Keeps exceptions inside the C interface: each entry point runs its body through Guarded.
#pragma once

#include <exception>
#include <utility>

#include "vmolog.h"

namespace vmoseg {

// Logs an escaped exception at error level as "<function>: <what>"; never throws.
void LogEscaped(const char* function, const char* what) noexcept;

// Runs body(); an exception is logged and turned into `failure`.
template <typename R, typename F>
R Guarded(const char* function, R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    LogEscaped(function, e.what());
  } catch (...) {
    LogEscaped(function, "unknown error");
  }
  return failure;
}

// The same for bodies without a result.
template <typename F>
void GuardedVoid(const char* function, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    LogEscaped(function, e.what());
  } catch (...) {
    LogEscaped(function, "unknown error");
  }
}

}  // namespace vmoseg
