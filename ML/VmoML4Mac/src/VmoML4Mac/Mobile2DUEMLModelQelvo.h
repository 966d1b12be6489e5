// The runner's model wrapper: loads a compiled model whose input is a [C, H, W] multi-array, reports
// its geometry and runs predictions on the caller's float buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VmoML4Mac/MLModel.h"
#include "VmoML4Mac/Mobile2DUEMLModelInputMLMultiArrayQelvo.h"
#include "VmoML4Mac/Mobile2DUEMLModelOutputQelvo.h"

namespace vmo::coreml {

class Mobile2DUEMLModelQelvo {
 public:
  // Every property empty: no model, refuses input.
  Mobile2DUEMLModelQelvo() = default;

  // Loads the compiled model folder `url` and checks its descriptions. On failure prints one of
  // "Create Model Error: <reason>", "Input Description not found!", "Input is not multi array!"
  // (after "Input is Image" for image inputs) or "Output Description not found!" and gives null.
  // Callers size their output buffers from the declaration, so the output must declare every
  // dimension, or come out as [classes, H, W] of the input where it leaves some open.
  static std::shared_ptr<Mobile2DUEMLModelQelvo> initWithContentsOfURL(const std::string& url,
                                                                      const std::string& inputTensorName,
                                                                      const std::string& outputTensorName);

  // Wraps `imageDataBuf` (C*H*W packed floats, kept by the caller) as the next input; the previous
  // provider goes even when the new one cannot be made. False without the external-buffer mode (the
  // provider stays) or when the model's input is not a multi-array. `bytesPerRow` is not used.
  bool updateInput(float* imageDataBuf, int64_t bytesPerRow, bool useExternalInputDataBuffer);
  // One prediction on the current input; null before any input, when the run fails or when the
  // output does not hold getOutputCount() values.
  std::shared_ptr<Mobile2DUEMLModelOutputQelvo> predict();

  int64_t getInputWidth() const { return inputWidth_; }
  int64_t getInputHeight() const { return inputHeight_; }
  int64_t getClassesCount() const { return classesCount_; }
  // Values of every output array that predict() gives.
  int64_t getOutputCount() const { return outputCount_; }
  void* getUnsafeInputBuffer() const;

  const std::shared_ptr<MLModel>& mModel() const { return model_; }
  const std::string& mInputTensorName() const { return inputTensorName_; }
  const std::string& mOutputTensorName() const { return outputTensorName_; }
  const std::vector<int64_t>& inputMLMultiArrayShape() const { return inputShape_; }
  const std::vector<int64_t>& inputMLMultiArrayStrides() const { return inputStrides_; }
  std::optional<MLMultiArrayDataType> inoutMLMultiArrayDataType() const { return inputDataType_; }
  std::optional<bool> inputIsImage() const { return inputIsImage_; }
  const std::shared_ptr<Mobile2DUEMLModelInputMLMultiArrayQelvo>& inputTensor() const { return inputTensor_; }
  int64_t mInputBytesPerRow() const { return inputBytesPerRow_; }

 private:
  std::shared_ptr<MLModel> model_;
  std::string inputTensorName_;
  std::string outputTensorName_;
  std::vector<int64_t> inputShape_;
  std::vector<int64_t> inputStrides_;
  std::optional<MLMultiArrayDataType> inputDataType_;
  std::optional<bool> inputIsImage_;
  std::shared_ptr<Mobile2DUEMLModelInputMLMultiArrayQelvo> inputTensor_;
  int64_t inputHeight_ = 0;
  int64_t inputWidth_ = 0;
  int64_t inputBytesPerRow_ = 0;
  int64_t classesCount_ = 0;
  int64_t outputCount_ = 0;
};

}  // namespace vmo::coreml
