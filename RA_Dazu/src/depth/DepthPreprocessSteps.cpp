// Shared per-frame steps of the camera-family depth pre-processors.
#include "depth/DepthPreprocessSteps.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "modules/PlaneCheck.h"

// Offers stateless steps on 16-bit depth planes: size checks, range limits, two ways to reduce a
// plane, and a hole fill driven by labels. Callers own all planes and pass the limits in, and the
// reducing and limiting steps need an output that already has its size.
void RequireRawDepthAtLeastAligned(const cv::Mat& depth, const cv::Mat& alignedDepth, const char* who) {
  if (depth.rows >= alignedDepth.rows && depth.cols >= alignedDepth.cols) return;
  throw std::invalid_argument(std::string(who) + ": raw depth " + std::to_string(depth.cols) + "x" +
                              std::to_string(depth.rows) + " is smaller than the aligned depth " +
                              std::to_string(alignedDepth.cols) + "x" + std::to_string(alignedDepth.rows));
}

// A newly created plane has unset contents, so the caller must write every pixel before reading
// it.
void PrepareRangeDepthPlane(cv::Mat& rangeDepth, const cv::Mat& depth, const char* who) {
  if (rangeDepth.empty()) {
    rangeDepth.create(depth.size(), CV_16SC1);
    return;
  }
  RequirePlane(rangeDepth, depth.size(), CV_16SC1, who, "range depth");
}

void LimitDepthRange(const cv::Mat& depth, int16_t minDepth, int16_t farDepth, cv::Mat& out) {
  for (int y = 0; y < depth.rows; ++y) {
    const int16_t* d = depth.ptr<int16_t>(y);
    int16_t* o = out.ptr<int16_t>(y);
    // Both limits are kept, and rejected pixels become 0 whatever invalid value the caller uses
    // elsewhere.
    for (int x = 0; x < depth.cols; ++x) o[x] = (d[x] >= minDepth && d[x] <= farDepth) ? d[x] : int16_t(0);
  }
}

void HalveNearestDepth(const cv::Mat& depth, int16_t minDepth, int16_t invalidDepth, cv::Mat& out) {
  out.setTo(invalidDepth);
  // Stops at twice the output size, so an odd last row or column cannot index past it: 5 source
  // columns into 2 use only the first 4.
  const int rows = std::min(depth.rows, out.rows * 2);
  const int cols = std::min(depth.cols, out.cols * 2);
  for (int y = 0; y < rows; ++y) {
    const int16_t* d = depth.ptr<int16_t>(y);
    int16_t* o = out.ptr<int16_t>(y / 2);
    for (int x = 0; x < cols; ++x) {
      const int16_t value = d[x];
      if (value < minDepth) continue;
      int16_t& target = o[x / 2];
      // The test for invalidDepth lets the first reading in even when that marker is smaller than
      // any real depth. With minDepth 300, a block of 0, 900, 850 and 1200 gives 850.
      if (value < target || target == invalidDepth) target = value;
    }
  }
}

void ResizeAndClampRange(const cv::Mat& depth, int16_t minDepth, int16_t maxDepth, int16_t invalidDepth,
                         cv::Mat& out) {
  // Nearest-neighbour sampling avoids blended depths at edges that no surface has.
  cv::resize(depth, out, out.size(), 0, 0, cv::INTER_NEAREST);
  for (int y = 0; y < out.rows; ++y) {
    int16_t* o = out.ptr<int16_t>(y);
    for (int x = 0; x < out.cols; ++x)
      if (o[x] < minDepth || o[x] >= maxDepth) o[x] = invalidDepth;
  }
}

void FillHolesFromNeighbours(int kernel, cv::Mat& depth, cv::Mat& labels, cv::Mat* infrared) {
  const cv::Size size = labels.size();
  RequirePlane(labels, size, CV_32SC1, "FillHolesFromNeighbours", "labels");
  RequirePlane(depth, size, CV_16SC1, "FillHolesFromNeighbours", "depth");
  if (infrared) RequirePlane(*infrared, size, CV_16SC1, "FillHolesFromNeighbours", "infrared");
  // Only -1 counts as a hole here; label 2 is a valid source.
  const cv::Mat mask = labels != -1;
  cv::Mat holes;
  // Black-hat is the closing minus the mask, so it marks just the holes the closing fills. With
  // kernel 3, a gap two pixels wide is marked, while a hole's 3x3 block of invalid pixels is not.
  cv::morphologyEx(mask, holes, cv::MORPH_BLACKHAT, cv::Mat::ones(kernel, kernel, CV_8UC1));
  // The margin of two keeps the diagonal offsets in bounds; a 5x5 plane has one pixel to visit.
  if (size.height <= 4 || size.width <= 4) return;
  static constexpr int kOffsets[8][2] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {2, 2}, {-2, 2}, {-2, -2}, {2, -2}};
  for (int y = 2; y <= size.height - 3; ++y) {
    const uint8_t* hole = holes.ptr<uint8_t>(y);
    for (int x = 2; x <= size.width - 3; ++x) {
      if (!hole[x]) continue;
      for (const auto& offset : kOffsets) {
        const int ny = y + offset[0];
        const int nx = x + offset[1];
        // The mask is not updated during the pass, so filled pixels never become sources and the
        // scan order does not affect the result.
        if (!mask.at<uint8_t>(ny, nx)) continue;
        depth.at<int16_t>(y, x) = depth.at<int16_t>(ny, nx);
        labels.at<int32_t>(y, x) = labels.at<int32_t>(ny, nx);
        if (infrared) infrared->at<int16_t>(y, x) = infrared->at<int16_t>(ny, nx);
        break;
      }
    }
  }
}
