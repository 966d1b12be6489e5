// Exported multi-array input provider: an array it was given or a view of the caller's floats,
// filled by copying or converting the caller's rows.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VmoML4Mac/MLFeatureProvider.h"

namespace vmo::coreml {

class Mobile2DUEMLModelInputMLMultiArray : public MLFeatureProvider {
 public:
  // Null when `ImageTensor` is null. Sets the process-wide tensor name.
  static std::shared_ptr<Mobile2DUEMLModelInputMLMultiArray> initWithImageTensor(
      std::shared_ptr<MLMultiArray> ImageTensor, const std::string& tensorName);
  // A 32-bit float view of `dataPointer` (not copied, never freed); null when the pointer is null.
  // An array that cannot be made leaves ImageTensor null (reason in `error`) and still gives the
  // provider.
  static std::shared_ptr<Mobile2DUEMLModelInputMLMultiArray> initWithDataPointer(
      void* dataPointer, const std::vector<int64_t>& shape, const std::string& tensorName,
      const std::vector<int64_t>& strides, std::string* error);
  static void emptyDeallocator(void*) {}

  // Both use the process-wide tensor name.
  std::set<std::string> featureNames() const override;
  std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const override;

  // Fills the array from packed rows at `src`: rows of W x 4 (32-bit float array) or W x 8 (64-bit
  // float array) bytes are copied, rows of W bytes are converted value by value. Other row lengths,
  // other element types, a null source or no array: false, nothing written.
  bool updateInputImageTensor(const void* src, int32_t bytesPerRow, std::string* error);

  int32_t inputWidth() const { return inputWidth_; }
  int32_t inputHeight() const { return inputHeight_; }
  const std::shared_ptr<MLMultiArray>& ImageTensor() const { return imageTensor_; }
  void setImageTensor(std::shared_ptr<MLMultiArray> tensor) { imageTensor_ = std::move(tensor); }

 private:
  Mobile2DUEMLModelInputMLMultiArray() = default;
  void setGeometry(const std::vector<int64_t>& shape);

  int32_t inputWidth_ = 0;
  int32_t inputHeight_ = 0;
  std::shared_ptr<MLMultiArray> imageTensor_;
};

}  // namespace vmo::coreml
