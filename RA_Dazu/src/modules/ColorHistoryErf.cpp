// ColorHistoryErf: parameters, history sizing, stabilisation and the per-pixel weight rows.
#include "modules/ColorHistoryErf.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "modules/AffineWarp.h"
#include "modules/ErfLikelihood.h"
#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/RowLoop.h"
#include "modules/VideoStabilizer.h"
#include "ue/ParamReaders.h"
#include "utils/race_handover.h"
#include "vmolog.h"

namespace {

// Keeps a running mean, variance and observation count of the transformed background colour at
// each pixel, and turns them into log-ratio weights added to the node-weight plane. For a frame,
// SetupParallel must come first: it checks the planes, sizes the history and sets the stabiliser
// status. AddNodeWeightsSimpleRows then handles row ranges, and FinishParallel closes the frame
// once they are done. That status decides whether rows use the frame's own planes or copies warped
// onto the reference view. Learning runs separately through update, which calls the variant's
// UpdateHistory.
vmo::logapi::Logger gColorHistoryErfLog("ColorHistoryErf");

using erf_likelihood::kUniformDensity;

// The real stabiliser behind the module's seam.
class VideoStabilizerAdapter : public ColorHistoryErf::Stabilizer {
public:
  explicit VideoStabilizerAdapter(const ParamMap& params) : stabilizer_(params, "VideoStabilizer") {}
  int Process(const cv::Mat& image, const cv::Mat& mask) override { return stabilizer_.Process(image, mask); }
  const cv::Mat& Transform() const override { return stabilizer_.Transform(); }

private:
  VideoStabilizer stabilizer_;
};

// Even with skip_fg_weight set, positive weights are withheld only in these frame modes.
bool FrameModeSkipsForeground(uint32_t mode) { return mode == 0 || mode == 4 || mode == 5; }

}  // namespace

ColorHistoryErf::ColorHistoryErf(const std::string& name, const ParamMap& params, ColorTransform colorTransform)
    : NodeWeightParallelModule(name, params), transform(colorTransform) {
  if (!transform) throw std::invalid_argument("ColorHistoryErf: no colour transform");
  serial = false;
  if (!cv::checkHardwareSupport(CV_CPU_AVX2) && !cv::checkHardwareSupport(CV_CPU_NEON)) ClearAccelerated();

  gamma = GetFloatParam(params, "gamma", 1.0f);
  // Falls back to the gamma read just above, so gamma has to be read first.
  finger_gamma = GetFloatParam(params, "finger_gamma", gamma);
  update_rate = GetFloatParam(params, "update_rate", 0.99f);
  update_interval = GetIntParam(params, "update_interval", 1);
  extra_variance_a = GetFloatParam(params, "extra_variance_a", 0.01f);
  extra_variance_b = GetFloatParam(params, "extra_variance_b", 0.01f);
  extra_variance_c = GetFloatParam(params, "extra_variance_c", 0.01f);
  bg_erode = GetFloatParam(params, "bg_erode", 0.0f);
  fg_erode = GetFloatParam(params, "fg_erode", 0.0f);
  count_max_confidence = GetFloatParam(params, "count_max_confidence", 90.0f);
  skip_fg_weight = GetBoolParam(params, "skip_fg_weight", false);
  skip_fg_weight_thres = GetIntParam(params, "skip_fg_weight_thres", 0);
  enable_video_stabilization = GetBoolParam(params, "enable_video_stabilization", false);
  video_stabilization_no_user_checking = GetBoolParam(params, "video_stabilization_no_user_checking", false);
  // Both divide: one the update counter, the other the confidence.
  if (update_interval < 1) throw std::invalid_argument("ColorHistoryErf: \"update_interval\" must be at least 1");
  // The negated comparison also refuses NaN, which a plain "<= 0" test would let through.
  if (!(count_max_confidence > 0.0f)) {
    throw std::invalid_argument("ColorHistoryErf: \"count_max_confidence\" must be above 0");
  }

  // The share a new sample gets in the running averages, 0.01 for the default update_rate of 0.99.
  // This and the inverse below are computed once, so changing the public fields later needs them
  // recomputed.
  keepRate_ = 1.0f - update_rate;
  inverseConfidence_ = 1.0f / count_max_confidence;
  if (enable_video_stabilization) stabilizer_ = std::make_unique<VideoStabilizerAdapter>(params);
}

ColorHistoryErf::~ColorHistoryErf() = default;

// The replacement is consulted only while enable_video_stabilization is set; status, retry counter
// and history carry over from before.
void ColorHistoryErf::SetStabilizer(std::unique_ptr<Stabilizer> stabilizer) {
  if (!stabilizer) throw std::invalid_argument("ColorHistoryErf: no stabiliser");
  stabilizer_ = std::move(stabilizer);
}

void ColorHistoryErf::update(const vmo::Frame& frame) {
  // Counting comes before the test, so with an interval of 3 the calls 3, 6 and 9 learn and the
  // first one does not.
  ++updateCount_;
  if (updateCount_ % update_interval == 0) UpdateHistory(frame);
}

void ColorHistoryErf::DumpState(vmo::Frame& frame) {
  auto& images = frame_access::ModuleImages(frame)[name];
  images["count"] = count_.clone();
  images["mean"] = mean_.clone();
  images["var"] = variance_.clone();
}

void ColorHistoryErf::SetInternalFlag(const std::string& flag, int value) {
  if (flag == "SkipFgWeight") {
    skip_fg_weight = value != 0;
  } else if (flag == "SkipFgWeightThreshold") {
    skip_fg_weight_thres = value;
  }
}

int ColorHistoryErf::GetInternalFlag(const std::string& flag) {
  if (flag == "SkipFgWeight") return skip_fg_weight ? 1 : 0;
  if (flag == "SkipFgWeightThreshold") return skip_fg_weight_thres;
  return -1;
}

// The returned headers share pixels with the history, so later in-place learning shows through
// them; clone them to keep a snapshot.
void ColorHistoryErf::GetHistory(cv::Mat& count, cv::Mat& mean, cv::Mat& variance) const {
  count = count_;
  mean = mean_;
  variance = variance_;
}

const cv::Mat& ColorHistoryErf::ColorInput(const vmo::Frame& frame) const {
  return status_ == kStatusAligned ? alignedColor_ : frame_access::ColorPlane(frame).Mat();
}

const cv::Mat& ColorHistoryErf::SignedRegionInput(const vmo::Frame& frame) const {
  return status_ == kStatusAligned ? alignedSignedRegion_ : frame_access::SignedRegionPlane(frame).Mat();
}

const cv::Mat& ColorHistoryErf::RegionInput(const vmo::Frame& frame) const {
  return status_ == kStatusAligned ? alignedRegion_ : frame_access::RegionPlane(frame).Mat();
}

// When aligned, rows write to the accumulator in reference coordinates, and nothing reaches the
// node-weight plane until FinishParallel.
cv::Mat& ColorHistoryErf::WeightOutput(vmo::HetMem& weights) {
  return status_ == kStatusAligned ? accumulator_ : weights.Mat();
}

// With stabilisation on, a new reference or an unaligned frame gets no weights. Without a
// reference, weights are still added in plain frame coordinates.
bool ColorHistoryErf::CanAddWeights() const {
  return !enable_video_stabilization || status_ == kStatusNoReference || status_ == kStatusAligned;
}

// Unlike CanAddWeights this also admits the reference frame itself, which lets learning begin on
// the view that later frames are aligned to.
bool ColorHistoryErf::CanUpdateHistory() const {
  return !enable_video_stabilization || status_ == kStatusReference || status_ == kStatusNoReference ||
         status_ == kStatusAligned;
}

// Clearing the counts is enough: a zero count makes LearnBackground overwrite mean and variance,
// and the weight rows skip pixels with so few observations.
void ColorHistoryErf::ResetCounts() {
  ZeroFill(count_);
}

bool ColorHistoryErf::AcceptForegroundWeight(int /*row*/, int /*column*/, uint32_t /*colour*/) const { return true; }
bool ColorHistoryErf::AcceptBackgroundWeight(int /*row*/, int /*column*/, uint32_t /*colour*/) const { return true; }

// Goes row by row so that padding between the rows of a non-continuous image is left alone.
void ColorHistoryErf::ZeroFill(cv::Mat& image) {
  const size_t rowBytes = image.cols * image.elemSize();
  for (int y = 0; y < image.rows; ++y) std::memset(image.ptr(y), 0, rowBytes);
}

bool ColorHistoryErf::HistoryFits(cv::Size size) const {
  return !count_.empty() && count_.size() == size && mean_.size() == size && variance_.size() == size;
}

void ColorHistoryErf::LearnBackground(const cv::Vec3f& t, cv::Vec3f& mean, cv::Vec3f& variance,
                                      uint32_t& count) const {
  if (count != 0) {
    const float extra[3] = {extra_variance_a, extra_variance_b, extra_variance_c};
    for (int k = 0; k < 3; ++k) {
      // The deviation is taken from the old mean, so variance must be updated before the mean.
      // With rate 0.99, mean 100, variance 25, extra 0.01 and a sample of 110, variance becomes
      // 24.75 + 0.01 * 100.01 = 25.7501 and the mean 100.1. For a constant colour the variance
      // settles at the extra term instead of shrinking to zero.
      const float d = mean[k] - t[k];
      variance[k] = update_rate * variance[k] + keepRate_ * (d * d + extra[k]);
      mean[k] = update_rate * mean[k] + keepRate_ * t[k];
    }
  } else {
    // A first observation has no spread to measure, so it starts with a standard deviation of 5
    // per channel.
    mean = t;
    variance = cv::Vec3f(25.0f, 25.0f, 25.0f);
  }
  count += 1;
}

bool ColorHistoryErf::MatchesHistory(const cv::Vec3f& t, const cv::Vec3f& mean, const cv::Vec3f& variance) {
  return erf_likelihood::ColorProbability(t, mean, variance) > 10.0f * kUniformDensity;
}

void ColorHistoryErf::LearnFromSignedRegion(const cv::Mat& colour, const cv::Mat& signedRegion) {
  const int width = count_.cols;
  RunHistoryRows([&](int y) {
    const uint8_t* c = colour.ptr<uint8_t>(y);
    const float* s = signedRegion.ptr<float>(y);
    cv::Vec3f* mu = mean_.ptr<cv::Vec3f>(y);
    cv::Vec3f* var = variance_.ptr<cv::Vec3f>(y);
    uint32_t* n = Counts(count_, y);
    for (int x = 0; x < width; ++x) {
      // Both thresholds are strict: with bg_erode 2, a signed value of -3 is learnt and -2 is not.
      // Pixels between the two thresholds keep their history unchanged.
      if (-s[x] > bg_erode) {
        LearnBackground(transform(PackBgr(c + 3 * x)), mu[x], var[x], n[x]);
      } else if (s[x] > fg_erode && n[x] != 0 && MatchesHistory(transform(PackBgr(c + 3 * x)), mu[x], var[x])) {
        // Halving makes a history that explains foreground colours lose its say quickly: a count
        // of 40 falls to 20, then to 10, where the pixel no longer gets a weight. A count of 1
        // falls to 0, so the next background sample starts afresh.
        n[x] >>= 1;
      }
    }
  });
}

void ColorHistoryErf::CheckPlanes(const vmo::Frame& frame, const vmo::HetMem& weights) const {
  const cv::Size size(weights.width(), weights.height());
  // The colour is read row by row: a portrait frame's is a view into a wider canvas.
  if (!PlaneHasShape(frame_access::ColorPlane(frame), size, vmo::HetMem::FMT_8UC3) ||
      !PlaneMatches(frame_access::RegionPlane(frame), size, vmo::HetMem::FMT_8UC1) ||
      !PlaneMatches(frame_access::SignedRegionPlane(frame), size, vmo::HetMem::FMT_32FC1) ||
      !PlaneMatches(frame_access::AuxRegionPlane(frame), size, vmo::HetMem::FMT_32FC1)) {
    throw std::invalid_argument(name + ": colour or region planes do not match the node-weight plane");
  }
}

void ColorHistoryErf::SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) {
  // Checked before anything is resized, so a refused frame leaves the history as it was.
  CheckPlanes(frame, weights);
  const cv::Size size = frame_access::ColorPlane(frame).Mat().size();
  if (count_.size() != size || count_.empty()) {
    mean_.create(size, CV_32FC3);
    variance_.create(size, CV_32FC3);
    count_.create(size, CV_32SC1);
    // Pixels never observed keep zeros, so a dump carries no stale memory.
    ZeroFill(count_);
    ZeroFill(mean_);
    ZeroFill(variance_);
  }
  // Comes after sizing because a new reference view clears the counts.
  if (enable_video_stabilization) StabilizeFrame(frame);
}

void ColorHistoryErf::StabilizeFrame(const vmo::Frame& frame) {
  // While waiting, the status stays at "no reference", so weights and learning continue without
  // alignment.
  if (status_ == kStatusNoReference && retry_ <= 9) {
    ++retry_;
    return;
  }
  // With nobody in view the frame is marked unaligned without running the stabiliser, which also
  // keeps CanAddWeights and CanUpdateHistory false.
  if (video_stabilization_no_user_checking && frame_access::Users(frame).empty()) {
    status_ = kStatusNotAligned;
    return;
  }
  if (!stabilizer_) return;
  retry_ = 0;
  const int previous = status_;
  const cv::Mat& colour = frame_access::ColorPlane(frame).Mat();
  const cv::Mat& signedRegion = frame_access::SignedRegionPlane(frame).Mat();
  const cv::Mat& region = frame_access::RegionPlane(frame).Mat();
  // Feature points are tracked on the background only.
  cv::compare(signedRegion, cv::Scalar(0), stabilizerMask_, cv::CMP_LT);
  status_ = stabilizer_->Process(colour, stabilizerMask_);
  // A new reference view invalidates the history.
  if (status_ != previous && (status_ == kStatusReference || status_ == kStatusNoReference)) ResetCounts();
  if (previous == kStatusNoReference && status_ == kStatusNoReference) {
    retry_ = -5;  // after the first failure 10 frames wait, while failing 15
  } else if (status_ == kStatusAligned) {
    // Copied so that the transform and its inverse stay fixed for this frame; FinishParallel needs
    // the inverse to bring the weights back.
    stabilizer_->Transform().copyTo(transform_);
    cv::invertAffineTransform(transform_, inverse_);
    WarpAffineLinear(colour, alignedColor_, transform_, colour.size(), 0.0);
    // Nearest sampling avoids blending values across the region's border. Pixels from outside the
    // frame become 0, which LearnFromSignedRegion ignores as long as both erode thresholds are not
    // negative.
    WarpAffineNearest(signedRegion, alignedSignedRegion_, transform_, signedRegion.size(), 0.0);
    // Pixels from outside the frame come in as 255, which the weight rows skip.
    WarpAffineNearest(region, alignedRegion_, transform_, region.size(), 255.0);
    accumulator_.create(region.size(), CV_32FC1);
    // The rows add to what is there, so last frame's weights must be cleared first.
    ZeroFill(accumulator_);
  }
}

void ColorHistoryErf::AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) {
  if (!CanAddWeights() || count_.empty()) return;
  const bool skipForeground = skip_fg_weight && FrameModeSkipsForeground(frame_access::FrameMode(frame));
  const float foregroundThreshold = static_cast<float>(skip_fg_weight_thres);
  cv::Mat& W = WeightOutput(weights);
  const cv::Mat& C = ColorInput(frame);
  const cv::Mat& R = RegionInput(frame);
  const cv::Mat& S = SignedRegionInput(frame);
  const cv::Mat& A = frame_access::AuxRegionPlane(frame).Mat();
  const int width = count_.cols;
  const float u = kUniformDensity;
  for (size_t r = rows.begin(); r < rows.end(); ++r) {
    const int y = static_cast<int>(r);
    float* w = W.ptr<float>(y);
    const uint8_t* c = C.ptr<uint8_t>(y);
    const uint8_t* region = R.ptr<uint8_t>(y);
    const float* s = S.ptr<float>(y);
    const float* a = A.ptr<float>(y);
    const cv::Vec3f* mu = mean_.ptr<cv::Vec3f>(y);
    const cv::Vec3f* var = variance_.ptr<cv::Vec3f>(y);
    const uint32_t* n = Counts(count_, y);
    for (int x = 0; x < width; ++x) {
      // A pixel with 10 observations is still skipped; the eleventh makes it count.
      if (n[x] <= kMinCount || region[x] != 0) continue;
      const uint32_t colour = PackBgr(c + 3 * x);
      const float p = erf_likelihood::ColorProbability(transform(colour), mu[x], var[x]);
      const float count = static_cast<float>(n[x]);
      float likelihood;
      if (count >= count_max_confidence) {
        // The 1% uniform share bounds the positive weight: with p = 0 the likelihood is 0.01 u,
        // giving log(100), about 4.6 times gamma.
        likelihood = 0.99f * p + 0.01f * u;
      } else {
        // A young history is pulled towards the uniform density. At count 45 of 90, confidence is
        // 0.5, so p = 10 u gives a likelihood of 5.5 u and a weight of about -1.7 times gamma. The
        // cap keeps the same 1% uniform share as the branch above.
        const float confidence = std::min(0.99f, count * inverseConfidence_);
        likelihood = confidence * (p - u) + u;
      }
      if (likelihood > u) {
        if (AcceptBackgroundWeight(y, x, colour)) w[x] += std::log(u / likelihood) * (a[x] > 0.0f ? finger_gamma : gamma);
      } else if (!skipForeground && s[x] >= foregroundThreshold && AcceptForegroundWeight(y, x, colour)) {
        w[x] += std::log(u / likelihood) * gamma;
      }
    }
  }
}

void ColorHistoryErf::FinishParallel(const vmo::Frame& /*frame*/, vmo::HetMem& weights) {
  if (status_ != kStatusAligned) return;
  // Must run after every row range has finished. Areas the warp cannot fill get 0 and so add
  // nothing.
  WarpAffineNearest(accumulator_, warpedBack_, inverse_, accumulator_.size(), 0.0);
  cv::add(weights.Mat(), warpedBack_, weights.Mat());
}
