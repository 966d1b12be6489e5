// Exported model wrapper.
#include "VmoML4Mac/Mobile2DUEMLModel.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

#include "VmoML4Mac/Mobile2DUEMLModelInputImage.h"
#include "VmoML4Mac/Mobile2DUEMLModelInputMLMultiArray.h"
#include "VmoML4Mac/Mobile2DUEMLModelShared.h"

namespace vmo::coreml {

// Wraps one loaded model together with its current input and gives callers a buffer to fill and a
// prediction to run. Loading finds the named input, records whether it is an image or a [C, H, W]
// array and makes a first input; callers then fill an input through getUnsafeInputBuffer() or
// updateInputImageTensor(), and predict() runs on whichever was made last. The accessors here copy
// values under propertyLock_, but inputTensor_ is used without it, so filling and predicting must
// follow one another. Input size, row length and class count live in shared, outside the object.
std::shared_ptr<MLModel> Mobile2DUEMLModel::model() const {
  std::lock_guard<std::mutex> hold(propertyLock_);
  return model_;
}
void Mobile2DUEMLModel::setModel(std::shared_ptr<MLModel> value) {
  std::lock_guard<std::mutex> hold(propertyLock_);
  model_ = std::move(value);
}
// Returns a copy, since a reference would be read after the lock is released. The mutex is not
// recursive, so code that holds it must not call these accessors.
std::string Mobile2DUEMLModel::inputTensorName() const {
  std::lock_guard<std::mutex> hold(propertyLock_);
  return inputTensorName_;
}
void Mobile2DUEMLModel::setInputTensorName(std::string value) {
  std::lock_guard<std::mutex> hold(propertyLock_);
  inputTensorName_ = std::move(value);
}
std::string Mobile2DUEMLModel::outputTensorName() const {
  std::lock_guard<std::mutex> hold(propertyLock_);
  return outputTensorName_;
}
void Mobile2DUEMLModel::setOutputTensorName(std::string value) {
  std::lock_guard<std::mutex> hold(propertyLock_);
  outputTensorName_ = std::move(value);
}
std::vector<int64_t> Mobile2DUEMLModel::inputMLMultiArrayShape() const {
  std::lock_guard<std::mutex> hold(propertyLock_);
  return inputShape_;
}
// Shape and strides are locked separately. Whoever changes one must set the other too, before the
// next input is made from them.
void Mobile2DUEMLModel::setInputMLMultiArrayShape(std::vector<int64_t> value) {
  std::lock_guard<std::mutex> hold(propertyLock_);
  inputShape_ = std::move(value);
}
std::vector<int64_t> Mobile2DUEMLModel::inputMLMultiArrayStrides() const {
  std::lock_guard<std::mutex> hold(propertyLock_);
  return inputStrides_;
}
void Mobile2DUEMLModel::setInputMLMultiArrayStrides(std::vector<int64_t> value) {
  std::lock_guard<std::mutex> hold(propertyLock_);
  inputStrides_ = std::move(value);
}

// These four getters read the values in shared, which loading a model writes, not fields of this
// wrapper.
int32_t Mobile2DUEMLModel::getInputWidth() const { return shared::inputWidth; }
int32_t Mobile2DUEMLModel::getInputHeight() const { return shared::inputHeight; }
int32_t Mobile2DUEMLModel::getClassesCount() const { return shared::classesCount; }
int32_t Mobile2DUEMLModel::getInputBufferBytesPerRow() const { return shared::inputBytesPerRow; }
int64_t Mobile2DUEMLModel::getElementSizeInBytes() const {
  return inoutMLMultiArrayDataType() == MLMultiArrayDataType::Float32 ? 4 : 8;
}

std::shared_ptr<Mobile2DUEMLModel> Mobile2DUEMLModel::initWithContentsOfURL(const std::string& url,
                                                                           const std::string& inputTensorName,
                                                                           const std::string& outputTensorName,
                                                                           std::string* error) {
  std::shared_ptr<Mobile2DUEMLModel> wrapper(new Mobile2DUEMLModel);
  // With this on, each request for a buffer and each copying update makes a new input first,
  // instead of writing over the previous one.
  wrapper->setAlwaysCreateInputTensor(true);
  wrapper->setInputTensorName(inputTensorName);
  wrapper->setOutputTensorName(outputTensorName);
  auto model = MLModel::modelWithContentsOfURL(url, error);
  if (!model) return nullptr;
  wrapper->setModel(model);

  const MLModelDescription& description = model->modelDescription();
  const auto in = description.inputDescriptionsByName.find(inputTensorName);
  if (in == description.inputDescriptionsByName.end()) {
    if (error) *error = "the model has no input \"" + inputTensorName + "\"";
    return nullptr;
  }
  // A feature has at most one of the two constraints, so the order of these tests does not decide
  // the kind.
  if (const auto& image = in->second.imageConstraint) {
    wrapper->setInputIsImage(true);
    shared::inputWidth = static_cast<int32_t>(image->pixelsWide);
    shared::inputHeight = static_cast<int32_t>(image->pixelsHigh);
    wrapper->setInputImagePixelFormat(image->pixelFormatType);
  } else if (const auto& array = in->second.multiArrayConstraint; array && array->shape.size() == 3) {
    wrapper->setInputIsImage(false);
    wrapper->setInputMLMultiArrayShape(array->shape);
    // The batch axis is already gone, so a declared [1,3,192,256] arrives as [3,192,256]: height
    // at index 1, width at index 2.
    const int64_t w = array->shape[2], h = array->shape[1];
    shared::inputWidth = static_cast<int32_t>(w);
    shared::inputHeight = static_cast<int32_t>(h);
    // Packed row-major strides in elements: for [3,192,256] these are {49152,256,1}.
    wrapper->setInputMLMultiArrayStrides({w * h, w, 1});
    // Must be set before the next line, because getElementSizeInBytes() reads it. With 32-bit
    // floats and a width of 256 a row takes 1024 bytes.
    wrapper->setInoutMLMultiArrayDataType(array->dataType);
    shared::inputBytesPerRow = static_cast<int32_t>(wrapper->getElementSizeInBytes() * w);
  } else {
    if (error) *error = "input \"" + inputTensorName + "\" is neither an image nor a [C, H, W] multi-array";
    return nullptr;
  }
  // Making the input now lets a failure refuse the model at loading, and for images it also sets
  // the row length, which only the buffer knows.
  if (!wrapper->makeInputTensor()) {
    if (error) *error = "cannot make the model's input";
    return nullptr;
  }
  const auto out = description.outputDescriptionsByName.find(outputTensorName);
  // A missing output or one without a usable shape does not fail the load; the count is then 0,
  // and a missing output shows up at prediction.
  int32_t classes = 0;
  if (out != description.outputDescriptionsByName.end() && out->second.multiArrayConstraint &&
      !out->second.multiArrayConstraint->shape.empty()) {
    // The first axis after the batch is taken as the class count: [1,21,65,65] gives 21. An open
    // axis is -1 and becomes 0.
    classes = static_cast<int32_t>(std::max<int64_t>(0, out->second.multiArrayConstraint->shape[0]));
  }
  shared::classesCount = classes;
  return wrapper;
}

bool Mobile2DUEMLModel::makeInputTensor() {
  if (!inputIsImage()) {
    auto array = MLMultiArray::initWithShape(inputMLMultiArrayShape(), inoutMLMultiArrayDataType(), nullptr);
    inputTensor_ = Mobile2DUEMLModelInputMLMultiArray::initWithImageTensor(std::move(array), inputTensorName());
    return inputTensor_ != nullptr;
  }
  auto buffer = CVPixelBuffer::create(shared::inputWidth, shared::inputHeight, inputImagePixelFormat());
  if (!buffer) {
    // Dropping the old input makes a later predict() report that there is no provider, rather than
    // run on stale pixels.
    inputTensor_.reset();
    return false;
  }
  // Taken from the buffer itself and not worked out from the width, so callers write rows at the
  // spacing the buffer really has.
  shared::inputBytesPerRow = static_cast<int32_t>(buffer->getBytesPerRow());
  inputTensor_ = Mobile2DUEMLModelInputImage::initWithImageTensor(std::move(buffer), inputTensorName());
  return true;
}

void* Mobile2DUEMLModel::getUnsafeInputBuffer() {
  // When a new input is made, the earlier one is released from inputTensor_, and a raw pointer
  // from a previous call does not keep its memory alive. Ask again for each prediction, and fill
  // the buffer after asking.
  if (alwaysCreateInputTensor() && !makeInputTensor()) return nullptr;
  // dynamic_cast on a null pointer gives null, so without an input both tests fail and the result
  // is null.
  if (auto* array = dynamic_cast<Mobile2DUEMLModelInputMLMultiArray*>(inputTensor_.get())) {
    return array->ImageTensor() ? array->ImageTensor()->dataPointer() : nullptr;
  }
  if (auto* image = dynamic_cast<Mobile2DUEMLModelInputImage*>(inputTensor_.get())) {
    return image->ImageTensor() ? image->ImageTensor()->getBaseAddress() : nullptr;
  }
  return nullptr;
}

bool Mobile2DUEMLModel::updateInputImageTensor(void* src, int32_t bytesPerRow, bool useExternalInputDataBuffer,
                                               std::string* error) {
  // Only multi-array inputs take this path; for an image the flag has no effect and the pixels go
  // through the update below. bytesPerRow is not used here, so src must already be laid out in the
  // stored shape and strides.
  if (useExternalInputDataBuffer && !inputIsImage()) {
    inputTensor_ = Mobile2DUEMLModelInputMLMultiArray::initWithDataPointer(
        src, inputMLMultiArrayShape(), inputTensorName(), inputMLMultiArrayStrides(), error);
    if (!inputTensor_ && error) *error = "null source buffer";
    return inputTensor_ != nullptr;
  }
  if (alwaysCreateInputTensor() && !makeInputTensor()) return false;
  if (auto* array = dynamic_cast<Mobile2DUEMLModelInputMLMultiArray*>(inputTensor_.get())) {
    return array->updateInputImageTensor(src, bytesPerRow, error);
  }
  if (auto* image = dynamic_cast<Mobile2DUEMLModelInputImage*>(inputTensor_.get())) {
    return image->updateInputImageTensor(src, bytesPerRow, error);
  }
  if (error) *error = "no input provider";
  return false;
}

namespace {
// Logs where an exception passed, as the platform's exception report would, before it goes on.
void logInternalError() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  std::string symbols, addresses;
  // backtrace_symbols returns a single allocated block, so one free releases all the names. If it
  // returns null, the addresses are still logged.
  if (char** names = backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) symbols += std::string(i ? "\n" : "") + names[i];
    std::free(names);
  }
  for (int i = 0; i < n; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%p", i ? ", " : "", frames[i]);
    addresses += text;
  }
  std::fprintf(stderr, "Internal error: %s\nInfo: %s\n", symbols.c_str(), addresses.c_str());
  std::fflush(stderr);
}
}  // namespace

std::shared_ptr<Mobile2DUEMLModelOutput> Mobile2DUEMLModel::predictionFromFeatures(
    const std::shared_ptr<MLFeatureProvider>& provider, std::string* error) {
  try {
    // The local copy keeps the model alive through the run even if setModel() replaces it
    // meanwhile.
    const auto model = this->model();
    if (!provider || !model) {
      if (error) *error = !provider ? "no input provider" : "no model";
      return nullptr;
    }
    const auto result = model->predictionFromFeatures(*provider, error);
    if (!result) return nullptr;
    const std::string name = outputTensorName();
    const auto value = result->featureValueForName(name);
    if (!value || !value->multiArrayValue()) {
      if (error) *error = "the prediction has no multi-array \"" + name + "\"";
      return nullptr;
    }
    return Mobile2DUEMLModelOutput::initWithSemanticPredictions(value->multiArrayValue(), name);
  } catch (...) {
    // The trace shows the stack at this handler, not at the point of the throw. The bare throw
    // then passes the same exception on to the caller.
    logInternalError();
    throw;
  }
}

std::shared_ptr<Mobile2DUEMLModelOutput> Mobile2DUEMLModel::predict(std::string* error) {
  // No new input is made here, whatever the flag says, so the data last written is what the model
  // sees.
  return predictionFromFeatures(inputTensor_, error);
}

}  // namespace vmo::coreml
