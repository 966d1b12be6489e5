// WhiteBGDetectorNode: colour pixels without depth, their mean brightness and the detection.
#include "modules/WhiteBGDetectorNode.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/WeightPlanes.h"
#include "ue/ParamReaders.h"

// Raises node weights at bright colour pixels that no depth sample covers. The constructor takes
// gamma from the parameters and a brightness floor; AddNodeWeightsSimple marks the pixels hit by
// the UV map, averages the grey values above the floor among the rest, and adds gamma where a
// pixel is brighter than that average. The grey, candidate and detection images are members reused
// from call to call.
WhiteBGDetectorNode::WhiteBGDetectorNode(const ParamMap& params, int32_t brightnessThreshold)
    : NodeWeightModule("WhiteBGDetector", params), brightnessThreshold_(brightnessThreshold) {
  gamma = RequireFloatParam(params, "gamma");
}

// Without a UV map it returns before touching anything, so the images and meanThreshold_ keep the
// values of the previous call.
void WhiteBGDetectorNode::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  const vmo::HetMem* uvPlane = frame_access::UvMap(frame);
  if (uvPlane == nullptr) return;
  CheckNodeWeightPlane(frame, weights);
  const vmo::HetMem& colourPlane = frame_access::ColorPlane(frame);
  const int W = colourPlane.width(), H = colourPlane.height();
  if (!PlaneHasShape(colourPlane, cv::Size(weights.width(), weights.height()), vmo::HetMem::FMT_8UC3)) {
    throw std::invalid_argument("WhiteBGDetectorNode: colour plane does not match the node-weight plane");
  }
  if (W <= 0 || H <= 0) return;

  cv::cvtColor(colourPlane.Mat(), grey_, cv::COLOR_BGR2GRAY);
  detection_.create(H, W, CV_32FC1);
  detection_.setTo(cv::Scalar(0));
  candidates_.create(H, W, CV_8UC1);
  candidates_.setTo(cv::Scalar(255));

  // Colour pixels some depth sample lands on are seen by depth. The colour picture is mirrored
  // against the map's u; samples off the picture or NaN are ignored.
  const cv::Mat& uvMat = uvPlane->Mat();
  if (uvMat.type() == CV_32FC1 && !uvMat.empty()) {
    // The samples are read through one running index, so a matrix with row gaps is first cloned
    // into packed form.
    const cv::Mat uv = uvMat.isContinuous() ? uvMat : uvMat.clone();
    const float* samples = uv.ptr<float>();
    const size_t count = uv.total() / 2;
    for (size_t i = 0; i < count; ++i) {
      const float u = samples[2 * i], v = samples[2 * i + 1];
      // Written as a negated range test so that NaN, which fails every comparison, is skipped too.
      if (!(u > 0.0f && u < 1.0f && v > 0.0f && v < 1.0f)) continue;
      const int row = static_cast<int>(v * static_cast<float>(H));
      // At width 640, u = 0.25 gives 160 and so column 639 - 160 = 479.
      const int column = W - 1 - static_cast<int>(u * static_cast<float>(W));
      if (row < 0 || row >= H || column < 0 || column >= W) continue;
      candidates_.at<uint8_t>(row, column) = 0;
    }
  }

  int64_t sum = 0, counted = 0;
  for (int y = 0; y < H; ++y) {
    const uint8_t* g = grey_.ptr<uint8_t>(y);
    const uint8_t* c = candidates_.ptr<uint8_t>(y);
    for (int x = 0; x < W; ++x) {
      if (c[x] && g[x] > brightnessThreshold_) {
        sum += g[x];
        ++counted;
      }
    }
  }
  // 255 doubles as the mark for no detection, since no byte can exceed it. Grey values 200, 210
  // and 250 average 220, so only the last is detected.
  meanThreshold_ = counted == 0 ? 255 : static_cast<int32_t>(sum / counted);

  if (meanThreshold_ == 255) {
    candidates_.setTo(cv::Scalar(0));
    return;  // no detection: the plane stays as it is
  }
  for (int y = 0; y < H; ++y) {
    const uint8_t* g = grey_.ptr<uint8_t>(y);
    uint8_t* c = candidates_.ptr<uint8_t>(y);
    float* d = detection_.ptr<float>(y);
    for (int x = 0; x < W; ++x) {
      if (c[x] && g[x] > meanThreshold_) {
        d[x] = -gamma;
      } else {
        // Clearing the rest turns candidates_ into the final detection mask.
        c[x] = 0;
      }
    }
  }
  // Detected pixels hold -gamma and the others 0, so subtracting adds gamma to the former and
  // leaves the latter unchanged.
  cv::subtract(weights.Mat(), detection_, weights.Mat());
}
