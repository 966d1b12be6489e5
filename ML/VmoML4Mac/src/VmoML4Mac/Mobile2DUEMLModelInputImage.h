// Exported image input provider: a pixel buffer filled row by row from the caller's pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "VmoML4Mac/CVPixelBuffer.h"
#include "VmoML4Mac/MLFeatureProvider.h"

namespace vmo::coreml {

class Mobile2DUEMLModelInputImage : public MLFeatureProvider {
 public:
  // Null when `ImageTensor` is null. Sets the process-wide tensor name.
  static std::shared_ptr<Mobile2DUEMLModelInputImage> initWithImageTensor(std::shared_ptr<CVPixelBuffer> ImageTensor,
                                                                          const std::string& tensorName);

  std::set<std::string> featureNames() const override;
  std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const override;

  // Copies `height` rows from `src`, stepping it by `bytesPerRow`: at once when that equals the
  // buffer's row length, else the shorter of the two lengths per row. False for a null source, no
  // buffer or a row length below 1.
  bool updateInputImageTensor(const void* src, int32_t bytesPerRow, std::string* error);

  int32_t inputWidth() const { return inputWidth_; }
  int32_t inputHeight() const { return inputHeight_; }
  const std::shared_ptr<CVPixelBuffer>& ImageTensor() const { return imageTensor_; }
  void setImageTensor(std::shared_ptr<CVPixelBuffer> tensor) { imageTensor_ = std::move(tensor); }

 private:
  Mobile2DUEMLModelInputImage() = default;

  int32_t inputWidth_ = 0;
  int32_t inputHeight_ = 0;
  std::shared_ptr<CVPixelBuffer> imageTensor_;
};

}  // namespace vmo::coreml
