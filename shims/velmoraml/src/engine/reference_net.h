// Slow, plain C++ evaluation of the segmentation network in NHWC order, the yardstick for the fast one.
#pragma once

#include <vector>

#include "engine/seg_graph.h"

namespace vmo::ml {

// Runs every operation of a validated graph with straightforward loops that follow the model
// file's operator definitions. `input` is the [1,H,W,3] input tensor in NHWC order. Returns the
// value of every tensor (constants and tensors no operation computes stay empty).
std::vector<std::vector<float>> RunReference(const SegGraph& graph, const std::vector<float>& input);

}  // namespace vmo::ml
