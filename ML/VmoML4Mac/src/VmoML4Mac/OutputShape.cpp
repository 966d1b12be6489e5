// Output shape comparison of the model runner.
#include "VmoML4Mac/OutputShape.h"

#include <algorithm>

namespace vmo::coreml {
namespace {

std::vector<int64_t> withoutUnitAxes(const std::vector<int64_t>& shape) {
  std::vector<int64_t> kept;
  std::copy_if(shape.begin(), shape.end(), std::back_inserter(kept), [](int64_t d) { return d != 1; });
  return kept;
}

}  // namespace

bool outputShapeFits(const std::vector<int64_t>& expected, const std::vector<int64_t>& produced) {
  if (std::any_of(produced.begin(), produced.end(), [](int64_t d) { return d < 0; })) return false;
  if (expected.size() == produced.size() &&
      std::equal(expected.begin(), expected.end(), produced.begin(),
                 [](int64_t want, int64_t got) { return want == -1 || want == got; })) {
    return true;
  }
  // An open dimension could stand for a unit axis, so only a fully known shape is compared without them.
  if (std::any_of(expected.begin(), expected.end(), [](int64_t d) { return d < 0; })) return false;
  return withoutUnitAxes(expected) == withoutUnitAxes(produced);
}

std::string outputShapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace vmo::coreml
