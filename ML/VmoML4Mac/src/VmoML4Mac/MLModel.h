// A compiled model: the folder "<name>.mlmodelc" holding "model.onnx", run by OpenCV's dnn module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VmoML4Mac/MLFeatureProvider.h"
#include "VmoML4Mac/MLModelDescription.h"

namespace vmo::coreml {

class MLModel {
 public:
  // Largest model file accepted.
  static constexpr uint64_t kMaxModelFileBytes = uint64_t{1} << 30;

  // Loads "<modelFolder>/model.onnx". Null with a reason when the file is missing, not a regular
  // file, malformed or refused by the importer, or when the graph would give an output another
  // shape than the file declares for it.
  static std::shared_ptr<MLModel> modelWithContentsOfURL(const std::string& modelFolder, std::string* error);
  ~MLModel();
  MLModel(const MLModel&) = delete;
  MLModel& operator=(const MLModel&) = delete;

  const MLModelDescription& modelDescription() const;

  // Runs the model on the provider's values for every declared input: multi-arrays of the
  // declared shape (any element type; 32-bit floats are read in place) or pixel buffers of the
  // declared size and format (pixel values fed as floats). Every declared output comes back as an
  // array of its declared element type. Null with a reason on a missing or mismatched input, a
  // failed run, or an output that came out in another shape than outputShape() gives.
  std::shared_ptr<MLFeatureProvider> predictionFromFeatures(const MLFeatureProvider& input, std::string* error);

  // The shape (without a leading batch axis of 1) in which every prediction gives output `name`:
  // the declared one, with open dimensions as the graph gives them for the declared inputs where
  // it can tell at loading (-1 where not). Empty when the output declares no shape or there is no
  // such output.
  std::vector<int64_t> outputShape(const std::string& name) const;

 private:
  struct Impl;
  explicit MLModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vmo::coreml
