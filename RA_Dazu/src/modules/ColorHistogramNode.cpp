// ColorHistogramNode: parameters, the learning pass of the plain form and the weight rows.
#include "modules/ColorHistogramNode.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/HistogramBlend.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

// Learns colour models of foreground and background from finished frames and adds to each open
// pixel a weight that tells which model fits its colour better. In a learning pass, update counts
// pixels per colour bin, turns the counts into samples, strips pure black and white, and blends
// the normalised samples into the models. For weighting, SetupParallel must run first: it prepares
// the colour plane and sets the flag that the row method obeys. The rows then just read the
// models, so learning must not overlap with them.
vmo::logapi::Logger gColorHistogramNodeLog("ColorHistogramNode");

constexpr int kBlackBin = 0;
constexpr int kWhiteBin = BgrHistogram::kBins - 1;

int BinAt(const uint8_t* bgr) { return BgrHistogram::BinIndex(bgr[0], bgr[1], bgr[2]); }

}  // namespace

ColorHistogramNode::ColorHistogramNode(const ParamMap& params) : ColorHistogramNode("ColorHistogram", params) {}

ColorHistogramNode::ColorHistogramNode(const std::string& name, const ParamMap& params)
    : NodeWeightParallelModule(name, params),
      foregroundCounts_(BgrHistogram::kBins),
      backgroundCounts_(BgrHistogram::kBins) {
  serial = false;
  ReadParams(params);
}

void ColorHistogramNode::ReadParams(const ParamMap& params) {
  // No accelerated rows here; only a NEON processor keeps the accelerated entry.
  if (!cv::checkHardwareSupport(CV_CPU_NEON)) ClearAccelerated();
  gamma = GetFloatParam(params, "gamma", 1.0f);
  fg_erode = GetFloatParam(params, "fg_erode", 20.0f);
  bg_erode = GetFloatParam(params, "bg_erode", 0.0f);
  update_rate = GetFloatParam(params, "update_rate", 0.9f);
  update_interval = GetIntParam(params, "update_interval", 1);
  use_log = GetBoolParam(params, "use_log", false);
  use_gauss_color = GetBoolParam(params, "use_gauss_color", true);
  log_likelihood_thres = GetFloatParam(params, "log_likelihood_thres", 4.0f);
  // The counter is taken modulo the interval.
  if (update_interval < 1) throw std::invalid_argument(name + ": \"update_interval\" must be at least 1");
  // The logarithmic form has a far wider range than the ratio form, so it gets a tenth of the
  // gain: gamma 1 gives 0.1.
  log_gamma = gamma / 10.0f;
  updateCount_ = 0;
}

const vmo::HetMem& ColorHistogramNode::ColorSource(const vmo::Frame& frame) const {
  return use_gauss_color ? frame_access::GaussColor(frame) : frame_access::ColorPlane(frame);
}

// The flags tell which planes the caller will read. A plane that is not asked for is not fetched
// either, because the conditions short-circuit.
bool ColorHistogramNode::CanLearnFrom(const vmo::Frame& frame, bool readsAlpha, bool readsSignedRegion) const {
  const vmo::HetMem& colour = ColorSource(frame);
  const cv::Size size(colour.width(), colour.height());
  const bool fits = PlaneMatches(colour, size, vmo::HetMem::FMT_8UC3) &&
                    (!readsAlpha || PlaneMatches(frame_access::AlphaPlane(frame), size, vmo::HetMem::FMT_8UC1)) &&
                    (!readsSignedRegion ||
                     PlaneMatches(frame_access::SignedRegionPlane(frame), size, vmo::HetMem::FMT_32FC1));
  if (!fits) {
    VMOLOG(gColorHistogramNodeLog, 3, name << " learns nothing from a frame whose colour " << size.width << "x" << size.height
                         << " and region planes differ");
  }
  return fits;
}

void ColorHistogramNode::RemoveSaturated(BgrHistogram& sample) {
  // The total must be lowered before the two bins are zeroed, or their votes would be lost to the
  // subtraction. A total of 70 with 30 in black and 12 in white leaves 28.
  sample.total -= sample.binData[kBlackBin] + sample.binData[kWhiteBin];
  sample.binData[kBlackBin] = 0.0f;
  sample.binData[kWhiteBin] = 0.0f;
}

void ColorHistogramNode::ClearCounts() {
  std::fill(foregroundCounts_.begin(), foregroundCounts_.end(), 0u);
  std::fill(backgroundCounts_.begin(), backgroundCounts_.end(), 0u);
}

// Runs after a pass has filled the counts. The samples are cleared first, so they hold nothing
// from the previous pass.
void ColorHistogramNode::BuildSamples() {
  foregroundSample_.Clear();
  backgroundSample_.Clear();
  foregroundSample_.AddCounts(foregroundCounts_.data());
  backgroundSample_.AddCounts(backgroundCounts_.data());
}

void ColorHistogramNode::BlendBins(BgrHistogram& model, const BgrHistogram& sample, float keep, float scale) {
  BlendHistogramBins(model.binData, sample.binData, BgrHistogram::kBins, keep, scale);
}

void ColorHistogramNode::update(const vmo::Frame& frame) {
  ++updateCount_;
  // With an interval of 3, calls 3, 6 and 9 learn. A frame that is rejected below still uses up
  // its turn.
  if (updateCount_ % update_interval != 0) return;
  if (!CanLearnFrom(frame, true, true)) return;

  // Done only once the frame is accepted; the counts still hold the previous pass.
  ClearCounts();
  const vmo::HetMem& colourPlane = ColorSource(frame);
  const uint8_t* colour = colourPlane.ptr();
  const uint8_t* alpha = frame_access::AlphaPlane(frame).ptr();
  const float* signedRegion = reinterpret_cast<const float*>(frame_access::SignedRegionPlane(frame).ptr());
  const size_t pixels = static_cast<size_t>(colourPlane.width()) * static_cast<size_t>(colourPlane.height());
  // One index runs over all three planes with no row step, so their rows must be packed without
  // padding.
  for (size_t i = 0; i < pixels; ++i) {
    const float s = signedRegion[i];
    // Signed distance and alpha must agree. With the default margins, a distance of 25 with alpha
    // 255 counts as foreground and -0.5 with alpha 0 as background; a partly transparent pixel
    // teaches neither model.
    if (s > fg_erode && alpha[i] == 255) ++foregroundCounts_[BinAt(colour + 3 * i)];
    if (-s > bg_erode && alpha[i] == 0) ++backgroundCounts_[BinAt(colour + 3 * i)];
  }
  BuildSamples();

  const float r = update_rate;
  for (auto [model, sample] : {std::pair{&foregroundModel_, &foregroundSample_},
                               std::pair{&backgroundModel_, &backgroundSample_}}) {
    // Must precede reading the total, so that the sample is normalised over the votes that remain.
    RemoveSaturated(*sample);
    const float n = sample->total;
    // Dividing by the sample's total makes the step independent of how many pixels were seen. With
    // rate 0.9 and a total of 50 the scale is 0.002, so a bin of 25 adds 0.05. The other branch
    // avoids dividing by zero.
    BlendBins(*model, *sample, r, n != 0.0f ? (1.0f - r) / n : 1.0f - r);
    // Follows the normalised blend and approaches 1: from 0 it goes to 0.1, then 0.19.
    model->total = r * model->total + (1.0f - r);
  }
}

void ColorHistogramNode::Reset() {
  foregroundModel_.Clear();
  backgroundModel_.Clear();
  foregroundSample_.Clear();
  backgroundSample_.Clear();
}

void ColorHistogramNode::SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) {
  // Computed here, in one thread, so the rows only read the cached plane.
  frame_access::GaussColor(frame);
  const cv::Size size(weights.width(), weights.height());
  // Checked once for the whole pass; the rows read the result and skip their work if it is false.
  rowsFit_ = PlaneMatches(ColorSource(frame), size, vmo::HetMem::FMT_8UC3) &&
             PlaneMatches(frame_access::RegionPlane(frame), size, vmo::HetMem::FMT_8UC1);
  if (!rowsFit_) {
    VMOLOG(gColorHistogramNodeLog, 3, name << " adds nothing to a frame whose colour or region plane is not " << size.width << "x"
                         << size.height);
  }
}

void ColorHistogramNode::AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) {
  if (!rowsFit_) return;
  const vmo::HetMem& colourPlane = ColorSource(frame);
  const vmo::HetMem& regionPlane = frame_access::RegionPlane(frame);
  const float* fg = foregroundModel_.binData;
  const float* bg = backgroundModel_.binData;
  const int width = weights.width();
  for (size_t y = rows.begin(); y < rows.end(); ++y) {
    const int row = static_cast<int>(y);
    const uint8_t* colour = colourPlane.ptr(row);
    const uint8_t* region = regionPlane.ptr(row);
    float* w = reinterpret_cast<float*>(weights.ptr(row));
    for (int x = 0; x < width; ++x) {
      // Only pixels with region value 0 are open; the others keep the weight they had.
      if (region[x] != 0) continue;
      const uint8_t* px = colour + 3 * x;
      const int k = BgrHistogram::BinIndex(px[0], px[1], px[2]);
      const float f = fg[k];
      const float b = bg[k];
      if (use_log) {
        // The small constant keeps the logarithm finite when a bin is empty, and two empty bins
        // give 0. For f = 0.01, b = 0 and log_gamma 0.1, the result is about 0.92.
        w[x] += log_gamma * std::log((f + 1e-6f) / (b + 1e-6f));
      } else {
        // Stays between -gamma and gamma for a positive gamma, and is 0 when both bins are empty.
        // For f = 0.02, b = 0.001 and gamma 1 it adds about 0.90.
        w[x] += gamma * (f - b) / (f + b + 1e-6f);
      }
    }
  }
}

// Returns a copy, so later learning does not alter what the caller holds.
std::vector<float> ColorHistogramNode::GetForegroundHistogram() const {
  return std::vector<float>(foregroundModel_.binData, foregroundModel_.binData + BgrHistogram::kBins);
}

std::vector<float> ColorHistogramNode::GetBackgroundHistogram() const {
  return std::vector<float>(backgroundModel_.binData, backgroundModel_.binData + BgrHistogram::kBins);
}
