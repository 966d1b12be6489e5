/*
 * Describes a corner by its vertex and two arm ends and measures how well a later picture still
 * shows it. CaptureTemplate stores a patch around the vertex and a grey profile for each arm;
 * Match compares the patch first and the arms after that. Stored positions are linear pixel
 * indices applied straight to the image data, so the pictures must be continuous and of one size.
 * UpdateArms rebuilds the profile of an arm it moves while TrimArms does not, so trimming belongs
 * before the capture.
 */
#include "modules/Corner.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

cv::Point RoundPoint(cv::Point2f p) { return {cvRound(p.x), cvRound(p.y)}; }

float SquaredLength(cv::Point2f v) { return v.x * v.x + v.y * v.y; }

}  // namespace

// The weights add up to 16384, which is 2^14, and 8192 rounds to the nearest: pure green 255 gives
// 2460527 >> 14 = 150.
int GreyOfBgr(const uint8_t* bgr) { return (1868 * bgr[0] + 9617 * bgr[1] + 4899 * bgr[2] + 8192) >> 14; }

std::vector<cv::Point> LinePixels(cv::Size size, cv::Point2f a, cv::Point2f b) {
  std::vector<cv::Point> out;
  cv::LineIterator it(size, RoundPoint(a), RoundPoint(b), 8);
  out.reserve(static_cast<size_t>(it.count));
  for (int i = 0; i < it.count; ++i, ++it) out.push_back(it.pos());
  return out;
}

Corner::Corner(cv::Point2f vertex, cv::Point2f end1, cv::Point2f end2) : p0(vertex), p1(end1), p2(end2) {
  UpdateQuadrant();
}

void Corner::UpdateQuadrant() {
  // y grows downwards, so a midpoint 10 right of and 10 below the vertex gives 45 degrees and
  // quadrant 0, while one 10 left and 10 above gives 225 degrees and quadrant 2.
  const cv::Point2f mid = (p1 + p2) * 0.5f;
  // fastAtan2 may answer 360 for a direction just below the x axis: that is quadrant 0.
  quadrant = static_cast<int>(cv::fastAtan2(mid.y - p0.y, mid.x - p0.x) / 90.0f) % 4;
}

bool Corner::InRegion(const cv::Rect& r) const {
  return r.contains(RoundPoint(p0)) || r.contains(RoundPoint(p1)) || r.contains(RoundPoint(p2));
}

void Corner::CaptureTemplate(const cv::Mat& image) {
  const int cx = static_cast<int>(p0.x), cy = static_cast<int>(p0.y);
  // Covers up to 15 x 15 pixels; a vertex at (0, 0) leaves 8 x 8.
  const int x0 = std::max(0, cx - 7), x1 = std::min(image.cols - 1, cx + 7);
  const int y0 = std::max(0, cy - 7), y1 = std::min(image.rows - 1, cy + 7);
  std::vector<int> idx;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) idx.push_back(y * image.cols + x);
  const int ch = image.channels();
  templateIndices = cv::Mat(1, static_cast<int>(idx.size()), CV_32S);
  templ = cv::Mat(1, static_cast<int>(idx.size()) * ch, CV_8U);
  currentPatch = cv::Mat(templ.size(), CV_8U);
  templSum = templSumSq = 0.0;
  for (size_t i = 0; i < idx.size(); ++i) {
    templateIndices.at<int>(0, static_cast<int>(i)) = idx[i];
    for (int c = 0; c < ch; ++c) {
      const uint8_t v = image.data[static_cast<size_t>(idx[i]) * ch + c];
      templ.data[i * ch + c] = v;
      templSum += v;
      templSumSq += static_cast<double>(v) * v;
    }
  }
  arm1.Build(*this, p1, image);
  arm2.Build(*this, p2, image);
}

double Corner::MatchScore(const cv::Mat& image) {
  const int ch = image.channels();
  const int n = templ.cols;
  if (n == 0 || templateIndices.cols * ch != n) return 0.0;
  if (currentPatch.size() != templ.size()) currentPatch = cv::Mat(templ.size(), CV_8U);
  const size_t total = image.total();
  double sa = 0, saa = 0, sat = 0;
  for (int i = 0; i < templateIndices.cols; ++i) {
    const size_t px = static_cast<size_t>(templateIndices.at<int>(0, i));
    for (int c = 0; c < ch; ++c) {
      // An index from a larger picture reads nothing; the caller clears corners on a size change.
      const uint8_t a = px < total ? image.data[px * ch + c] : 0;
      const uint8_t t = templ.data[static_cast<size_t>(i) * ch + c];
      currentPatch.data[static_cast<size_t>(i) * ch + c] = a;
      sa += a;
      saa += static_cast<double>(a) * a;
      sat += static_cast<double>(a) * t;
    }
  }
  const double dn = n;
  const double va = saa - sa * sa / dn, vt = templSumSq - templSum * templSum / dn;
  // Clamped because rounding can push the value of a nearly flat patch slightly below zero.
  const double ra = std::sqrt(std::max(0.0, va)), rt = std::sqrt(std::max(0.0, vt));
  if (ra != 0.0 && rt != 0.0) return (sat - sa * templSum / dn) / (ra * rt);
  // Correlation is undefined when either patch is flat, so the root mean square difference
  // decides: flat 100 against flat 151 gives 1 - 51 / 255 = 0.8.
  return 1.0 - std::sqrt(std::max(0.0, (saa - 2 * sat + templSumSq) / dn)) / 255.0;
}

double Corner::Match(const cv::Mat& image, double& f1, double& f2, double threshold) {
  f1 = f2 = 0.0;
  const double s = MatchScore(image);
  if (s < threshold) return s;
  f1 = arm1.MatchFraction(image);
  f2 = arm2.MatchFraction(image);
  return s;
}

void Corner::UpdateArms(const Corner& other, const cv::Mat& image) {
  // Takes over the other corner's end when its arm is longer; the own vertex and patch stay, so
  // just the profile of the moved arm is rebuilt.
  if (SquaredLength(other.p1 - other.p0) > SquaredLength(p1 - p0)) {
    p1 = other.p1;
    arm1.Build(*this, p1, image);
  }
  if (SquaredLength(other.p2 - other.p0) > SquaredLength(p2 - p0)) {
    p2 = other.p2;
    arm2.Build(*this, p2, image);
  }
}

void Corner::TrimArms(float minLength, float t) {
  auto trim = [&](cv::Point2f& end) {
    const cv::Point2f v = end - p0;
    const float d = std::sqrt(SquaredLength(v));
    if (d <= 0.0f) return;
    // With minLength 20 and t 3, an arm of 30 becomes 27 and one of 21 becomes 20.
    end = p0 + v * (std::max(d - t, minLength) / d);
  };
  trim(p1);
  trim(p2);
  auto fromHorizontal = [&](cv::Point2f end) {
    const int a = static_cast<int>(cv::fastAtan2(end.y - p0.y, end.x - p0.x)) % 180;
    return std::min(a, 180 - a);
  };
  // A fixed arm order lets UpdateArms compare p1 with p1 and p2 with p2 of another corner.
  if (fromHorizontal(p2) < fromHorizontal(p1)) std::swap(p1, p2);
  UpdateQuadrant();
}

void ArmProfile::Build(const Corner& corner, cv::Point2f armEnd, const cv::Mat& image) {
  // Starts at the vertex, so the storage order runs outwards, which MatchFraction relies on.
  const std::vector<cv::Point> pts = LinePixels(image.size(), corner.p0, armEnd);
  const bool horizontal = std::abs(corner.p0.x - armEnd.x) > std::abs(corner.p0.y - armEnd.y);
  indices = cv::Mat(1, static_cast<int>(pts.size()) * 5, CV_32S);
  int k = 0;
  static constexpr int kOffsets[5] = {0, 1, -1, 2, -2};
  for (const cv::Point& p : pts) {
    for (int o : kOffsets) {
      int r = p.y, c = p.x;
      if (horizontal)
        r = std::clamp(r + o, 0, image.rows - 1);
      else
        c = std::clamp(c + o, 0, image.cols - 1);
      indices.at<int>(0, k++) = r * image.cols + c;
    }
  }
  Sample(image, samples);
}

void ArmProfile::Sample(const cv::Mat& image, cv::Mat& out) const {
  out.create(indices.size(), CV_8U);
  const int ch = image.channels();
  const size_t total = image.total();
  for (int i = 0; i < indices.cols; ++i) {
    const size_t px = static_cast<size_t>(indices.at<int>(0, i));
    if (px >= total) {
      out.data[i] = 0;
      continue;
    }
    const uint8_t* p = image.data + px * ch;
    out.data[i] = static_cast<uint8_t>(ch == 3 ? GreyOfBgr(p) : p[0]);
  }
}

double ArmProfile::MatchFraction(const cv::Mat& image) {
  if (indices.cols == 0) return 1.0;
  Sample(image, current);
  // Stops at the first sample more than 15 grey levels off: in a 40-pixel arm with 200 samples, a
  // miss at index 100 gives 0.5, so the first 20 pixels from the vertex still hold.
  for (int k = 0; k < indices.cols; ++k)
    if (std::abs(static_cast<int>(current.data[k]) - static_cast<int>(samples.data[k])) > 15)
      return static_cast<double>(k) / indices.cols;
  return 1.0;
}
