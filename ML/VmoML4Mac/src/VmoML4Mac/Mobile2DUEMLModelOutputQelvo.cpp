// Output object of the runner's model wrapper.
#include "VmoML4Mac/Mobile2DUEMLModelOutputQelvo.h"

#include "VmoML4Mac/MultiArrayConversion.h"

namespace vmo::coreml {

// Holds one prediction's output array with its own copy of the tensor name and copies the values
// out as 32-bit floats. A null array is accepted at creation and makes both copy methods return
// false.
std::shared_ptr<Mobile2DUEMLModelOutputQelvo> Mobile2DUEMLModelOutputQelvo::initWithSemanticPredictions(
    std::shared_ptr<MLMultiArray> SemanticPredictions, const std::string& tensorName) {
  std::shared_ptr<Mobile2DUEMLModelOutputQelvo> output(new Mobile2DUEMLModelOutputQelvo);
  output->semanticPredictions_ = std::move(SemanticPredictions);
  output->tensorName_ = tensorName;
  return output;
}

bool Mobile2DUEMLModelOutputQelvo::getOutputAsFloat(float* outputBuf) const {
  if (!semanticPredictions_ || !outputBuf) return false;
  return copyMultiArrayAsFloat(*semanticPredictions_, outputBuf);
}

// The capacity counts floats, not bytes: an output of [21, 4, 4] needs 336.
bool Mobile2DUEMLModelOutputQelvo::getOutputAsFloat(float* outputBuf, int64_t capacity) const {
  if (!semanticPredictions_ || !outputBuf) return false;
  return copyMultiArrayAsFloat(*semanticPredictions_, outputBuf, capacity);
}

}  // namespace vmo::coreml
