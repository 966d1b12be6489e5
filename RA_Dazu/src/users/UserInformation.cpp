// User records: construction, reset, copy and rescaling.
#include "users/UserInformation.h"

#include <cmath>

namespace {

// Truncates toward zero, saturating where the product leaves the int32 range.
int32_t TruncToInt(float v) {
  // NaN fails both range comparisons below, and converting it to an integer is undefined, so it is
  // caught first.
  if (std::isnan(v)) return 0;
  // As a float this constant rounds up to 2147483648, so >= stops the first value that does not
  // fit.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void ScaleBox(UserBox& b, float s) {
  b.area = TruncToInt(static_cast<float>(b.area) * (s * s));
  b.top = TruncToInt(static_cast<float>(b.top) * s);
  b.bottom = TruncToInt(static_cast<float>(b.bottom) * s);
  b.right = TruncToInt(static_cast<float>(b.right) * s);
  b.left = TruncToInt(static_cast<float>(b.left) * s);
}

cv::RotatedRect ScaleRotated(const cv::RotatedRect& r, float s) {
  // Scaling both axes equally leaves the angle unchanged.
  return cv::RotatedRect(cv::Point2f(r.center.x * s, r.center.y * s), cv::Size2f(r.size.width * s, r.size.height * s),
                         r.angle);
}

}  // namespace

void blob::resize(float s) {
  const float area = s * s;
  pixelCount = TruncToInt(static_cast<float>(pixelCount) * area);
  sum0 = TruncToInt(static_cast<float>(sum0) * area);
  sum1 = TruncToInt(static_cast<float>(sum1) * area);
  // The depth sum grows with the pixel count, which keeps the mean: 100 pixels summing to 200,000
  // become 400 and 800,000 at s = 2, still 2000 mm.
  sumDepth = TruncToInt(static_cast<float>(sumDepth) * area);
  sum3 = TruncToInt(static_cast<float>(sum3) * area);
  top = TruncToInt(static_cast<float>(top) * s);
  bottom = TruncToInt(static_cast<float>(bottom) * s);
  right = TruncToInt(static_cast<float>(right) * s);
  left = TruncToInt(static_cast<float>(left) * s);
  // Runs last because it reads the scaled count, sums and bounds. Three pixels at s = 0.5 truncate
  // to 0, and the means and centres then all become 0.
  UpdateDerived();
}

void blob::UpdateDerived() {
  if (pixelCount >= 1) {
    mean0 = sum0 / pixelCount;
    mean1 = sum1 / pixelCount;
    meanDepth = sumDepth / pixelCount;
    mean3 = sum3 / pixelCount;
    // 64-bit sums: edges of an empty box would overflow in 32 bits.
    centerX = static_cast<int32_t>((int64_t(right) + left) / 2);
    centerY = static_cast<int32_t>((int64_t(top) + bottom) / 2);
    centerDepth = (int32_t(minDepth) + maxDepth) / 2;
  } else {
    mean0 = mean1 = meanDepth = mean3 = 0;
    centerX = centerY = centerDepth = 0;
  }
}

namespace {

// Widening moves three quarters of the way, narrowing a quarter; in single precision, truncated.
int32_t BlendBound(int32_t target, int32_t incoming, bool widens) {
  const float n = static_cast<float>(incoming), t = static_cast<float>(target);
  // From 100 toward 200, widening gives 175 and narrowing 125. Truncation can hold a bound still:
  // a top of 10 narrowing toward 11 gives 10.25 and stays at 10.
  return TruncToInt(widens ? 0.75f * n + 0.25f * t : 0.25f * n + 0.75f * t);
}

}  // namespace

void blob::Blend(blob& t, const blob& n) {
  t.pixelCount = n.pixelCount;
  // A smaller top or left widens the box, but so does a larger bottom or right, hence the opposite
  // comparisons.
  t.top = BlendBound(t.top, n.top, n.top <= t.top);
  t.bottom = BlendBound(t.bottom, n.bottom, n.bottom >= t.bottom);
  t.right = BlendBound(t.right, n.right, n.right >= t.right);
  t.left = BlendBound(t.left, n.left, n.left <= t.left);
  // The blend lies between two int16_t values, so the cast back cannot lose anything.
  t.minDepth = static_cast<int16_t>(BlendBound(t.minDepth, n.minDepth, n.minDepth <= t.minDepth));
  t.maxDepth = static_cast<int16_t>(BlendBound(t.maxDepth, n.maxDepth, n.maxDepth >= t.maxDepth));
  t.sum0 = n.sum0;
  t.sum1 = n.sum1;
  t.sumDepth = n.sumDepth;
  t.sum3 = n.sum3;
  // The means now describe the incoming blob alone, while the centres come from the blended bounds
  // and so trail behind it.
  t.UpdateDerived();
}

namespace vmo {

userInfo::userInfo() {
  extraBlob.top = UserBox::kEmptyTop;
  extraBlob.left = UserBox::kEmptyLeft;
  // Read as a packed depth word, 32767 is near 32767 and far 0, the same empty range a default
  // FeatureBox has.
  extraBlob.centerX = 32767;
  reset();
}

// Members are listed by hand: a new field must be added here and in operator=, or copies will
// silently lack it.
userInfo::userInfo(const userInfo& other)
    : id(other.id),
      body(other.body),
      head(other.head),
      extraBlob(other.extraBlob),
      extraBlobValid(other.extraBlobValid),
      partB(other.partB),
      ellipse(other.ellipse),
      ellipseWide(WideEllipse(other.ellipse, other.ellipseValid)),
      ellipseRect(other.ellipseRect),
      ellipseValid(other.ellipseValid),
      sharedA(other.sharedA),
      flagA(other.flagA),
      flagB(other.flagB),
      flagC(other.flagC),
      sharedB(other.sharedB),
      userMat(other.userMat) {}

userInfo& userInfo::operator=(const userInfo& other) {
  id = other.id;
  body = other.body;
  head = other.head;
  extraBlob = other.extraBlob;
  extraBlobValid = other.extraBlobValid;
  partB = other.partB;
  ellipse = other.ellipse;
  ellipseRect = other.ellipseRect;
  ellipseValid = other.ellipseValid;
  // The wide ellipse follows a valid pose; an invalid one leaves what the destination held.
  if (ellipseValid) ellipseWide = WideEllipse(ellipse, true);
  sharedA = other.sharedA;
  flagA = other.flagA;
  flagB = other.flagB;
  flagC = other.flagC;
  sharedB = other.sharedB;
  if (this != &other) userMat = other.userMat;
  return *this;
}

userInfo::~userInfo() = default;

// The inner box and its count, extraBlob with its flag, partB, the ellipse fields and userMat keep
// their values, so a reused record still carries them until they are overwritten.
void userInfo::reset() {
  id = 0;
  flagA = 0;
  flagB = 0;
  flagC = 0;
  sharedB.reset();
  body = blob();
  head.box.clear();
  head.count = 0;
  head.valid = false;
  sharedA.reset();
}

void userInfo::resize(float s) {
  body.resize(s);
  const float area = s * s;
  ScaleBox(head.box, s);
  ScaleBox(head.innerBox, s);
  // ScaleBox scales the areas by s * s already; the counts follow them.
  head.count = TruncToInt(static_cast<float>(head.count) * area);
  head.innerCount = TruncToInt(static_cast<float>(head.innerCount) * area);
  ellipse = ScaleRotated(ellipse, s);
  // Scaled directly rather than rebuilt, which keeps the sqrt(2) ratio without consulting
  // ellipseValid.
  ellipseWide = ScaleRotated(ellipseWide, s);
  // Position and size truncate separately, so the far edge can fall short: x 3 and width 3 at s =
  // 0.5 become 1 and 1, ending at 2 rather than 3.
  ellipseRect = cv::Rect(TruncToInt(static_cast<float>(ellipseRect.x) * s), TruncToInt(static_cast<float>(ellipseRect.y) * s),
                         TruncToInt(static_cast<float>(ellipseRect.width) * s),
                         TruncToInt(static_cast<float>(ellipseRect.height) * s));
}

cv::RotatedRect userInfo::WideEllipse(const cv::RotatedRect& e, bool valid) {
  if (!valid) return cv::RotatedRect(cv::Point2f(0.f, 0.f), cv::Size2f(0.f, 0.f), 0.f);
  constexpr float kSqrt2 = 1.4142135f;
  // Stretching both sides by sqrt(2) doubles the area about the same centre: 100 by 50 becomes
  // about 141 by 71.
  return cv::RotatedRect(e.center, cv::Size2f(e.size.width * kSqrt2, e.size.height * kSqrt2), e.angle);
}

}  // namespace vmo
