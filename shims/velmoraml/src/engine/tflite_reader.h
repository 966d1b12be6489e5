// Reads a TensorFlow Lite model file (a FlatBuffer) into the segmentation network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/seg_graph.h"

namespace vmo::ml {

// Largest model file accepted; the shipped models are about 250 KB.
constexpr size_t kMaxModelBytes = size_t{64} << 20;

// Parses and validates the model. Only the operators the person-segmentation models use are
// accepted; half-precision weights behind DEQUANTIZE become float constants. Raises ModelError
// for anything malformed, truncated or unsupported, without reading outside [data, data + size).
SegGraph ReadTfliteGraph(const uint8_t* data, size_t size);

}  // namespace vmo::ml
