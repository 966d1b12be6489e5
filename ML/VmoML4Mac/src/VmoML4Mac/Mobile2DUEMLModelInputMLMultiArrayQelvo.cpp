// Zero-copy input provider of the runner's model wrapper.
#include "VmoML4Mac/Mobile2DUEMLModelInputMLMultiArrayQelvo.h"

#include "VmoML4Mac/ConsoleLine.h"

namespace vmo::coreml {

// Wraps the caller's floats as a Float32 multi-array and offers it as one feature under a name the
// provider keeps itself. Creation gives either a provider with an array or, after printing the
// reason, null. Nothing is copied, so the caller's memory must outlive the use of the array.
std::shared_ptr<Mobile2DUEMLModelInputMLMultiArrayQelvo> Mobile2DUEMLModelInputMLMultiArrayQelvo::init(
    float* inputDataPointer, const std::vector<int64_t>& shape, const std::string& tensorName,
    const std::vector<int64_t>& stride) {
  std::shared_ptr<Mobile2DUEMLModelInputMLMultiArrayQelvo> provider(new Mobile2DUEMLModelInputMLMultiArrayQelvo);
  provider->tensorName_ = tensorName;
  if (shape.size() >= 3) {
    provider->inputWidth_ = shape[2];
    provider->inputHeight_ = shape[1];
  }
  std::string error;
  // No deallocator: the memory stays the caller's.
  provider->imageTensor_ = MLMultiArray::initWithDataPointer(inputDataPointer, shape, MLMultiArrayDataType::Float32,
                                                             stride, nullptr, &error);
  if (!provider->imageTensor_) {
    printLine("Create Multi Array Tensor failed: " + error);
    return nullptr;
  }
  provider->featureNames_.insert(tensorName);
  return provider;
}

std::shared_ptr<MLFeatureValue> Mobile2DUEMLModelInputMLMultiArrayQelvo::featureValue(const std::string& name) const {
  // An empty tensor name matches nothing, not even an empty query. The lookup ignores
  // featureNames_, so setFeatureNames changes what is listed but not what is found.
  if (tensorName_.empty() || name != tensorName_) return nullptr;
  return MLFeatureValue::featureValueWithMultiArray(imageTensor_);
}

}  // namespace vmo::coreml
