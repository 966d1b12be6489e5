// ApiBoundary: the rule at the edge of every vmo_ function: no exception leaves, each is logged once.
#pragma once

#include <exception>
#include <utility>

struct VmoFrame;
namespace vmo {
class Frame;
}

namespace vmo::api {

// A frame handed out through the C interface is the library's own frame under its opaque name.
inline VmoFrame* Handle(vmo::Frame* frame) { return reinterpret_cast<VmoFrame*>(frame); }
inline vmo::Frame* FrameOf(VmoFrame* frame) { return reinterpret_cast<vmo::Frame*>(frame); }

// Logs "Unexpected  exception in <function>: <message>" (or ": UK " without a message) at level 4
// on the "velmora_api" channel. Never throws.
void LogUnexpected(const char* function, const char* message) noexcept;

// Runs fn; any exception is logged for `function` and `failure` returned instead.
template <typename R, typename Fn>
R Guard(const char* function, R failure, Fn&& fn) noexcept {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    LogUnexpected(function, e.what());
  } catch (...) {
    LogUnexpected(function, nullptr);
  }
  return failure;
}

// The same for functions without a result.
template <typename Fn>
void GuardVoid(const char* function, Fn&& fn) noexcept {
  try {
    std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    LogUnexpected(function, e.what());
  } catch (...) {
    LogUnexpected(function, nullptr);
  }
}

}  // namespace vmo::api
