// UserHistory2: learns the user's own depth per pixel and forgets pixels other labels take over.
#include "depth/UserHistory2.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "depth/NearLabelWindows.h"
#include "ue/ParamReaders.h"

namespace {
// Remembers for one user the depth of each pixel, with a validity flag and a confidence. While a
// pixel carries the user's label, Update pulls its depth towards the new frame; once another label
// takes it, the confidence drains before the pixel is forgotten. ClearNearUser drops pixels at
// once where another surface makes them doubtful. The three planes share one index and are sized
// by Allocate, which has to run before anything else touches them.
constexpr int kFirstUserLabel = 5;
}  // namespace

UserHistory2::UserHistory2(int width, int height) {
  Allocate(width, height);
  Reset();
}

UserHistory2::UserHistory2(int width, int height, const ParamMap& params) {
  Allocate(width, height);
  ReadParams(params);
}

UserHistory2::UserHistory2(int width, int height, const cv::Mat& depth, const cv::Mat& labels, int id) {
  Allocate(width, height);
  Seed(depth, labels, id);
}

UserHistory2::UserHistory2(int width, int height, const cv::Mat& depth, const cv::Mat& labels, int id,
                           const ParamMap& params) {
  Allocate(width, height);
  ReadParams(params);
  // Seeding comes last because ReadParams zeroes the planes and supplies the base confidence that
  // the seed uses.
  Seed(depth, labels, id);
}

void UserHistory2::Allocate(int width, int height) {
  // The product is checked in 64 bits, since 65536 by 65536 does not fit the int that pixelCount_
  // is computed in.
  if (width < 0 || height < 0 || static_cast<int64_t>(width) * height > INT32_MAX)
    throw std::invalid_argument("UserHistory2: bad size");
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
  userDepth_.assign(pixelCount_, 0);
  userValid_.assign(pixelCount_, 0);
  userConfidence_.assign(pixelCount_, 0.f);
  baseConfidence_ = 0.25f;
  userDifference_ = 100;
  confidenceStep_ = 0.25f;
  clearWindow_ = 5;
}

void UserHistory2::ReadParams(const ParamMap& params) {
  baseConfidence_ = RequireFloatParam(params, "base_confidence");
  userDifference_ = RequireIntParam(params, "depth_history_user_difference");
  confidenceStep_ = RequireFloatParam(params, "depth_history_user_confidence");
  clearWindow_ = RequireIntParam(params, "depth_history_clear_window");
  Reset();
}

void UserHistory2::Reset() {
  std::fill(userDepth_.begin(), userDepth_.end(), int16_t{0});
  std::fill(userValid_.begin(), userValid_.end(), uint8_t{0});
  std::fill(userConfidence_.begin(), userConfidence_.end(), 0.f);
}

void UserHistory2::CheckPlanes(const cv::Mat& depth, const cv::Mat& labels) const {
  // Continuity matters because Seed and Update walk the whole plane through a single pointer.
  if (depth.type() != CV_16SC1 || labels.type() != CV_32SC1 || depth.cols != width_ || depth.rows != height_ ||
      labels.cols != width_ || labels.rows != height_ || !depth.isContinuous() || !labels.isContinuous())
    throw std::invalid_argument("UserHistory2: depth (16-bit) and labels (32-bit) must be continuous planes of the "
                                "history's size");
}

void UserHistory2::Seed(const cv::Mat& depth, const cv::Mat& labels, int id) {
  CheckPlanes(depth, labels);
  const int16_t* z = depth.ptr<int16_t>();
  const int32_t* l = labels.ptr<int32_t>();
  for (int i = 0; i < pixelCount_; ++i) {
    if (l[i] == id) {
      userDepth_[i] = z[i];
      userValid_[i] = 1;
      userConfidence_[i] = baseConfidence_;
    } else {
      Forget(i);
    }
  }
}

void UserHistory2::Forget(int i) {
  userDepth_[i] = 0;
  userValid_[i] = 0;
  userConfidence_[i] = 0.f;
}

void UserHistory2::Update(const cv::Mat& depth, const cv::Mat& labels, int id) {
  CheckPlanes(depth, labels);
  const int16_t* z = depth.ptr<int16_t>();
  const int32_t* l = labels.ptr<int32_t>();
  const float step = confidenceStep_;
  const float halfStep = 0.5f * confidenceStep_;
  for (int i = 0; i < pixelCount_; ++i) {
    const int32_t label = l[i];
    float& c = userConfidence_[i];
    if (label == id) {
      // A pixel new to the user takes the measured depth whole, as there is nothing to blend with.
      if (userValid_[i] == 0) {
        userDepth_[i] = z[i];
        userValid_[i] = 255;
        c = baseConfidence_;
        continue;
      }
      const int32_t d = userDepth_[i];
      const int32_t e = std::abs(static_cast<int32_t>(z[i]) - d);
      if (e < userDifference_) {
        if (c < 1.0f) c = std::min(c + step, 1.0f);
      } else if (c > 0.f) {
        c = std::max(c - step, 0.f);
      }
      // One part old to three parts new, rounded down: 2000 followed by 2050 gives 8150 >> 2 =
      // 2037. The confidence was judged against the old depth, so this has to come after it.
      userDepth_[i] = static_cast<int16_t>((d + 3 * static_cast<int32_t>(z[i])) >> 2);
    } else if (userValid_[i] != 0) {
      if (c > 0.f)
        c = std::max(c - (label < kFirstUserLabel ? step : halfStep), 0.f);
      else
        Forget(i);
    }
  }
}

void UserHistory2::ClearNearUser(const cv::Mat& depth, const cv::Mat& labels, int label, int top, int bottom,
                                 int left, int right) {
  CheckPlanes(depth, labels);
  ForEachNearLabelWindow(depth, labels, label, top, bottom, left, right, clearWindow_, [&](size_t p, int32_t z) {
    if (userValid_[p] == 0) return;
    const int32_t d = userDepth_[p];
    // Forgets depths close to z or in front of it. With z = 2000 and a difference of 100, 2050 and
    // 1500 go, while 2150 stays.
    if (std::abs(z - d) < userDifference_ || d < z) Forget(static_cast<int>(p));
  });
}
