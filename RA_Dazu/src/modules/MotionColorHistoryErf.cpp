// MotionColorHistoryErf: the motion mask, the motion term and learning with the colour-change
// model.
#include "modules/MotionColorHistoryErf.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gMotionColorHistoryErfLog("MotionColorHistoryErf");

}  // namespace

// The change model is built from the same parameters and colour transform as the base history.
// bg_motion_prob is optional and falls back to 0.01.
MotionColorHistoryErf::MotionColorHistoryErf(const ParamMap& params, ColorTransform transform)
    : ColorHistoryErf("MotionColorHistoryErf", params, transform),
      changeModel_(params, transform) {
  bg_motion_prob = GetFloatParam(params, "bg_motion_prob", 0.01f);
  enable_video_stabilization = false;
}

// Prepares what the row calls share: the mask, a cleared probability plane and the decision
// whether motion counts for this frame. It must finish before rows are handed out. A new plane
// size also clears the change histogram, so motion learning starts again.
void MotionColorHistoryErf::SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) {
  ColorHistoryErf::SetupParallel(frame, weights);
  const cv::Size size(weights.width(), weights.height());
  if (!PlaneMatches(frame_access::HsvPlane(frame), size, vmo::HetMem::FMT_8UC3)) {
    throw std::invalid_argument(name + ": HSV plane does not match the node-weight plane");
  }
  if (motionProbability_.size() != size || motionProbability_.empty()) {
    motionMask_.create(size, CV_8UC1);
    ZeroFill(motionMask_);
    motionProbability_.create(size, CV_32FC1);
    ZeroFill(motionProbability_);
    changeModel_.histogram.Clear();
  }
  changeModel_.Normalize();
  motionActive_ = changeModel_.histogram.total > changeModel_.min_histogram_sum;
  // The mask and probabilities may be out of date after this return, so their readers test
  // motionActive_ first.
  if (!motionActive_) return;
  // Scored: pixels without evidence that do not touch the person's side (a 3 x 3 dilation of the
  // positive pixels, the image border ignored), written out here as cv::dilate allocates per call.
  const cv::Mat& signedRegion = frame_access::SignedRegionPlane(frame).Mat();
  // Cleared for each scored frame, because AcceptForegroundWeight takes any positive value as
  // motion and must not see one from an earlier frame.
  ZeroFill(motionProbability_);
  cv::compare(signedRegion, cv::Scalar(0), positive_, cv::CMP_GT);
  const int rows = size.height, cols = size.width;
  for (int y = 0; y < rows; ++y) {
    const float* s = signedRegion.ptr<float>(y);
    // At the top and bottom edges the clamped index repeats the border row, which cannot change
    // the result of an any-pixel test.
    const uint8_t* near[3] = {positive_.ptr<uint8_t>(std::max(0, y - 1)), positive_.ptr<uint8_t>(y),
                              positive_.ptr<uint8_t>(std::min(rows - 1, y + 1))};
    uint8_t* out = motionMask_.ptr<uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      bool touches = false;
      const int from = std::max(0, x - 1), to = std::min(cols - 1, x + 1);
      for (const uint8_t* row : near) {
        for (int i = from; i <= to; ++i) touches = touches || row[i] != 0;
      }
      out[x] = s[x] == 0.0f && !touches ? 255 : 0;
    }
  }
}

void MotionColorHistoryErf::AddMotionWeights(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) {
  if (!motionActive_) return;
  changeModel_.Score(frame_access::HsvPlane(frame).Mat(), rows, motionMask_, bg_motion_prob, motionProbability_);
  cv::Mat& W = weights.Mat();
  for (size_t r = rows.begin(); r < rows.end(); ++r) {
    const int y = static_cast<int>(r);
    const float* q = motionProbability_.ptr<float>(y);
    float* w = W.ptr<float>(y);
    for (int x = 0; x < W.cols; ++x) {
      // A pixel more likely under the change model than bg_motion_prob is lowered: with gamma 1,
      // 0.01 against 0.1 adds ln(0.1), about -2.3. The small constant keeps the logarithm's
      // argument above zero.
      if (q[x] > bg_motion_prob) w[x] += gamma * std::log(bg_motion_prob / q[x] + 1e-10f);
    }
  }
}

void MotionColorHistoryErf::AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights,
                                                     const Rows& rows) {
  // The motion term goes first because it fills the probabilities of these rows, which
  // AcceptForegroundWeight reads.
  AddMotionWeights(frame, weights, rows);
  ColorHistoryErf::AddNodeWeightsSimpleRows(frame, weights, rows);
}

// Does the rows with the plain code, then clears the flag so that later passes can go there
// directly. Several workers may do this at once.
void MotionColorHistoryErf::AddNodeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& weights,
                                                          const Rows& rows) {
  AddNodeWeightsSimpleRows(frame, weights, rows);
  ClearAccelerated();
}

// Refuses a foreground weight wherever motion gave a positive probability, even one too small to
// pass bg_motion_prob. Without active motion it accepts every pixel.
bool MotionColorHistoryErf::AcceptForegroundWeight(int row, int column, uint32_t /*colour*/) const {
  return !(motionActive_ && motionProbability_.at<float>(row, column) > 0.0f);
}

void MotionColorHistoryErf::UpdateHistory(const vmo::Frame& frame) {
  const cv::Mat& colour = frame_access::ColorPlane(frame).Mat();
  const cv::Mat& hsv = frame_access::HsvPlane(frame).Mat();
  const cv::Mat& signedRegion = frame_access::SignedRegionPlane(frame).Mat();
  // Checked before anything is learned, so a frame that does not fit leaves both models as they
  // were.
  if (!HistoryFits(colour.size()) || hsv.size() != colour.size() || signedRegion.size() != colour.size() ||
      colour.type() != CV_8UC3 || hsv.type() != CV_8UC3 || signedRegion.type() != CV_32FC1) {
    VMOLOG(gMotionColorHistoryErfLog, 3, name << " learns nothing from a frame that does not fit its history");
    return;
  }
  cv::compare(signedRegion, cv::Scalar(0), backgroundMask_, cv::CMP_LT);
  // The change model gets the mean, variance and count before LearnFromSignedRegion handles this
  // frame, so the order of the two calls matters. Only pixels with negative evidence are in its
  // mask.
  changeModel_.Update(colour, hsv, backgroundMask_, mean_, variance_, count_);
  LearnFromSignedRegion(colour, signedRegion);
}
