// Weight-plane checks: modules address planes by one linear index, so only a plane of the right
// size, type and layout may reach them.
#include "modules/WeightPlanes.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "frames/VmoFrame.h"

namespace {

// Compares the size first, so a mismatch is reported with both sizes even when type or layout is
// wrong as well. `what` names the plane in the message.
void CheckPlane(const vmo::Frame& frame, const vmo::HetMem& plane, const char* what) {
  const cv::Size size = frame.workSize;
  if (plane.width() != size.width || plane.height() != size.height) {
    throw std::invalid_argument(std::string(what) + " plane is " + std::to_string(plane.width()) + "x" +
                                std::to_string(plane.height()) + ", the frame works at " +
                                std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  // The size already matches here, so an empty plane passes whatever its type.
  if (size.area() == 0) return;
  if (plane.type() != vmo::HetMem::FMT_32FC1 || !plane.isContinuous()) {
    throw std::invalid_argument(std::string(what) + " plane must be continuous 32-bit float, one channel");
  }
}

}  // namespace

void CheckNodeWeightPlane(const vmo::Frame& frame, const vmo::HetMem& weights) {
  CheckPlane(frame, weights, "node-weight");
}

// Both planes must have the full working size; the horizontal one is checked first and names the
// error if both are wrong.
void CheckEdgeWeightPlanes(const vmo::Frame& frame, const vmo::HetMem& horizontal,
                           const vmo::HetMem& vertical) {
  CheckPlane(frame, horizontal, "horizontal edge-weight");
  CheckPlane(frame, vertical, "vertical edge-weight");
}

// The dims test comes first because cv::Mat sets rows and cols to -1 for more than two dimensions.
bool FitsWeightPlane(const cv::Mat& source, const vmo::HetMem& plane) {
  return source.dims == 2 && source.type() == CV_32FC1 && source.rows == plane.height() &&
         source.cols == plane.width() && plane.type() == vmo::HetMem::FMT_32FC1;
}

void CopyWeightPlane(const cv::Mat& source, vmo::HetMem& plane) {
  if (!FitsWeightPlane(source, plane)) throw std::invalid_argument("CopyWeightPlane: the matrix does not fit the plane");
  // Counts pixels only, without row padding: 640 columns give 2560 bytes. Going through row
  // pointers lets the two sides have different steps.
  const size_t rowBytes = static_cast<size_t>(plane.width()) * sizeof(float);
  for (int y = 0; y < plane.height(); ++y) std::memcpy(plane.ptr(y), source.ptr(y), rowBytes);
}
