// The runner's model wrapper over a loaded model.
#include "VmoML4Mac/Mobile2DUEMLModelQelvo.h"

#include <algorithm>

#include "VmoML4Mac/ConsoleLine.h"
#include "VmoML4Mac/OutputShape.h"

namespace vmo::coreml {

// Loads a model, checks its declared input and output, and runs predictions on floats the caller
// owns. Loading settles the shape, strides and output count once, and a wrapper is returned only
// after every check has passed. From then on updateInput wraps the caller's buffer with that
// shape, and predict runs the model on it and hands out the named output array. The buffer must
// stay alive until predict has run, and predict gives null until an input has been set.
std::shared_ptr<Mobile2DUEMLModelQelvo> Mobile2DUEMLModelQelvo::initWithContentsOfURL(
    const std::string& url, const std::string& inputTensorName, const std::string& outputTensorName) {
  auto wrapper = std::make_shared<Mobile2DUEMLModelQelvo>();
  wrapper->inputTensorName_ = inputTensorName;
  wrapper->outputTensorName_ = outputTensorName;

  std::string error;
  wrapper->model_ = MLModel::modelWithContentsOfURL(url, &error);
  if (!wrapper->model_) {
    // The reason ends its own line, so an empty line follows.
    printLine("Create Model Error: " + error + "\n");
    return nullptr;
  }
  const MLModelDescription& description = wrapper->model_->modelDescription();
  const auto in = description.inputDescriptionsByName.find(inputTensorName);
  if (in == description.inputDescriptionsByName.end()) {
    printLine("Input Description not found!");
    return nullptr;
  }
  // Only a notice: what refuses an input is the missing multi-array constraint tested next.
  if (in->second.imageConstraint) printLine("Input is Image");
  if (!in->second.multiArrayConstraint) {
    printLine("Input is not multi array!");
    return nullptr;
  }
  const MLMultiArrayConstraint& input = *in->second.multiArrayConstraint;
  // Width and height are elements 2 and 1: anything but [C, H, W] would be read out of place.
  if (input.shape.size() != 3) {
    printLine("Create Model Error: input \"" + inputTensorName + "\" has " + std::to_string(input.shape.size()) +
              " dimensions, not [C, H, W]");
    return nullptr;
  }
  wrapper->inputIsImage_ = false;
  wrapper->inputShape_ = input.shape;
  wrapper->inputWidth_ = input.shape[2];
  wrapper->inputHeight_ = input.shape[1];
  // Strides of a packed CHW array, counted in elements: a [3, 4, 5] input gives {20, 5, 1}.
  wrapper->inputStrides_ = {wrapper->inputHeight_ * wrapper->inputWidth_, wrapper->inputWidth_, 1};
  wrapper->inputDataType_ = input.dataType;
  wrapper->inputBytesPerRow_ = wrapper->inputWidth_ * (input.dataType == MLMultiArrayDataType::Float32 ? 4 : 8);

  const auto out = description.outputDescriptionsByName.find(outputTensorName);
  if (out == description.outputDescriptionsByName.end()) {
    printLine("Output Description not found!");
    return nullptr;
  }
  const auto& output = out->second.multiArrayConstraint;
  // The class dimension must be fixed in the declaration: a negative, open size fails this test as
  // well as zero does.
  if (!output || output->shape.empty() || output->shape[0] < 1) {
    printLine("Create Model Error: output \"" + outputTensorName + "\" is not a multi-array with a class dimension");
    return nullptr;
  }
  wrapper->classesCount_ = output->shape[0];

  const std::vector<int64_t> declared = output->shape;
  const std::vector<int64_t> settled = wrapper->model_->outputShape(outputTensorName);
  // A negative size marks a dimension the declaration leaves open. For an input of [3, 224, 224]
  // and an output declared as [21, -1, -1], the model must report [21, 224, 224], or callers could
  // not work out the size from classes, height and width. A fully declared output skips this
  // comparison.
  const bool open = std::any_of(declared.begin(), declared.end(), [](int64_t d) { return d < 0; });
  const std::vector<int64_t> classesByInput{wrapper->classesCount_, wrapper->inputHeight_, wrapper->inputWidth_};
  if (open && settled != classesByInput) {
    printLine("Create Model Error: output \"" + outputTensorName + "\" is declared as " + outputShapeText(declared) +
              " and comes out as " + outputShapeText(settled) + ", not [classes, H, W] of the input");
    return nullptr;
  }
  // The count comes from the reported shape only when the declaration is open; [21, 224, 224]
  // gives 1053696. It is the number predict later holds each output to, so a negative result must
  // stop the load here.
  wrapper->outputCount_ = MLMultiArray::elementCount(open ? settled : declared);
  if (wrapper->outputCount_ < 0) {
    printLine("Create Model Error: output \"" + outputTensorName + "\" has a zero or oversized dimension");
    return nullptr;
  }
  return wrapper;
}

bool Mobile2DUEMLModelQelvo::updateInput(float* imageDataBuf, int64_t /*bytesPerRow*/, bool useExternalInputDataBuffer) {
  if (!useExternalInputDataBuffer) return false;
  // A default-constructed wrapper has no value here, so has_value must be tested before the
  // dereference.
  if (!inputIsImage_.has_value() || *inputIsImage_) return false;
  // Assigned without a temporary, so a failed creation clears the previous provider and predict
  // then gives null rather than running on old data.
  inputTensor_ = Mobile2DUEMLModelInputMLMultiArrayQelvo::init(imageDataBuf, inputShape_, inputTensorName_, inputStrides_);
  return inputTensor_ != nullptr;
}

std::shared_ptr<Mobile2DUEMLModelOutputQelvo> Mobile2DUEMLModelQelvo::predict() {
  if (!inputTensor_ || !model_) return nullptr;
  std::string error;
  const auto result = model_->predictionFromFeatures(*inputTensor_, &error);
  if (!result) {
    printLine("Predict from features failed: " + error);
    return nullptr;
  }
  const auto value = result->featureValueForName(outputTensorName_);
  if (!value || !value->multiArrayValue()) return nullptr;
  // Callers size their buffers from getOutputCount(), and the float copy without a capacity trusts
  // that size. An array with any other number of values is therefore refused here, before it is
  // handed out.
  if (value->multiArrayValue()->count() != outputCount_) {
    printLine("Predict from features failed: output \"" + outputTensorName_ + "\" holds " +
              std::to_string(value->multiArrayValue()->count()) + " values where the model declares " +
              std::to_string(outputCount_));
    return nullptr;
  }
  return Mobile2DUEMLModelOutputQelvo::initWithSemanticPredictions(value->multiArrayValue(), outputTensorName_);
}

// The pointer belongs to the current input and is replaced by the next updateInput in
// external-buffer mode.
void* Mobile2DUEMLModelQelvo::getUnsafeInputBuffer() const {
  if (!inputTensor_ || !inputTensor_->ImageTensor()) return nullptr;
  return inputTensor_->ImageTensor()->dataPointer();
}

}  // namespace vmo::coreml
