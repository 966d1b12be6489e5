// Values the exported wrapper classes keep process-wide: one tensor name for every provider and
// output object, and the geometry of the (single) model wrapper.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vmo::coreml::shared {

void setTensorName(const std::string& name);
std::string tensorName();

extern std::atomic<int32_t> inputWidth;
extern std::atomic<int32_t> inputHeight;
extern std::atomic<int32_t> classesCount;
extern std::atomic<int32_t> inputBytesPerRow;

}  // namespace vmo::coreml::shared
