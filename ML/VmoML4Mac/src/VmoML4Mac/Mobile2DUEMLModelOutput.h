// Exported output object: one prediction's output array under the process-wide tensor name.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "VmoML4Mac/MLFeatureProvider.h"

namespace vmo::coreml {

class Mobile2DUEMLModelOutput : public MLFeatureProvider {
 public:
  // Sets the process-wide tensor name.
  static std::shared_ptr<Mobile2DUEMLModelOutput> initWithSemanticPredictions(
      std::shared_ptr<MLMultiArray> SemanticPredictions, const std::string& tensorName);

  std::set<std::string> featureNames() const override;
  std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const override;

  // The array's values as 32-bit floats into `out` (count() floats). False for no array, a null
  // buffer or an element type other than 32-bit and 64-bit floats.
  bool getOutputAsFloat(float* out, std::string* error) const;
  void* getUnsafeOutputBuffer() const { return semanticPredictions_ ? semanticPredictions_->dataPointer() : nullptr; }

  const std::shared_ptr<MLMultiArray>& SemanticPredictions() const { return semanticPredictions_; }
  void setSemanticPredictions(std::shared_ptr<MLMultiArray> array) { semanticPredictions_ = std::move(array); }

 private:
  Mobile2DUEMLModelOutput() = default;

  std::shared_ptr<MLMultiArray> semanticPredictions_;
};

}  // namespace vmo::coreml
