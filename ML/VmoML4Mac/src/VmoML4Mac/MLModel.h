// A compiled model: the folder "<name>.mlmodelc" holding "model.onnx", run by OpenCV's dnn module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VmoML4Mac/MLFeatureProvider.h"
#include "VmoML4Mac/MLModelDescription.h"

namespace vmo::coreml {

class MLModel {
 public:
  // Largest model file accepted.
  static constexpr uint64_t kMaxModelFileBytes = uint64_t{1} << 30;

  // Loads "<modelFolder>/model.onnx". Null with a reason when the file is missing, malformed or
  // refused by the importer.
  static std::shared_ptr<MLModel> modelWithContentsOfURL(const std::string& modelFolder, std::string* error);
  ~MLModel();
  MLModel(const MLModel&) = delete;
  MLModel& operator=(const MLModel&) = delete;

  const MLModelDescription& modelDescription() const;

  // Runs the model on the provider's values for every declared input: multi-arrays of the
  // declared shape (any element type; 32-bit floats are read in place) or pixel buffers of the
  // declared size and format (pixel values fed as floats). Every declared output comes back as an
  // array of its declared element type. Null with a reason on a missing or mismatched input or a
  // failed run.
  std::shared_ptr<MLFeatureProvider> predictionFromFeatures(const MLFeatureProvider& input, std::string* error);

 private:
  struct Impl;
  explicit MLModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo::coreml
