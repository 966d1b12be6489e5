// The runner's input provider: the caller's packed CHW floats presented as the model's input
// feature, without copying them.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VmoML4Mac/MLFeatureProvider.h"

namespace vmo::coreml {

class Mobile2DUEMLModelInputMLMultiArrayQelvo : public MLFeatureProvider {
 public:
  // A 32-bit float array over `inputDataPointer` (which stays the caller's); null after printing
  // "Create Multi Array Tensor failed: <reason>" when the array cannot be made.
  static std::shared_ptr<Mobile2DUEMLModelInputMLMultiArrayQelvo> init(float* inputDataPointer,
                                                                      const std::vector<int64_t>& shape,
                                                                      const std::string& tensorName,
                                                                      const std::vector<int64_t>& stride);

  std::set<std::string> featureNames() const override { return featureNames_; }
  void setFeatureNames(std::set<std::string> names) { featureNames_ = std::move(names); }
  // The input array when `name` is this provider's tensor name, else null.
  std::shared_ptr<MLFeatureValue> featureValue(const std::string& name) const;
  std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const override {
    return featureValue(name);
  }

  const std::shared_ptr<MLMultiArray>& ImageTensor() const { return imageTensor_; }
  void setImageTensor(std::shared_ptr<MLMultiArray> tensor) { imageTensor_ = std::move(tensor); }
  const std::string& mTensorName() const { return tensorName_; }
  int64_t mInputWidth() const { return inputWidth_; }
  int64_t mInputHeight() const { return inputHeight_; }

 private:
  Mobile2DUEMLModelInputMLMultiArrayQelvo() = default;

  std::shared_ptr<MLMultiArray> imageTensor_;
  std::string tensorName_;
  int64_t inputWidth_ = 0;
  int64_t inputHeight_ = 0;
  std::set<std::string> featureNames_;
};

}  // namespace vmo::coreml
