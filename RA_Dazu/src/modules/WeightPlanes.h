// Checks of the graph cut's weight planes against the frame they are computed for.
#pragma once

namespace cv {
class Mat;
}

namespace vmo {
class Frame;
class HetMem;
}

// Throws std::invalid_argument unless the plane is continuous one-channel 32-bit float of the
// frame's working size (a working size without area takes an empty plane of that size).
void CheckNodeWeightPlane(const vmo::Frame& frame, const vmo::HetMem& weights);
void CheckEdgeWeightPlanes(const vmo::Frame& frame, const vmo::HetMem& horizontal,
                           const vmo::HetMem& vertical);

// The external weights a frame carries: usable when `source` is one-channel 32-bit float of the
// plane's size (any row step).
bool FitsWeightPlane(const cv::Mat& source, const vmo::HetMem& plane);
// Copies a fitting matrix row by row into the plane's own storage.
void CopyWeightPlane(const cv::Mat& source, vmo::HetMem& plane);
