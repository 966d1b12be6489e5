// One named input or output value of a model: a multi-array or a pixel buffer.
#pragma once

#include <memory>

#include "VmoML4Mac/CVPixelBuffer.h"
#include "VmoML4Mac/MLMultiArray.h"

namespace vmo::coreml {

class MLFeatureValue {
 public:
  static std::shared_ptr<MLFeatureValue> featureValueWithMultiArray(std::shared_ptr<MLMultiArray> array) {
    auto value = std::make_shared<MLFeatureValue>();
    value->multiArray_ = std::move(array);
    return value;
  }
  static std::shared_ptr<MLFeatureValue> featureValueWithPixelBuffer(std::shared_ptr<CVPixelBuffer> buffer) {
    auto value = std::make_shared<MLFeatureValue>();
    value->pixelBuffer_ = std::move(buffer);
    return value;
  }

  // Null when the value holds the other kind.
  const std::shared_ptr<MLMultiArray>& multiArrayValue() const { return multiArray_; }
  const std::shared_ptr<CVPixelBuffer>& imageBufferValue() const { return pixelBuffer_; }

 private:
  std::shared_ptr<MLMultiArray> multiArray_;
  std::shared_ptr<CVPixelBuffer> pixelBuffer_;
};

}  // namespace vmo::coreml
