// HandColorHistogramNode: hand colour learning and the rare-colour weights of the hand area.
#include "modules/HandColorHistogramNode.h"

#include <cmath>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/HistogramBlend.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

// Keeps a slowly changing colour model of hand pixels and lowers the node weight of hand-area
// pixels whose colour is rare in it. The update method gathers a fresh sample from one frame and
// blends it into the model. In a weight pass, SetupParallel first decides whether the planes fit,
// then the row method reads that flag and the model for its range of rows. The model must not
// change while rows are running.
vmo::logapi::Logger gHandColorHistogramLog("HandColorHistogramNode");

}  // namespace

HandColorHistogramNode::HandColorHistogramNode(const ParamMap& params)
    : NodeWeightParallelModule("HandColorHistogram", params) {
  serial = false;
  ReadParams(params);
}

void HandColorHistogramNode::ReadParams(const ParamMap& params) {
  gamma = GetFloatParam(params, "gamma", 1.0f);
  update_rate = GetFloatParam(params, "update_rate", 0.9f);
  fg_prob = GetFloatParam(params, "fg_prob", 0.008f);
  // Derived once here, so a later change to gamma alone does not reach the row loop.
  log_gamma = gamma / 10.0f;
}

void HandColorHistogramNode::update(const vmo::Frame& frame) {
  const vmo::HetMem& hsvPlane = frame_access::HsvPlane(frame);
  const cv::Size size(hsvPlane.width(), hsvPlane.height());
  // The size comes from the HSV plane itself, so this first test is really about its format and
  // gapless storage; the other two planes must then match it for the flat index below. On a
  // mismatch the model stays as it was.
  if (!PlaneMatches(hsvPlane, size, vmo::HetMem::FMT_8UC3) ||
      !PlaneMatches(frame_access::RegionPlane(frame), size, vmo::HetMem::FMT_8UC1) ||
      !PlaneMatches(frame_access::AuxRegionPlane(frame), size, vmo::HetMem::FMT_32FC1)) {
    VMOLOG(gHandColorHistogramLog, 3,
           name << " learns nothing from a frame whose HSV " << size.width << "x" << size.height
                << " and region planes differ");
    return;
  }
  handSample_.Clear();
  const uint8_t* hsv = hsvPlane.ptr();
  const uint8_t* region = frame_access::RegionPlane(frame).ptr();
  const float* hand = reinterpret_cast<const float*>(frame_access::AuxRegionPlane(frame).ptr());
  const size_t pixels = static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
  for (size_t i = 0; i < pixels; ++i) {
    if (hand[i] > 0.0f && region[i] == frame_access::kRegionForeground) handSample_.AddSample(hsv[3 * i], hsv[3 * i + 1]);
  }
  const float r = update_rate;
  const float n = handSample_.total;
  // Dividing by the vote total makes the sample weigh 1 - r however many pixels it holds. With r =
  // 0.9 and one pixel away from the grid's edge there are 7 votes, so its own bin gains 0.3 / 7,
  // about 0.043. An empty sample only fades the bins by r and avoids the division by zero.
  BlendHistogramBins(handModel_.binData, handSample_.binData, HueSaturationHistogram::kBins, r,
                     n != 0.0f ? (1.0f - r) / n : 1.0f - r);
  handModel_.total = r * handModel_.total + (1.0f - r);
}

void HandColorHistogramNode::SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) {
  const cv::Size size(weights.width(), weights.height());
  // The region plane is not tested because only update reads it.
  rowsFit_ = PlaneMatches(frame_access::HsvPlane(frame), size, vmo::HetMem::FMT_8UC3) &&
             PlaneMatches(frame_access::AuxRegionPlane(frame), size, vmo::HetMem::FMT_32FC1);
  if (!rowsFit_) {
    VMOLOG(gHandColorHistogramLog, 3,
           name << " adds nothing to a frame whose HSV or hand plane is not " << size.width << "x" << size.height);
  }
}

void HandColorHistogramNode::AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights,
                                                      const Rows& rows) {
  if (!rowsFit_) return;
  const vmo::HetMem& hsvPlane = frame_access::HsvPlane(frame);
  const vmo::HetMem& handPlane = frame_access::AuxRegionPlane(frame);
  const float* model = handModel_.binData;
  const int width = weights.width();
  for (size_t y = rows.begin(); y < rows.end(); ++y) {
    const int row = static_cast<int>(y);
    const uint8_t* hsv = hsvPlane.ptr(row);
    const float* hand = reinterpret_cast<const float*>(handPlane.ptr(row));
    float* w = reinterpret_cast<float*>(weights.ptr(row));
    for (int x = 0; x < width; ++x) {
      // Written as a negated test so that a NaN in the hand plane is skipped too.
      if (!(hand[x] > 0.0f)) continue;
      const float p = model[HueSaturationHistogram::BinIndex(hsv[3 * x], hsv[3 * x + 1])];
      // With the defaults, p = 0.004 adds 0.1 x ln(0.5), about -0.07. The small constant keeps the
      // logarithm finite for an empty bin, which adds about -2.3; before any learning that applies
      // to the whole hand area.
      if (p < fg_prob) w[x] += log_gamma * std::log(p / fg_prob + 1e-10f);
    }
  }
}

std::vector<float> HandColorHistogramNode::GetHistogram() const {
  return std::vector<float>(handModel_.binData, handModel_.binData + HueSaturationHistogram::kBins);
}
