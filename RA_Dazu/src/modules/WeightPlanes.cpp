// Weight-plane checks: modules address planes by one linear index, so only a plane of the right
// size, type and layout may reach them.
#include "modules/WeightPlanes.h"

#include <stdexcept>
#include <string>

#include "frames/VmoFrame.h"

namespace {

void CheckPlane(const vmo::Frame& frame, const vmo::HetMem& plane, const char* what) {
  const cv::Size size = frame.workSize;
  if (plane.width() != size.width || plane.height() != size.height) {
    throw std::invalid_argument(std::string(what) + " plane is " + std::to_string(plane.width()) + "x" +
                                std::to_string(plane.height()) + ", the frame works at " +
                                std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  if (size.area() == 0) return;
  if (plane.type() != vmo::HetMem::FMT_32FC1 || !plane.isContinuous()) {
    throw std::invalid_argument(std::string(what) + " plane must be continuous 32-bit float, one channel");
  }
}

}  // namespace

void CheckNodeWeightPlane(const vmo::Frame& frame, const vmo::HetMem& weights) {
  CheckPlane(frame, weights, "node-weight");
}

void CheckEdgeWeightPlanes(const vmo::Frame& frame, const vmo::HetMem& horizontal,
                           const vmo::HetMem& vertical) {
  CheckPlane(frame, horizontal, "horizontal edge-weight");
  CheckPlane(frame, vertical, "vertical edge-weight");
}
