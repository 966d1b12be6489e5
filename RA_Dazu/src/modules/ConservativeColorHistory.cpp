// ConservativeColorHistory: learning, forgetting near the person and the weight rows.
#include "modules/ConservativeColorHistory.h"

#include <algorithm>
#include <cmath>

#include "modules/ColorHistoryPlanes.h"
#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

// Keeps a running mean colour and a sample count per background pixel and subtracts weight where
// the current colour matches an established mean. update() learns from pixels far enough on the
// background side, then halves counts near the person when users changed. For the weights,
// SetupParallel must run first: it checks the planes, sizes the history and stores the verdict in
// rowsFit_, which AddNodeWeightsSimpleRows reads. A count of zero marks a pixel without history,
// so the halving works on counts alone and leaves the means as they are.
vmo::logapi::Logger gConservativeColorHistoryLog("ConservativeColorHistory");

constexpr float kToUnit = 1.0f / 255.0f;

// Shifts on the unsigned view bring in zeros, and counts can pass 2^31 without turning negative.
uint32_t* Counts(cv::Mat& count, int row) { return reinterpret_cast<uint32_t*>(count.ptr<int32_t>(row)); }

}  // namespace

ConservativeColorHistory::ConservativeColorHistory(const ParamMap& params)
    : NodeWeightParallelModule("ConservativeColorHistory", params) {
  serial = false;
  gamma = GetFloatParam(params, "gamma", 1.0f);
  bg_erode = GetFloatParam(params, "bg_erode", 10.0f);
  update_rate = GetFloatParam(params, "update_rate", 0.9f);
  beta_history = GetFloatParam(params, "beta_history", 30.0f);
  user_clear_window = GetIntParam(params, "user_clear_window", 5);
}

void ConservativeColorHistory::AllocatePlanes(const vmo::HetMem& gaussColor) {
  // The shape, not only the pixel count: a transposed size would scramble every history.
  const cv::Size size(gaussColor.width(), gaussColor.height());
  if (!count_.empty() && count_.size() == size) return;
  mean_.create(size, CV_32FC3);
  count_.create(size, CV_32SC1);
  window_.Resize(size);
  Reset();
}

void ConservativeColorHistory::Reset() {
  ZeroPlane(mean_);
  ZeroPlane(count_);
}

void ConservativeColorHistory::update(const vmo::Frame& frame) {
  const vmo::HetMem& colourPlane = frame_access::GaussColor(frame);
  const cv::Size size(colourPlane.width(), colourPlane.height());
  // Checked before AllocatePlanes, so a frame that does not fit cannot wipe the history by its
  // size.
  if (!HistoryPlanesFit(frame, size, gConservativeColorHistoryLog, name, "learns nothing from")) return;
  AllocatePlanes(colourPlane);

  const vmo::HetMem& signedPlane = frame_access::SignedRegionPlane(frame);
  const uint8_t* colour = colourPlane.ptr();
  const float* signedRegion = reinterpret_cast<const float*>(signedPlane.ptr());
  auto* mean = mean_.ptr<cv::Vec3f>();
  uint32_t* count = Counts(count_, 0);
  // With update_rate 0.9, a mean of 0.50 and a new value of 0.60 give 0.50 + 0.1 * 0.10 = 0.51.
  const float learn = 1.0f - update_rate;
  const size_t pixels = count_.total();
  for (size_t i = 0; i < pixels; ++i) {
    // Negated so that a NaN in the signed region is skipped as well.
    if (!(-signedRegion[i] > bg_erode)) continue;
    const uint8_t* px = colour + 3 * i;
    if (count[i] != 0) {
      // old + (1 - r)(new - old): a steady colour stays exactly the mean.
      for (int k = 0; k < 3; ++k) mean[i][k] += learn * (px[k] * kToUnit - mean[i][k]);
    } else {
      mean[i] = cv::Vec3f(px[0] * kToUnit, px[1] * kToUnit, px[2] * kToUnit);
    }
    // A pixel that stays background for 2^32 frames keeps its count rather than starting over.
    if (count[i] != UINT32_MAX) count[i] += 1;
  }

  int64_t changedUsers = 0;
  for (const vmo::userInfo& user : frame_access::Users(frame)) changedUsers += frame_access::UserChanged(user) ? 1 : 0;
  // Runs after learning, so samples added by this very frame near the person are halved too.
  if (changedUsers > 0) ForgetAroundForeground(signedPlane, changedUsers);
}

void ConservativeColorHistory::ForgetAroundForeground(const vmo::HetMem& signedRegion, int64_t times) {
  const cv::Size size = count_.size();
  if (count_.empty() || !PlaneMatches(signedRegion, size, vmo::HetMem::FMT_32FC1)) return;
  window_.Resize(size);
  window_.Build([&](int y, int x) { return reinterpret_cast<const float*>(signedRegion.ptr(y))[x] > 0.0f; });
  // Every marked pixel within w halves the count once per pass: n marks over `times` passes
  // shift it right n x times bits in all.
  const int64_t w = user_clear_window;
  for (int y = 0; y < size.height; ++y) {
    uint32_t* count = Counts(count_, y);
    for (int x = 0; x < size.width; ++x) {
      if (count[x] == 0) continue;
      // With the default window of 5, 3 marked pixels in the 11 x 11 square and 2 passes give a
      // shift of 6: a count of 200 becomes 3.
      const int64_t shift = window_.Count(y - w, y + w + 1, x - w, x + w + 1) * times;
      // Shifting a 32-bit value by 32 or more is undefined, so such counts are set to zero
      // directly.
      count[x] = shift >= 32 ? 0u : count[x] >> shift;
    }
  }
}

void ConservativeColorHistory::SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) {
  const cv::Size size(weights.width(), weights.height());
  rowsFit_ = HistoryPlanesFit(frame, size, gConservativeColorHistoryLog, name, "adds nothing to");
  // Creating the planes here keeps that work out of the row calls, which share them.
  if (rowsFit_) AllocatePlanes(frame_access::GaussColor(frame));
}

void ConservativeColorHistory::AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights,
                                                        const Rows& rows) {
  if (!rowsFit_) return;
  const vmo::HetMem& colourPlane = frame_access::GaussColor(frame);
  const vmo::HetMem& signedPlane = frame_access::SignedRegionPlane(frame);
  const int width = weights.width();
  for (size_t y = rows.begin(); y < rows.end(); ++y) {
    const int row = static_cast<int>(y);
    const uint8_t* colour = colourPlane.ptr(row);
    const float* signedRegion = reinterpret_cast<const float*>(signedPlane.ptr(row));
    const auto* mean = mean_.ptr<cv::Vec3f>(row);
    uint32_t* count = Counts(count_, row);
    float* w = reinterpret_cast<float*>(weights.ptr(row));
    for (int x = 0; x < width; ++x) {
      if (count[x] < kMinCount) continue;
      if (signedRegion[x] > 0.0f) {
        // Counts of 11 to 21 drop below kMinCount at once and stop weighing; 22 becomes 11 and is
        // still established.
        count[x] >>= 1;
        continue;
      }
      const uint8_t* px = colour + 3 * x;
      const float distance = std::fabs(px[0] * kToUnit - mean[x][0]) + std::fabs(px[1] * kToUnit - mean[x][1]) +
                             std::fabs(px[2] * kToUnit - mean[x][2]);
      // A perfect match subtracts the whole gamma; a summed difference of 0.1 at beta_history 30
      // leaves exp(-3), about 5 percent of it.
      w[x] -= gamma * std::exp(-beta_history * distance);
    }
  }
}
