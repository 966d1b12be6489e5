// What a loaded model declares of its inputs and outputs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VmoML4Mac/MLMultiArray.h"

namespace vmo::coreml {

struct MLImageConstraint {
  int64_t pixelsWide = 0;
  int64_t pixelsHigh = 0;
  uint32_t pixelFormatType = 0;
};

// Shape without a leading batch axis of 1 ([1,3,256,256] is [3,256,256]); -1 marks an open
// dimension (outputs only).
struct MLMultiArrayConstraint {
  std::vector<int64_t> shape;
  MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
};

struct MLFeatureDescription {
  std::string name;
  std::optional<MLImageConstraint> imageConstraint;
  std::optional<MLMultiArrayConstraint> multiArrayConstraint;
};

struct MLModelDescription {
  std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
  std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
};

}  // namespace vmo::coreml
