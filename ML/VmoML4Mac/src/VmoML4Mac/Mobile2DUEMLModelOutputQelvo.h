// The output of one prediction of the runner's model wrapper.
#pragma once

#include <memory>
#include <string>

#include "VmoML4Mac/MLMultiArray.h"

namespace vmo::coreml {

class Mobile2DUEMLModelOutputQelvo {
 public:
  static std::shared_ptr<Mobile2DUEMLModelOutputQelvo> initWithSemanticPredictions(
      std::shared_ptr<MLMultiArray> SemanticPredictions, const std::string& tensorName);

  const std::shared_ptr<MLMultiArray>& SemanticPredictions() const { return semanticPredictions_; }
  const std::string& mTensorName() const { return tensorName_; }

  // The array's n values as 32-bit floats into `outputBuf` (n floats). False without an array, for
  // a null buffer and for element types other than 32-bit and 64-bit floats.
  bool getOutputAsFloat(float* outputBuf) const;
  // The same into a buffer of `capacity` floats; false, writing nothing, when n is larger.
  bool getOutputAsFloat(float* outputBuf, int64_t capacity) const;

 private:
  Mobile2DUEMLModelOutputQelvo() = default;

  std::shared_ptr<MLMultiArray> semanticPredictions_;
  std::string tensorName_;
};

}  // namespace vmo::coreml
