// UserShiftSmoother: dead zone, cubic easing and direct following with a hold after jumps.
#include "UserShiftSmoother.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "frames/VmoFrame.h"
#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"

namespace vmo {
namespace {
// Steadies the user's horizontal position from frame to frame. Update takes a column from the mask
// and a depth from the first user, and Step turns them into the column to use. Small gaps to
// position_ keep the old place, middling ones go through Ease, and larger ones follow directly and
// start a hold in which the column passes unchanged.
constexpr int32_t kHoldFrames = 150;
constexpr int32_t kHoldDecay = 10;
constexpr int32_t kMovingPx = 2;
}  // namespace

int32_t UserShiftSmoother::Update(const Frame& frame) {
  const int32_t c = MedianUserColumn(frame.alphaOut.Mat());
  int32_t d;
  if (frame.users && !frame.users->empty())
    d = frame.users->front().body.meanDepth;
  else if (frame.legacyUsers && !frame.legacyUsers->empty())
    d = frame.legacyUsers->front().body.meanDepth;
  else
    return -1;
  if (d == -1) return -1;
  return Step(c, d);
}

int32_t UserShiftSmoother::MedianUserColumn(const cv::Mat& alpha) {
  const int W = alpha.cols;
  if (W <= 1 || alpha.type() != CV_8UC1) return W / 2;
  std::vector<int64_t> h(size_t(W), 0);
  for (int r = 0; r < alpha.rows; ++r) {
    const uint8_t* a = alpha.ptr<uint8_t>(r);
    for (int x = 0; x < W; ++x) h[x] += a[x] != 0;
  }
  // The two ends close in, the lighter side advancing: counts 0,4,0,0,2 end at column 1. In an
  // empty mask the ties walk j down to 0 and the middle column is returned.
  int i = 0, j = W - 1;
  int64_t left = 0, right = h[W - 1];
  while (i < j) {
    if (left < right) {
      ++i;
      left += h[i];
    } else {
      --j;
      right += h[j];
    }
  }
  return i == 0 ? W / 2 : i;
}

// Rises from 0 with slope 0 at near to far with slope 1, so the output meets both neighbouring
// cases without a jump: near 30, far 60 and a 45 give 26.25. near must differ from far.
float UserShiftSmoother::Ease(float a, float near, float far) {
  const float span = near - far;
  const float k = 1.0f / (span * span * span);
  const float c3 = (near + far) * k;
  const float c2 = -2.0f * (far * far + near * far + near * near) * k;
  const float c1 = (4.0f * far * far + near * far + near * near) * near * k;
  const float c0 = -2.0f * near * near * far * far * k;
  return ((c3 * a + c2) * a + c1) * a + c0;
}

int32_t UserShiftSmoother::Step(int32_t column, int32_t depth) {
  const float x = static_cast<float>(column);
  const int64_t diff = int64_t(previous_) - column;
  const int64_t absDiff = diff < 0 ? -diff : diff;
  int32_t result;
  if (hold_ >= 0) {
    // Starting at 150, 16 calm frames in a row bring the hold below 0; each moving frame adds 1.
    hold_ = absDiff > kMovingPx ? hold_ + 1 : hold_ - kHoldDecay;
    // A user who never settles must not overflow the hold.
    hold_ = std::min(hold_, 1000000);
    if (hold_ < 0) {
      // A more distant user gets a narrower dead zone: depth 1500 gives about 38.8 pixels.
      if (depth > 0) near_ = std::min(55.0f, std::max(30.0f, 69.2828f - 0.0202977f * static_cast<float>(depth)));
      position_ = x;
    }
    result = column;
  } else {
    const float g = x - position_;
    const float ag = std::fabs(g);
    if (ag < near_) {
      result = static_cast<int32_t>(position_);
    } else if (ag < far_) {
      const float e = Ease(ag, near_, far_);
      result = static_cast<int32_t>(g > 0 ? position_ + e : position_ - e);
    } else {
      result = column;
    }
    // The centre closes 0.1% of the gap while the column rests, and 5.1% after a 10-pixel change.
    const float gain = diff == 0 ? 0.999f : 0.999f - 0.005f * static_cast<float>(absDiff);
    position_ += (1.0f - gain) * g;
    if (ag > far_) hold_ = kHoldFrames;
  }
  previous_ = column;
  return result;
}

}  // namespace vmo
