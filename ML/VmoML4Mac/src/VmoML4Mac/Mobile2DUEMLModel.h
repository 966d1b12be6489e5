// Exported model wrapper: a model whose input is a multi-array or an image, with an input it
// allocates and fills by copying or converting the caller's rows, or a view of the caller's floats.
// Its geometry and the providers' tensor name are process-wide: one wrapper per process, one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VmoML4Mac/MLModel.h"
#include "VmoML4Mac/Mobile2DUEMLModelOutput.h"

namespace vmo::coreml {

class Mobile2DUEMLModel {
 public:
  // Null when the model does not load (reason in `error`), the input is neither an image nor a
  // [C, H, W] multi-array, or its first input cannot be made.
  static std::shared_ptr<Mobile2DUEMLModel> initWithContentsOfURL(const std::string& url,
                                                                 const std::string& inputTensorName,
                                                                 const std::string& outputTensorName,
                                                                 std::string* error);

  // Process-wide values.
  int32_t getInputWidth() const;
  int32_t getInputHeight() const;
  int32_t getClassesCount() const;
  int32_t getInputBufferBytesPerRow() const;
  int64_t getElementSizeInBytes() const;

  // A fresh input provider (zeroed array or pixel buffer) becomes inputTensor.
  bool makeInputTensor();
  // The current input's elements or pixels, after making a fresh input when alwaysCreateInputTensor
  // is set; null without one.
  void* getUnsafeInputBuffer();
  // With `useExternalInputDataBuffer` (multi-array input) the input becomes a view of `src`;
  // otherwise the (fresh) input provider copies or converts `src` as its update allows.
  bool updateInputImageTensor(void* src, int32_t bytesPerRow, bool useExternalInputDataBuffer, std::string* error);
  // A prediction from inputTensor / from `provider`: the output named outputTensorName, or null
  // with a reason. An exception is logged on standard error with its stack and raised again.
  std::shared_ptr<Mobile2DUEMLModelOutput> predict(std::string* error);
  std::shared_ptr<Mobile2DUEMLModelOutput> predictionFromFeatures(const std::shared_ptr<MLFeatureProvider>& provider,
                                                                  std::string* error);

  // Properties; all but inputTensor are read and written atomically.
  bool alwaysCreateInputTensor() const { return alwaysCreateInputTensor_; }
  void setAlwaysCreateInputTensor(bool value) { alwaysCreateInputTensor_ = value; }
  bool inputIsImage() const { return inputIsImage_; }
  void setInputIsImage(bool value) { inputIsImage_ = value; }
  uint32_t inputImagePixelFormat() const { return inputImagePixelFormat_; }
  void setInputImagePixelFormat(uint32_t value) { inputImagePixelFormat_ = value; }
  MLMultiArrayDataType inoutMLMultiArrayDataType() const { return inoutMLMultiArrayDataType_; }
  void setInoutMLMultiArrayDataType(MLMultiArrayDataType value) { inoutMLMultiArrayDataType_ = value; }
  std::shared_ptr<MLModel> model() const;
  void setModel(std::shared_ptr<MLModel> value);
  std::string inputTensorName() const;
  void setInputTensorName(std::string value);
  std::string outputTensorName() const;
  void setOutputTensorName(std::string value);
  std::vector<int64_t> inputMLMultiArrayShape() const;
  void setInputMLMultiArrayShape(std::vector<int64_t> value);
  std::vector<int64_t> inputMLMultiArrayStrides() const;
  void setInputMLMultiArrayStrides(std::vector<int64_t> value);
  const std::shared_ptr<MLFeatureProvider>& inputTensor() const { return inputTensor_; }
  void setInputTensor(std::shared_ptr<MLFeatureProvider> value) { inputTensor_ = std::move(value); }

 private:
  Mobile2DUEMLModel() = default;

  std::atomic<bool> alwaysCreateInputTensor_{false};
  std::atomic<bool> inputIsImage_{false};
  std::atomic<uint32_t> inputImagePixelFormat_{0};
  std::atomic<MLMultiArrayDataType> inoutMLMultiArrayDataType_{MLMultiArrayDataType::Float32};
  mutable std::mutex propertyLock_;  // guards the object properties below
  std::shared_ptr<MLModel> model_;
  std::string inputTensorName_;
  std::string outputTensorName_;
  std::vector<int64_t> inputShape_;
  std::vector<int64_t> inputStrides_;
  std::shared_ptr<MLFeatureProvider> inputTensor_;
};

}  // namespace vmo::coreml
