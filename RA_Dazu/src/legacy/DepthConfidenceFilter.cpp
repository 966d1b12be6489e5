// DepthConfidenceFilter: depth clipping, variance and infrared classification, and the demotion of doubtful user pixels.
#include "legacy/DepthConfidenceFilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "legacy/DepthView.h"
#include "legacy/DetectedUser.h"
#include "legacy/Frame.h"
#include "legacy/GrabCutColorModels.h"
#include "legacy/PlaneChecks.h"
#include "legacy/UserDetector.h"
#include "ue/UE_Config.h"

// Every check runs before the first allocation. make_unique zeroes the arrays, so the classes
// start as kFar (0), while the confidences need an explicit fill with 1. The mean and colour radii
// are copied here, but the other limits are read through config_ on each call, so the record must
// outlive the filter.
void DepthConfidenceFilter::Init(int width, int height, const UE_Config* config) {
  if (!config) throw std::invalid_argument("DepthConfidenceFilter: no configuration");
  CheckPlaneDimensions(width, height, "DepthConfidenceFilter");
  const size_t n = size_t(width) * size_t(height);
  // One extra row and column, so that box sums touching the top or left edge need no special case.
  const size_t padded = size_t(width + 1) * size_t(height + 1);
  classes_ = std::make_unique<int32_t[]>(n);
  confidence_ = std::make_unique<float[]>(n);
  std::fill_n(confidence_.get(), n, 1.0f);
  depthSums_ = std::make_unique<int64_t[]>(padded);
  squareSums_ = std::make_unique<int64_t[]>(padded);
  localMean_ = std::make_unique<float[]>(n);
  localMeanOfSquares_ = std::make_unique<float[]>(n);
  localVariance_ = std::make_unique<float[]>(n);
  savedClasses_ = std::make_unique<uint8_t[]>(n);
  boxCounter_.Create(width, height);
  config_ = config;
  width_ = width;
  height_ = height;
  area_ = int32_t(n);
  meanRadius_ = config->confidence_mean_radius;
  colourRadius_ = config->confidence_colour_radius;
  colourRadiusSquared_ = colourRadius_ * colourRadius_;
}

// Clearing config_ is what makes every later checked call throw until Init runs again.
void DepthConfidenceFilter::Release() {
  classes_.reset();
  confidence_.reset();
  depthSums_.reset();
  squareSums_.reset();
  localMean_.reset();
  localMeanOfSquares_.reset();
  localVariance_.reset();
  savedClasses_.reset();
  boxCounter_.Release();
  config_ = nullptr;
  width_ = height_ = area_ = 0;
}

void DepthConfidenceFilter::CheckReady(const char* who) const {
  if (!config_) throw std::logic_error(std::string(who) + " before Init");
}

// Fills two summed-area tables, then derives mean, mean of squares and variance for the square of
// the given radius around each pixel. Row 0 and column 0 of the tables are never written and keep
// their zeros from Init; the box lookups depend on that.
void DepthConfidenceFilter::LocalStatistics(std::span<const int16_t> depth, int radius) {
  const size_t stride = size_t(width_) + 1;
  for (int y = 0; y < height_; ++y) {
    int64_t run = 0, runSquares = 0;
    const int16_t* row = depth.data() + size_t(y) * size_t(width_);
    int64_t* sums = depthSums_.get() + (size_t(y) + 1) * stride;
    int64_t* squares = squareSums_.get() + (size_t(y) + 1) * stride;
    for (int x = 0; x < width_; ++x) {
      const int64_t z = std::max<int16_t>(row[x], 0);  // invalid depths count as 0
      run += z;
      runSquares += z * z;
      // The entry is the one directly above plus the sum of this row so far, so it covers
      // everything above and to the left of the pixel, inclusive.
      sums[x + 1] = sums[x + 1 - stride] + run;
      squares[x + 1] = squares[x + 1 - stride] + runSquares;
    }
  }
  const int r = std::max(radius, 0);
  for (int y = 0; y < height_; ++y) {
    // The bounds are half-open and cut at the picture's edge. With radius 1 a corner pixel gets a
    // 2 x 2 box, and dividing by that true area of 4 keeps edge means from being pulled down.
    const size_t top = size_t(std::max(y - r, 0)), bottom = size_t(std::min(y + r + 1, height_));
    for (int x = 0; x < width_; ++x) {
      const size_t left = size_t(std::max(x - r, 0)), right = size_t(std::min(x + r + 1, width_));
      auto box = [&](const int64_t* t) {
        return t[bottom * stride + right] - t[bottom * stride + left] - t[top * stride + right] + t[top * stride + left];
      };
      const double area = double((bottom - top) * (right - left));
      const double mean = double(box(depthSums_.get())) / area;
      const double meanOfSquares = double(box(squareSums_.get())) / area;
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      localMean_[i] = float(mean);
      localMeanOfSquares_[i] = float(meanOfSquares);
      // Variance as mean of squares minus squared mean. Depths 1000, 1000, 1000 and 1040 give
      // 1020400 - 1020100 = 300. Both terms are large and close together, so the subtraction is
      // done in double and only the result becomes a float. A missing depth enters as 0, so one
      // hole among eight depths of 1000 gives about 98765.
      localVariance_[i] = float(meanOfSquares - mean * mean);
    }
  }
}

// Call this before a loop that uses BoxSum and after the classes are settled, because the counter
// is built from classes_ as they stand now.
void DepthConfidenceFilter::CountConfident() { boxCounter_.BuildAtLeast(classes_.get(), kNearBright); }

void DepthConfidenceFilter::Run(DepthView& view) {
  CheckReady("DepthConfidenceFilter::Run");
  CheckDepthView(view, width_, height_, "DepthConfidenceFilter::Run");
  const UE_Config& cfg = *config_;
  // Clipping comes before the early return, so it also applies when classification is switched
  // off. In that case the classes keep their earlier values.
  for (int16_t& z : view.depth)
    if (z > cfg.depth_clip) z = -1;
  if (!cfg.confidence_classify) return;

  LocalStatistics(view.depth, meanRadius_);
  const float maxVariance = float(cfg.confidence_max_variance);
  for (int32_t i = 0; i < area_; ++i) {
    const int z = view.depth[i], b = view.infrared[i];
    int32_t c;
    // The order of tests matters: high variance rejects a pixel whatever its depth or brightness.
    // After that, a dark pixel is only doubtful when near, but is rejected when farther away.
    if (localVariance_[i] > maxVariance)
      c = kInvalid;
    else if (z <= cfg.confidence_near_depth)
      c = b <= cfg.confidence_ir_dark ? kNearDark : kNearBright;
    else
      c = b <= cfg.confidence_ir_dark ? kInvalid : kFar;
    classes_[i] = c;
    // Changing the depth here cannot disturb later pixels, as the local statistics were finished
    // before this loop.
    if (c == kInvalid) view.depth[i] = -1;
  }

  // Support can only be judged once every pixel has its first class, hence the second pass.
  CountConfident();
  const float minVariance = float(cfg.confidence_min_variance);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (classes_[i] != kNearDark) continue;
      const bool unsupported = boxCounter_.BoxSum(x, y, cfg.confidence_support_radius) == 0;
      // A kNearDark pixel has infrared of at most confidence_ir_dark, so this test selects a band
      // below it: with a dark limit of 50 and a bright limit of 30, values 31 to 50.
      const bool brightAndFlat = view.infrared[i] > cfg.confidence_ir_bright &&
                                 view.depth[i] <= cfg.confidence_bright_near_depth &&
                                 localVariance_[i] < minVariance;
      if (unsupported || brightAndFlat) {
        classes_[i] = kInvalid;
        view.depth[i] = -1;
      }
    }
  }
}

// Uses the classes left by the last Run or ColourCheck, so those must have handled the same frame
// first. Right after Init no pixel is kNearDark and the map stays as it is.
void DepthConfidenceFilter::DemoteDoubtful(std::span<uint8_t> depthRoi) const {
  CheckReady("DepthConfidenceFilter::DemoteDoubtful");
  CheckPlaneSize(depthRoi.size(), width_, height_, "DepthConfidenceFilter::DemoteDoubtful", "depth_roi");
  for (int32_t i = 0; i < area_; ++i)
    if (classes_[i] == kNearDark && depthRoi[i] == 8) depthRoi[i] = 2;
}

// Saves the region map, demotes over the whole picture, then copies the saved values back inside
// the head boxes. Despite its name, savedClasses_ holds region map values here, not pixel classes.
// Overlapping boxes do no harm, since each restores from the same copy.
void DepthConfidenceFilter::ApplyToLabels(std::span<uint8_t> depthRoi, const UserDetector& detector) {
  CheckReady("DepthConfidenceFilter::ApplyToLabels");
  CheckPlaneSize(depthRoi.size(), width_, height_, "DepthConfidenceFilter::ApplyToLabels", "depth_roi");
  std::copy(depthRoi.begin(), depthRoi.end(), savedClasses_.get());
  DemoteDoubtful(depthRoi);
  for (const DetectedUser* u = detector.Users(); u; u = u->next) {
    if (!u->shape.headFound) continue;
    const ExtremityBox& h = u->shape.head;
    // Right and bottom are exclusive. A box wholly outside the picture leaves an empty range and
    // restores nothing.
    const int y0 = std::max(h.top, 0), y1 = std::min(h.bottom, height_);
    const int x0 = std::max(h.left, 0), x1 = std::min(h.right, width_);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const size_t i = size_t(y) * size_t(width_) + size_t(x);
        depthRoi[i] = savedClasses_[i];
      }
  }
}

// Reads config_ without testing it, so callers run CheckReady first.
void DepthConfidenceFilter::CheckColourFrame(const Frame& frame) const {
  const RawFrame* raw = frame.raw.get();
  if (!raw || !raw->color || !raw->uv || frame.width < 1 || frame.height < 1)
    throw std::invalid_argument("DepthConfidenceFilter: the frame lacks colour or colour coordinates");
  const int shift = config_->depth_downscale_enable ? config_->depth_downscale_shift : 0;
  // The coordinate map is indexed at full depth size: a processing width of 320 with shift 1 needs
  // a depth width of at least 640. The shift is made in 64 bits so that it cannot overflow before
  // the comparison.
  if (shift < 0 || shift > 15 || (int64_t(width_) << shift) > frame.depthWidth ||
      (int64_t(height_) << shift) > frame.depthHeight)
    throw std::invalid_argument("DepthConfidenceFilter: the frame's depth size does not hold the processing size");
}

namespace {
// Colour position of coordinate u (mirrored) or v in a picture of n pixels.
int ColourIndex(float t, int n) { return std::min(n - 1, std::max(0, int(std::trunc(double(t) * n + 0.5)))); }
}  // namespace

bool DepthConfidenceFilter::SampleColour(const Frame& frame, int x, int y, uint8_t colour[3]) const {
  CheckReady("DepthConfidenceFilter::SampleColour");
  CheckColourFrame(frame);
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  const int shift = config_->depth_downscale_enable ? config_->depth_downscale_shift : 0;
  // Goes back to the full-size pixel at the sampling position. Pixel (10, 5) with shift 1 and
  // depth width 640 gives 10 * 640 + 20 = 6420, whose pair sits at 12840 and 12841.
  const size_t full = (size_t(y) << shift) * size_t(frame.depthWidth) + (size_t(x) << shift);
  const float u = frame.raw->uv[2 * full], v = frame.raw->uv[2 * full + 1];
  // Written as negated comparisons so that NaN is refused along with negative values; colour is
  // then left untouched.
  if (!(u >= 0.0f) || !(v >= 0.0f)) return false;
  // Only u is mirrored: u = 0.25 in a picture 1920 wide gives column 1440. Coordinates above 1 are
  // clamped to the border.
  const int column = ColourIndex(1.0f - u, frame.width), row = ColourIndex(v, frame.height);
  const uint8_t* p = frame.raw->color + (size_t(row) * size_t(frame.width) + size_t(column)) * 3;
  std::copy_n(p, 3, colour);
  return true;
}

void DepthConfidenceFilter::ColourCheck(const Frame& frame, const GrabCutColorModels& models) {
  CheckReady("DepthConfidenceFilter::ColourCheck");
  CheckColourFrame(frame);
  const UE_Config& cfg = *config_;
  // Rebuilt because the classes can have changed since Run, through an earlier colour check or the
  // writable Classes().
  CountConfident();
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (classes_[i] != kNearDark) continue;
      uint8_t c[3];
      if (!SampleColour(frame, x, y, c)) continue;
      const uint32_t packed = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
      const ColorModelLikelihoods l = models.Lookup(x, y, packed);
      const float total = l.globalForeground + l.globalBackground;
      if (!(total > 0.0f)) continue;  // the models know nothing of this colour: leave the pixel
      // The foreground share of both likelihoods: 0.03 against 0.01 gives 0.75.
      const float p = l.globalForeground / total;
      // A background colour alone is not enough; a confident pixel nearby blocks the demotion, and
      // the pixel then falls through to the branches below.
      if (1.0f - p > cfg.confidence_colour_bg_min && boxCounter_.BoxSum(x, y, colourRadius_) == 0) {
        classes_[i] = kFar;
        confidence_[i] = 0.0f;
      } else if (p > cfg.confidence_colour_fg_min) {
        // Promotion tests the confidence from before this blend, so one good colour match cannot
        // raise a low confidence and promote in the same call. With p = 0.8 and an old confidence
        // of 0.4 the new value is 0.7.
        if (confidence_[i] > cfg.confidence_colour_promote) classes_[i] = kNearBright;
        confidence_[i] = std::clamp(0.75f * p + 0.25f * confidence_[i], 0.0f, 1.0f);
      } else {
        confidence_[i] = p;
      }
    }
  }
}
