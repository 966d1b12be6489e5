// MotionEdge: the contrast weights against the previous picture.
#include "modules/MotionEdge.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "modules/EdgeContrast.h"
#include "modules/FrameAccess.h"
#include "modules/WeightPlanes.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"

// Scores how strongly neighbouring pixels belong together, lowering the contrast of each pair by
// half of what the same pair showed in the stored picture. The weights pass only reads that
// picture and update replaces it, so update has to follow the weights of a frame; run first, it
// would make the frame its own predecessor.
MotionEdge::MotionEdge(const ParamMap& params) : EdgeWeightModule("Motion", params) {
  gamma = RequireFloatParam(params, "gamma");
  sigmaInv_ = RequireFloatParam(params, "sigma_inv");
}

void MotionEdge::update(const vmo::Frame& frame) {
  const cv::Mat& colour = frame_access::ColorPlane(frame).Mat();
  // Equal data pointers mean there is nothing to copy, for instance when both planes are empty.
  if (colour.data == previous_.data) return;
  colour.copyTo(previous_);
}

void MotionEdge::AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) {
  CheckEdgeWeightPlanes(frame, horizontal, vertical);
  const int width = horizontal.width(), height = horizontal.height();
  if (width == 0 || height == 0) return;
  const cv::Mat& current = frame_access::ColorPlane(frame).Mat();
  if (current.type() != CV_8UC3 || current.cols != width || current.rows != height) {
    throw std::invalid_argument(name + ": the colour plane must be 8-bit BGR of the " + std::to_string(width) + "x" +
                                std::to_string(height) + " working size");
  }
  // Without a stored picture of this size the previous pointers stay null and the plain contrast
  // is used.
  const bool withPrevious = !previous_.empty() && previous_.size() == current.size() && previous_.type() == CV_8UC3;
  const auto weight = [&](const uint8_t* a, const uint8_t* b, const uint8_t* pa, const uint8_t* pb) {
    float x = float(edge_contrast::Distance(a, b, false));
    // Contrast 10 now and 12 before gives 10 - 6 = 4; with 30 before, the clamp gives 0 and the
    // weight is the full gamma.
    if (pa) x = std::max(0.0f, x - 0.5f * float(edge_contrast::Distance(pa, pb, false)));
    return gamma * std::exp(-(x * sigmaInv_));
  };
  for (int r = 0; r < height; ++r) {
    const uint8_t* cur = current.ptr<uint8_t>(r);
    const uint8_t* curAbove = r > 0 ? current.ptr<uint8_t>(r - 1) : nullptr;
    const uint8_t* prev = withPrevious ? previous_.ptr<uint8_t>(r) : nullptr;
    const uint8_t* prevAbove = withPrevious && r > 0 ? previous_.ptr<uint8_t>(r - 1) : nullptr;
    float* h = reinterpret_cast<float*>(horizontal.ptr(r));
    float* v = reinterpret_cast<float*>(vertical.ptr(r));
    for (int c = 0; c < width; ++c) {
      const int o = 3 * c;
      // Entry c holds the link to the pixel on its left, so column 0 gets nothing; likewise row 0
      // of the vertical plane.
      if (c > 0) h[c] += weight(cur + o, cur + o - 3, prev ? prev + o : nullptr, prev ? prev + o - 3 : nullptr);
      if (r > 0) v[c] += weight(cur + o, curAbove + o, prevAbove ? prev + o : nullptr, prevAbove ? prevAbove + o : nullptr);
    }
  }
}
