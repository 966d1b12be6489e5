// Process-wide values of the exported wrapper classes.
#include "VmoML4Mac/Mobile2DUEMLModelShared.h"

#include <mutex>

namespace vmo::coreml::shared {
namespace {
// Keeps the tensor name and the input geometry that the exported wrapper classes share. The name
// is read and written under one mutex, and both are function-local statics, so they exist from
// first use whatever the initialisation order.
std::mutex& nameLock() {
  static std::mutex lock;
  return lock;
}
std::string& nameStorage() {
  static std::string name;
  return name;
}
}  // namespace

void setTensorName(const std::string& name) {
  std::lock_guard<std::mutex> hold(nameLock());
  nameStorage() = name;
}

// Returns a copy made under the lock, so a later setTensorName cannot change the caller's string.
std::string tensorName() {
  std::lock_guard<std::mutex> hold(nameLock());
  return nameStorage();
}

std::atomic<int32_t> inputWidth{0};
std::atomic<int32_t> inputHeight{0};
std::atomic<int32_t> classesCount{0};
std::atomic<int32_t> inputBytesPerRow{0};

}  // namespace vmo::coreml::shared
