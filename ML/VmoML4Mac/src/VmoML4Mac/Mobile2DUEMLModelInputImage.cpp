// Exported image input provider.
#include "VmoML4Mac/Mobile2DUEMLModelInputImage.h"

#include <algorithm>
#include <cstring>

#include "VmoML4Mac/Mobile2DUEMLModelShared.h"

namespace vmo::coreml {

// Presents a pixel buffer to the model as one named image feature and refills that buffer in place
// from the caller's rows. The name lives in process-wide storage, so both feature queries look it
// up on each call and answer to whichever name was set last, not to one kept in the provider.
std::shared_ptr<Mobile2DUEMLModelInputImage> Mobile2DUEMLModelInputImage::initWithImageTensor(
    std::shared_ptr<CVPixelBuffer> ImageTensor, const std::string& tensorName) {
  if (!ImageTensor) return nullptr;
  std::shared_ptr<Mobile2DUEMLModelInputImage> provider(new Mobile2DUEMLModelInputImage);
  shared::setTensorName(tensorName);
  // The size is read before the move below, which leaves ImageTensor null.
  provider->inputWidth_ = static_cast<int32_t>(ImageTensor->getWidth());
  provider->inputHeight_ = static_cast<int32_t>(ImageTensor->getHeight());
  provider->imageTensor_ = std::move(ImageTensor);
  return provider;
}

std::set<std::string> Mobile2DUEMLModelInputImage::featureNames() const { return {shared::tensorName()}; }

std::shared_ptr<MLFeatureValue> Mobile2DUEMLModelInputImage::featureValueForName(const std::string& name) const {
  if (name != shared::tensorName() || !imageTensor_) return nullptr;
  return MLFeatureValue::featureValueWithPixelBuffer(imageTensor_);
}

bool Mobile2DUEMLModelInputImage::updateInputImageTensor(const void* src, int32_t bytesPerRow, std::string* error) {
  if (!src || !imageTensor_ || bytesPerRow < 1) {
    if (error) *error = !src ? "null source buffer" : !imageTensor_ ? "the provider holds no buffer" : "bad bytes per row";
    return false;
  }
  const size_t srcRow = static_cast<size_t>(bytesPerRow);
  const size_t dstRow = imageTensor_->getBytesPerRow();
  const size_t height = imageTensor_->getHeight();
  const auto* from = static_cast<const uint8_t*>(src);
  uint8_t* to = imageTensor_->getBaseAddress();
  if (srcRow == dstRow) {
    std::memcpy(to, from, dstRow * height);
  } else {
    // With source rows of 400 bytes and buffer rows of 448, each pass copies 400 bytes and the
    // last 48 of the buffer row keep their old content.
    const size_t n = std::min(srcRow, dstRow);
    for (size_t y = 0; y < height; ++y) std::memcpy(to + y * dstRow, from + y * srcRow, n);
  }
  return true;
}

}  // namespace vmo::coreml
