// Exported multi-array input provider.
#include "VmoML4Mac/Mobile2DUEMLModelInputMLMultiArray.h"

#include <cstring>

#include "VmoML4Mac/Mobile2DUEMLModelShared.h"

namespace vmo::coreml {

// Presents a multi-array to the model as one feature under the process-wide tensor name and fills
// it from the caller's rows. The array is either handed in or built as a Float32 view of the
// caller's memory, and both factories read width and height from a shape taken as [C, H, W]; with
// fewer than three dimensions they stay 0. An update chooses between a plain copy and a value by
// value conversion from the element type and the caller's row length.
void Mobile2DUEMLModelInputMLMultiArray::setGeometry(const std::vector<int64_t>& shape) {
  if (shape.size() >= 3) {
    inputWidth_ = static_cast<int32_t>(shape[2]);
    inputHeight_ = static_cast<int32_t>(shape[1]);
  }
}

std::shared_ptr<Mobile2DUEMLModelInputMLMultiArray> Mobile2DUEMLModelInputMLMultiArray::initWithImageTensor(
    std::shared_ptr<MLMultiArray> ImageTensor, const std::string& tensorName) {
  if (!ImageTensor) return nullptr;
  std::shared_ptr<Mobile2DUEMLModelInputMLMultiArray> provider(new Mobile2DUEMLModelInputMLMultiArray);
  shared::setTensorName(tensorName);
  provider->setGeometry(ImageTensor->shape());
  provider->imageTensor_ = std::move(ImageTensor);
  return provider;
}

std::shared_ptr<Mobile2DUEMLModelInputMLMultiArray> Mobile2DUEMLModelInputMLMultiArray::initWithDataPointer(
    void* dataPointer, const std::vector<int64_t>& shape, const std::string& tensorName,
    const std::vector<int64_t>& strides, std::string* error) {
  if (!dataPointer) return nullptr;
  std::shared_ptr<Mobile2DUEMLModelInputMLMultiArray> provider(new Mobile2DUEMLModelInputMLMultiArray);
  shared::setTensorName(tensorName);
  provider->setGeometry(shape);
  // The view relies on the caller's memory staying alive, since the deallocator does nothing. If
  // no array comes back, the provider is still returned, and its lookup and update then refuse
  // through their own null checks.
  provider->imageTensor_ = MLMultiArray::initWithDataPointer(dataPointer, shape, MLMultiArrayDataType::Float32,
                                                             strides, &emptyDeallocator, error);
  return provider;
}

std::set<std::string> Mobile2DUEMLModelInputMLMultiArray::featureNames() const { return {shared::tensorName()}; }

std::shared_ptr<MLFeatureValue> Mobile2DUEMLModelInputMLMultiArray::featureValueForName(const std::string& name) const {
  if (name != shared::tensorName() || !imageTensor_) return nullptr;
  return MLFeatureValue::featureValueWithMultiArray(imageTensor_);
}

namespace {
template <typename T>
void convertBytes(const uint8_t* src, T* dst, int64_t n) {
  // Values are widened, not scaled: byte 255 becomes 255.0.
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<T>(src[i]);
}
}  // namespace

bool Mobile2DUEMLModelInputMLMultiArray::updateInputImageTensor(const void* src, int32_t bytesPerRow, std::string* error) {
  if (!src || !imageTensor_) {
    if (error) *error = !src ? "null source buffer" : "the provider holds no array";
    return false;
  }
  const int64_t n = imageTensor_->count();
  // The row length is judged against the last dimension. An array without dimensions gives 0,
  // which no positive row length matches, so a float array then ends in the error at the bottom.
  const int64_t w = imageTensor_->shape().empty() ? 0 : imageTensor_->shape().back();
  const int64_t row = bytesPerRow;
  void* dst = imageTensor_->dataPointer();
  const auto* bytes = static_cast<const uint8_t*>(src);
  if (row > 0) {
    switch (imageTensor_->dataType()) {
      case MLMultiArrayDataType::Float32:
        // For shape [3, 2, 4], n is 24 and w is 4: a row of 16 bytes copies 96 bytes, a row of 4
        // converts 24. The source must hold all planes end to end, as only its row length is
        // checked.
        if (row == w * 4) return std::memcpy(dst, src, static_cast<size_t>(n) * 4), true;
        if (row == w) return convertBytes(bytes, static_cast<float*>(dst), n), true;
        break;
      case MLMultiArrayDataType::Double:
        if (row == w * 8) return std::memcpy(dst, src, static_cast<size_t>(n) * 8), true;
        if (row == w) return convertBytes(bytes, static_cast<double*>(dst), n), true;
        break;
      default:
        if (error) *error = "the array's element type takes no update";
        return false;
    }
  }
  // Also reached for a row length of zero or less, which skips the switch.
  if (error) *error = "bytes per row " + std::to_string(bytesPerRow) + " fit no update of a row of " + std::to_string(w);
  return false;
}

}  // namespace vmo::coreml
