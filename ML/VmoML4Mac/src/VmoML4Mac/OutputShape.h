// Whether a model's output came out in the shape it declares. Outputs are outside input: a graph
// may produce another shape than its file says, and callers size their buffers from the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmo::coreml {

// Whether `produced` fits `expected` (both without a leading batch axis of 1; -1 in `expected`
// is open and takes any size): the same shape, or, for a fully known `expected`, the same shape
// once axes of size 1 are left out, which lays the values out alike (OpenCV keeps at least two
// axes where a file may declare one).
bool outputShapeFits(const std::vector<int64_t>& expected, const std::vector<int64_t>& produced);

// "[2, 8, 6]", with "?" for an open dimension.
std::string outputShapeText(const std::vector<int64_t>& shape);

}  // namespace vmo::coreml
