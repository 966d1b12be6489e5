// BrightnessModelColorHistory: learning, user windows and the weight rows of the brightness model.
#include "modules/BrightnessModelColorHistory.h"

#include <algorithm>
#include <cmath>

#include "modules/ColorHistoryPlanes.h"
#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

// Keeps a running model of each pixel's background colour and turns it into node weights. update
// learns from pixels far enough on the background side, then invalidates the surroundings of
// changed users. SetupParallel checks the frame and sizes the history before the row method runs;
// the rows only read the history and write their own part of the weight plane. valid_ decides
// whether the other planes mean anything at a pixel, and a change of frame size discards
// everything learned.
vmo::logapi::Logger gBrightnessModelLog("BrightnessModelColorHistory");

constexpr float kToUnit = 1.0f / 255.0f;
// The share of each new sample: 1 - 0.75 = 0.25.
constexpr float kLearn = 1.0f - BrightnessModelColorHistory::kKeep;

}  // namespace

BrightnessModelColorHistory::BrightnessModelColorHistory(const ParamMap& params)
    : NodeWeightParallelModule("BrightnessModelColorHistory", params) {
  serial = false;
  gamma = GetFloatParam(params, "gamma", 1.0f);
  bg_erode = GetFloatParam(params, "bg_erode", 10.0f);
  update_rate = GetFloatParam(params, "update_rate", 0.9f);
  beta_history = GetFloatParam(params, "beta_history", 30.0f);
  user_clear_window = GetIntParam(params, "user_clear_window", 5);
}

void BrightnessModelColorHistory::AllocatePlanes(const vmo::HetMem& gaussColor) {
  // The shape, not only the pixel count: a transposed size would scramble every history.
  const cv::Size size(gaussColor.width(), gaussColor.height());
  // Returning here is what preserves the learned history from frame to frame while the size stays
  // the same.
  if (!valid_.empty() && valid_.size() == size) return;
  mean_.create(size, CV_32FC3);
  variance_.create(size, CV_32FC3);
  valid_.create(size, CV_8UC1);
  confidence_.create(size, CV_32FC1);
  inverseVariance_.create(size, CV_32FC3);
  meanOfSquares_.create(size, CV_32FC3);
  window_.Resize(size);
  // cv::Mat::create leaves its memory uninitialised, so without this valid_ could hold stray ones.
  Reset();
}

void BrightnessModelColorHistory::Reset() {
  for (cv::Mat* plane : {&mean_, &variance_, &valid_, &confidence_, &inverseVariance_, &meanOfSquares_}) {
    ZeroPlane(*plane);
  }
}

void BrightnessModelColorHistory::update(const vmo::Frame& frame) {
  const vmo::HetMem& colourPlane = frame_access::GaussColor(frame);
  const cv::Size size(colourPlane.width(), colourPlane.height());
  // Checked before AllocatePlanes, so a frame that does not fit leaves the existing history
  // untouched.
  if (!HistoryPlanesFit(frame, size, gBrightnessModelLog, name, "learns nothing from")) return;
  AllocatePlanes(colourPlane);

  const vmo::HetMem& signedPlane = frame_access::SignedRegionPlane(frame);
  const uint8_t* colour = colourPlane.ptr();
  const float* signedRegion = reinterpret_cast<const float*>(signedPlane.ptr());
  auto* mean = mean_.ptr<cv::Vec3f>();
  auto* variance = variance_.ptr<cv::Vec3f>();
  auto* inverse = inverseVariance_.ptr<cv::Vec3f>();
  auto* squares = meanOfSquares_.ptr<cv::Vec3f>();
  uint8_t* valid = valid_.ptr<uint8_t>();
  float* confidence = confidence_.ptr<float>();
  const size_t pixels = valid_.total();
  for (size_t i = 0; i < pixels; ++i) {
    // With bg_erode 10, a value of -12 is learned and -10 is not. The negated comparison also
    // skips NaN.
    if (!(-signedRegion[i] > bg_erode)) continue;
    const cv::Vec3f c(colour[3 * i] * kToUnit, colour[3 * i + 1] * kToUnit, colour[3 * i + 2] * kToUnit);
    // The mean and mean of squares are blended before the variance is taken from them. From mean
    // 0.4 and squares 0.16, a sample of 0.8 gives mean 0.5, squares 0.28 and variance 0.28 - 0.25
    // = 0.03.
    if (valid[i] == 1) {
      float exponent = 0.0f;
      for (int k = 0; k < 3; ++k) {
        // Blended as old + 0.25 (new - old): a steady colour stays exactly the mean.
        mean[i][k] += kLearn * (c[k] - mean[i][k]);
        squares[i][k] += kLearn * (c[k] * c[k] - squares[i][k]);
        // A steady colour gives a difference of zero, or slightly below through rounding; the
        // floor keeps the inverse finite and the square root below defined.
        variance[i][k] = std::clamp(squares[i][k] - mean[i][k] * mean[i][k], kVarianceFloor, kVarianceCeiling);
        inverse[i][k] = 1.0f / variance[i][k];
        exponent += std::fabs(c[k] - mean[i][k]) * std::sqrt(inverse[i][k]);
      }
      // A perfectly steady colour has exponent 0, so confidence goes 0, 0.25, 0.4375. As the rows
      // require more than 0.25, such a pixel first counts after its third learned frame.
      confidence[i] += kLearn * (std::exp(-0.5f * exponent) - confidence[i]);
    } else {
      // The first sample seeds the model. Variance 1 is only a starting value, replaced by the
      // measured one at the next sample, and zero confidence keeps the pixel out of the weights
      // until then.
      mean[i] = c;
      squares[i] = c.mul(c);
      variance[i] = cv::Vec3f(1.0f, 1.0f, 1.0f);
      inverse[i] = cv::Vec3f(1.0f, 1.0f, 1.0f);
      confidence[i] = 0.0f;
      valid[i] = 1;
    }
  }

  // Runs after the learning loop, so pixels learned from this same frame near a changed user are
  // invalidated as well.
  for (const ::userInfo& user : frame_access::LegacyUsers(frame)) {
    if (frame_access::UserChanged(user)) ClearUserWindow(signedPlane, frame_access::UserBox(user));
  }
}

void BrightnessModelColorHistory::ClearUserWindow(const vmo::HetMem& signedRegion, const frame_access::Box& box) {
  const cv::Size size = valid_.size();
  // Also covers a call made before any planes exist.
  if (valid_.empty() || !PlaneMatches(signedRegion, size, vmo::HetMem::FMT_32FC1)) return;
  const int top = std::max(0, box.top);
  const int bottom = std::min(size.height, box.bottom);
  const int left = std::max(0, box.left);
  const int right = std::min(size.width, box.right);
  if (top >= bottom || left >= right) return;
  window_.Resize(size);
  window_.Build([&](int y, int x) {
    return y >= top && y < bottom && x >= left && x < right &&
           reinterpret_cast<const float*>(signedRegion.ptr(y))[x] >= 0.0f;
  });
  // A marked (r, c) clears rows r - w .. r + w - 1 and columns c - w .. c + w - 1, so pixel
  // (y, x) is cleared by marks in rows y - w + 1 .. y + w and columns x - w + 1 .. x + w.
  const int64_t w = user_clear_window;
  // Rows outside this range are out of reach of every mark, so they are not visited.
  const int64_t rowLo = std::max<int64_t>(0, top - w);
  const int64_t rowHi = std::min<int64_t>(size.height, bottom + w);
  for (int64_t y = rowLo; y < rowHi; ++y) {
    uint8_t* valid = valid_.ptr<uint8_t>(static_cast<int>(y));
    for (int x = 0; x < size.width; ++x) {
      // The upper bounds are exclusive: with w = 5, pixel row 20 asks for rows 16 to 25. Only
      // valid_ is cleared; the old mean and variance are ignored until the next sample overwrites
      // them.
      if (window_.Count(y - w + 1, y + w + 1, x - w + 1, x + w + 1) > 0) valid[x] = 0;
    }
  }
}

void BrightnessModelColorHistory::SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) {
  const cv::Size size(weights.width(), weights.height());
  rowsFit_ = HistoryPlanesFit(frame, size, gBrightnessModelLog, name, "adds nothing to");
  // Allocating here means no row call has to resize shared planes. Freshly created planes are all
  // invalid, so that pass adds nothing.
  if (rowsFit_) AllocatePlanes(frame_access::GaussColor(frame));
}

void BrightnessModelColorHistory::AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights,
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
    const auto* variance = variance_.ptr<cv::Vec3f>(row);
    const auto* inverse = inverseVariance_.ptr<cv::Vec3f>(row);
    const uint8_t* valid = valid_.ptr<uint8_t>(row);
    const float* confidence = confidence_.ptr<float>(row);
    float* w = reinterpret_cast<float*>(weights.ptr(row));
    for (int x = 0; x < width; ++x) {
      // A signed value of exactly 0 still takes part; only positive ones are left out.
      if (valid[x] != 1 || !(confidence[x] > kConfidenceThreshold) || signedRegion[x] > 0.0f) continue;
      float d = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float diff = colour[3 * x + k] * kToUnit - mean[x][k];
        // Squared distance in units of variance, so the same colour difference counts for more
        // where the background has been steadier.
        d += diff * diff * inverse[x][k];
      }
      const float fit = std::exp(-beta_history * d);
      // The small exponent makes the scale depend only weakly on variance, and the epsilon bounds
      // it: at the variance floor the divisor is about 0.562, giving roughly 133 times the
      // confidence.
      const float scale = kWeightScale * confidence[x] /
                          std::pow(variance[x][0] * variance[x][1] * variance[x][2] + kVarianceEpsilon,
                                   kVarianceExponent);
      // Equals scale * (1 - 2 * fit): a perfect fit adds -scale, no fit adds +scale, and fit 0.5
      // adds nothing.
      w[x] += (1.0f - fit) * scale - fit * scale;
    }
  }
}
