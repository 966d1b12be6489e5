// Checks of the graph cut's weight planes against the frame they are computed for.
#pragma once

namespace vmo {
class Frame;
class HetMem;
}

// Throws std::invalid_argument unless the plane is continuous one-channel 32-bit float of the
// frame's working size (a working size without area takes an empty plane of that size).
void CheckNodeWeightPlane(const vmo::Frame& frame, const vmo::HetMem& weights);
void CheckEdgeWeightPlanes(const vmo::Frame& frame, const vmo::HetMem& horizontal,
                           const vmo::HetMem& vertical);
