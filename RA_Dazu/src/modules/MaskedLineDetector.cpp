/*
 * Finds straight segments by collecting neighbouring pixels whose grey edges run in nearly the
 * same direction and fitting a rectangle to each group. detect calls Gradient once for angles,
 * magnitudes and a strongest-first seed order, then takes each free seed through Grow, ToRect and
 * Refine, which falls back on ReduceRadius when the group stays too sparse. The current group
 * lives in reg_ and its pixels are marked in used_, so a pixel belongs to one group at a time.
 * These work arrays are members, so one object can serve only one detect call at a time.
 */
#include "modules/MaskedLineDetector.h"

#include <algorithm>
#include <cmath>

namespace {

// Marks a pixel without a usable angle. Real angles run from 0 to two pi, so the exact comparison
// cannot confuse the two.
constexpr double kNotDef = -1024.0;
constexpr double kDegToRad = CV_PI / 180.0;
constexpr double k3Half = 1.5 * CV_PI;
constexpr double kTwoPi = 2.0 * CV_PI;

// Signed difference brought into the range above -pi up to and including pi.
double AngleDiff(double a, double b) {
  a -= b;
  while (a <= -CV_PI) a += kTwoPi;
  while (a > CV_PI) a -= kTwoPi;
  return a;
}

double Dist(double x1, double y1, double x2, double y2) { return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)); }

}  // namespace

MaskedLineDetector::MaskedLineDetector(double quant, double angleTolerance, double densityThreshold, int bins)
    : quant_(quant), angTh_(angleTolerance), densityTh_(densityThreshold), bins_(bins) {}

// Differences above 270 degrees are measured the other way round: 350 against 5 degrees differs by
// 345, which becomes 15 and passes a tolerance of 22.5.
bool MaskedLineDetector::Aligned(int x, int y, double theta, double prec) const {
  const double a = angles_.at<double>(y, x);
  if (a == kNotDef) return false;
  double d = std::abs(theta - a);
  if (d > k3Half) d = std::abs(d - kTwoPi);
  return d <= prec;
}

void MaskedLineDetector::Gradient(const cv::Mat& grey, const cv::Mat& mask) {
  const int w = grey.cols, h = grey.rows;
  const double prec = CV_PI * angTh_ / 180.0;
  // Below this magnitude a grey-level error of quant_ could turn the angle by more than the
  // tolerance. The defaults give 2 / sin(22.5 degrees), about 5.2.
  const double rho = quant_ / std::sin(prec);
  angles_.create(h, w, CV_64F);
  modgrad_.create(h, w, CV_64F);
  // The last row and column keep this mark, because the gradient needs a neighbour to the right
  // and below.
  angles_.setTo(kNotDef);
  modgrad_.setTo(0.0);
  double maxGrad = 0.0;
  for (int y = 0; y < h - 1; ++y) {
    const uint8_t* r0 = grey.ptr<uint8_t>(y);
    const uint8_t* r1 = grey.ptr<uint8_t>(y + 1);
    for (int x = 0; x < w - 1; ++x) {
      const double da = r1[x + 1] - r0[x], bc = r0[x + 1] - r1[x];
      // gx is the right column minus the left and gy the bottom row minus the top. With 10 on the
      // left and 50 on the right, gx = 80, gy = 0 and the norm is 40.
      const double gx = da + bc, gy = da - bc;
      const double norm = std::sqrt((gx * gx + gy * gy) / 4.0);
      modgrad_.at<double>(y, x) = norm;
      // A masked pixel takes no part in any region: neither seed nor member.
      if (norm <= rho || (!mask.empty() && mask.at<uint8_t>(y, x) == 0)) continue;
      // The arguments give the direction along the edge, not across it: gx = 80 and gy = 0 give 90
      // degrees, a vertical line.
      angles_.at<double>(y, x) = cv::fastAtan2(static_cast<float>(gx), static_cast<float>(-gy)) * kDegToRad;
      maxGrad = std::max(maxGrad, norm);
    }
  }
  // Scales the strongest usable pixel to bin bins_ - 1. Masked pixels keep their magnitude and may
  // sort ahead of it, but detect passes over them for lack of an angle.
  const double coef = maxGrad > 0 ? (bins_ - 1) / maxGrad : 0.0;
  std::vector<std::pair<int, Point>> ordered;
  ordered.reserve(static_cast<size_t>(std::max(0, (w - 1) * (h - 1))));
  for (int y = 0; y < h - 1; ++y)
    for (int x = 0; x < w - 1; ++x) ordered.push_back({static_cast<int>(modgrad_.at<double>(y, x) * coef), Point{x, y}});
  // The library orders with an unstable sort on the bin alone; the same sort gives the same seeds.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  order_.clear();
  for (const auto& o : ordered) order_.push_back(o.second);
}

// reg_ serves as both the result and the queue: the loop keeps reading while new members are
// appended. The seed stays at index 0, which Refine and ReduceRadius rely on.
void MaskedLineDetector::Grow(Point seed, double& regAngle, double prec) {
  reg_.clear();
  reg_.push_back(seed);
  regAngle = angles_.at<double>(seed.y, seed.x);
  double sumdx = std::cos(regAngle), sumdy = std::sin(regAngle);
  used_.at<uint8_t>(seed.y, seed.x) = 1;
  for (size_t i = 0; i < reg_.size(); ++i) {
    // Copied, because push_back below may move the vector's storage.
    const Point r = reg_[i];
    const int x0 = std::max(r.x - 1, 0), x1 = std::min(r.x + 1, angles_.cols - 1);
    const int y0 = std::max(r.y - 1, 0), y1 = std::min(r.y + 1, angles_.rows - 1);
    for (int yy = y0; yy <= y1; ++yy) {
      for (int xx = x0; xx <= x1; ++xx) {
        if (used_.at<uint8_t>(yy, xx) || !Aligned(xx, yy, regAngle, prec)) continue;
        const double a = angles_.at<double>(yy, xx);
        used_.at<uint8_t>(yy, xx) = 1;
        reg_.push_back({xx, yy});
        sumdx += std::cos(a);
        sumdy += std::sin(a);
        // The mean angle comes from summed unit vectors, so 359 and 1 degrees average to 0 and not
        // 180. It is updated at once and the next neighbour is tested against the new mean.
        regAngle = cv::fastAtan2(static_cast<float>(sumdy), static_cast<float>(sumdx)) * kDegToRad;
      }
    }
  }
}

// Takes the magnitude-weighted centre of reg_, the axis of least inertia through it, and the
// extent of the pixels along and across that axis. Members all have a magnitude above the
// threshold, so sum is not zero.
void MaskedLineDetector::ToRect(double regAngle, double prec, Rect& rec) const {
  double x = 0, y = 0, sum = 0;
  for (const Point& p : reg_) {
    const double wgt = modgrad_.at<double>(p.y, p.x);
    x += p.x * wgt;
    y += p.y * wgt;
    sum += wgt;
  }
  x /= sum;
  y /= sum;
  double ixx = 0, iyy = 0, ixy = 0;
  for (const Point& p : reg_) {
    const double wgt = modgrad_.at<double>(p.y, p.x);
    const double rx = p.x - x, ry = p.y - y;
    ixx += ry * ry * wgt;
    iyy += rx * rx * wgt;
    ixy -= rx * ry * wgt;
  }
  const double lambda = 0.5 * (ixx + iyy - std::sqrt((ixx - iyy) * (ixx - iyy) + 4.0 * ixy * ixy));
  // Using the larger moment avoids an arctangent of two zeros. A horizontal row has ixx = 0, ixy =
  // 0 and lambda = 0, so only the second form has a non-zero argument, and it gives 180 degrees.
  double theta = std::abs(ixx) > std::abs(iyy) ? cv::fastAtan2(static_cast<float>(lambda - ixx), static_cast<float>(ixy))
                                               : cv::fastAtan2(static_cast<float>(ixy), static_cast<float>(lambda - iyy));
  theta *= kDegToRad;
  // An axis has two directions; this picks the one that agrees with the region's angle.
  if (std::abs(AngleDiff(theta, regAngle)) > prec) theta += CV_PI;
  const double dx = std::cos(theta), dy = std::sin(theta);
  double lmin = 0, lmax = 0, wmin = 0, wmax = 0;
  for (const Point& p : reg_) {
    const double rx = p.x - x, ry = p.y - y;
    const double l = rx * dx + ry * dy, wd = -rx * dy + ry * dx;
    lmax = std::max(lmax, l);
    lmin = std::min(lmin, l);
    wmax = std::max(wmax, wd);
    wmin = std::min(wmin, wd);
  }
  // The width is at least 1, so a line one pixel thick still has an area to divide by in the
  // density.
  rec = Rect{x + lmin * dx, y + lmin * dy, x + lmax * dx, y + lmax * dy, std::max(1.0, wmax - wmin), x, y, theta, dx, dy};
}

// Cuts the radius around the seed by a quarter per round until the rectangle is dense enough, or
// gives up below two pixels. Dropped pixels are freed for later seeds. The seed is at distance 0
// and so is never dropped.
bool MaskedLineDetector::ReduceRadius(double regAngle, double prec, Rect& rec, double density) {
  const double xc = reg_[0].x, yc = reg_[0].y;
  double rad = std::max(Dist(xc, yc, rec.x1, rec.y1), Dist(xc, yc, rec.x2, rec.y2));
  while (density < densityTh_) {
    rad *= 0.75;
    for (size_t i = 0; i < reg_.size(); ++i) {
      if (Dist(xc, yc, reg_[i].x, reg_[i].y) > rad) {
        used_.at<uint8_t>(reg_[i].y, reg_[i].x) = 0;
        reg_[i] = reg_.back();
        reg_.pop_back();
        // The last element has just moved into this slot and must be tested too. At index 0 the
        // unsigned wrap is undone by the loop's increment.
        --i;
      }
    }
    if (reg_.size() < 2) return false;
    ToRect(regAngle, prec, rec);
    density = static_cast<double>(reg_.size()) / (Dist(rec.x1, rec.y1, rec.x2, rec.y2) * rec.width);
  }
  return true;
}

// Density is pixels over rectangle area: 35 pixels in 20 x 4 give 0.44, below the default 0.7. The
// region is then freed and grown again from the same seed with a tolerance taken from the angles
// near it.
bool MaskedLineDetector::Refine(double& regAngle, double prec, Rect& rec) {
  double density = static_cast<double>(reg_.size()) / (Dist(rec.x1, rec.y1, rec.x2, rec.y2) * rec.width);
  if (density >= densityTh_) return true;
  const Point seed = reg_[0];
  const double angC = angles_.at<double>(seed.y, seed.x);
  double sum = 0, sSum = 0;
  int n = 0;
  for (const Point& p : reg_) {
    used_.at<uint8_t>(p.y, p.x) = 0;
    if (Dist(seed.x, seed.y, p.x, p.y) < rec.width) {
      const double d = AngleDiff(angles_.at<double>(p.y, p.x), angC);
      sum += d;
      sSum += d * d;
      ++n;
    }
  }
  const double mean = sum / n;
  // Twice the standard deviation of the angle differences. The seed itself is always counted, as
  // the width is at least 1, so n is not zero.
  const double tau = 2.0 * std::sqrt((sSum - 2.0 * mean * sum) / n + mean * mean);
  Grow(seed, regAngle, tau);
  if (reg_.size() < 2) return false;
  ToRect(regAngle, prec, rec);
  density = static_cast<double>(reg_.size()) / (Dist(rec.x1, rec.y1, rec.x2, rec.y2) * rec.width);
  if (density < densityTh_) return ReduceRadius(regAngle, prec, rec, density);
  return true;
}

void MaskedLineDetector::detect(const cv::Mat& grey, std::vector<cv::Vec4f>& lines, int minRegion, const cv::Mat& mask) {
  lines.clear();
  CV_Assert(grey.type() == CV_8UC1 && (mask.empty() || (mask.type() == CV_8UC1 && mask.size() == grey.size())));
  if (grey.cols < 2 || grey.rows < 2) return;
  const double prec = CV_PI * angTh_ / 180.0, p = angTh_ / 180.0;
  const double logNT = 5.0 * (std::log10(static_cast<double>(grey.cols)) + std::log10(static_cast<double>(grey.rows))) / 2.0 +
                       std::log10(11.0);
  // The smallest region that could be meaningful at this image size. For 640 x 480 and 22.5
  // degrees, logNT is about 14.76 and log10(0.125) about -0.903, which gives 16.
  const size_t minReg = static_cast<size_t>(std::max(minRegion, static_cast<int>(-logNT / std::log10(p))));
  Gradient(grey, mask);
  used_ = cv::Mat::zeros(grey.size(), CV_8U);
  for (const Point& s : order_) {
    if (used_.at<uint8_t>(s.y, s.x) || angles_.at<double>(s.y, s.x) == kNotDef) continue;
    double regAngle = 0;
    Grow(s, regAngle, prec);
    // The pixels of a rejected small region stay marked as used, so they do not seed again.
    if (reg_.size() < minReg) continue;
    Rect rec{};
    ToRect(regAngle, prec, rec);
    if (!Refine(regAngle, prec, rec)) continue;
    // Each gradient belongs to the centre of a 2 x 2 block, half a pixel right of and below its
    // index.
    lines.emplace_back(static_cast<float>(rec.x1 + 0.5), static_cast<float>(rec.y1 + 0.5), static_cast<float>(rec.x2 + 0.5),
                       static_cast<float>(rec.y2 + 0.5));
  }
}

// Rounds after the half-pixel shift, so a fitted end at 10.2 becomes 10.7 and then 11.
void MaskedLineDetector::detect(const cv::Mat& grey, std::vector<cv::Vec4i>& lines, int minRegion, const cv::Mat& mask) {
  std::vector<cv::Vec4f> f;
  detect(grey, f, minRegion, mask);
  lines.clear();
  for (const cv::Vec4f& s : f) lines.emplace_back(cvRound(s[0]), cvRound(s[1]), cvRound(s[2]), cvRound(s[3]));
}
