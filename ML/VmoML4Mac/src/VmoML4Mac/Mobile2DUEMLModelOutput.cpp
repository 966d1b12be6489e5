// Exported output object.
#include "VmoML4Mac/Mobile2DUEMLModelOutput.h"

#include "VmoML4Mac/Mobile2DUEMLModelShared.h"
#include "VmoML4Mac/MultiArrayConversion.h"

namespace vmo::coreml {

// Holds one prediction's output array and offers it as a feature under the process-wide tensor
// name or as 32-bit floats. Creating an output replaces that shared name, which the exported input
// providers read too. A null array is accepted here; the lookup then gives null and the float copy
// fails with a reason.
std::shared_ptr<Mobile2DUEMLModelOutput> Mobile2DUEMLModelOutput::initWithSemanticPredictions(
    std::shared_ptr<MLMultiArray> SemanticPredictions, const std::string& tensorName) {
  std::shared_ptr<Mobile2DUEMLModelOutput> output(new Mobile2DUEMLModelOutput);
  shared::setTensorName(tensorName);
  output->semanticPredictions_ = std::move(SemanticPredictions);
  return output;
}

std::set<std::string> Mobile2DUEMLModelOutput::featureNames() const { return {shared::tensorName()}; }

std::shared_ptr<MLFeatureValue> Mobile2DUEMLModelOutput::featureValueForName(const std::string& name) const {
  if (name != shared::tensorName() || !semanticPredictions_) return nullptr;
  return MLFeatureValue::featureValueWithMultiArray(semanticPredictions_);
}

bool Mobile2DUEMLModelOutput::getOutputAsFloat(float* out, std::string* error) const {
  if (!semanticPredictions_ || !out) {
    if (error) *error = !out ? "null output buffer" : "no output array";
    return false;
  }
  // No capacity is passed, so `out` must already have room for count() floats.
  if (copyMultiArrayAsFloat(*semanticPredictions_, out)) return true;
  if (error) *error = "the output's element type is not a float type";
  return false;
}

}  // namespace vmo::coreml
