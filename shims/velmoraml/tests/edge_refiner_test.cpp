// Quality mode's edge step against the same guided filter written with OpenCV's own calls:
// the box means bit for bit, the refined matte equal at full size and at half size (1280 wide),
// within one step at other scales.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "engine/box_mean.h"
#include "engine/edge_refiner.h"
#include "test_support.h"

namespace vmo::ml {
namespace {

// The filter as OpenCV's calls compute it.
cv::Mat ReferenceRefine(const cv::Mat& bgr, const cv::Mat& alpha) {
  const cv::Size full = bgr.size();
  const double scale = std::min(1.0, static_cast<double>(EdgeRefiner::kWorkWidth) / full.width);
  const cv::Size work(std::max(1, cvRound(full.width * scale)), std::max(1, cvRound(full.height * scale)));
  cv::Mat gray, guide, small, smallAlpha, p;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  gray.convertTo(guide, CV_32F, 1.0 / 255);
  if (work == full) {
    small = guide;
    alpha.convertTo(p, CV_32F, 1.0 / 255);
  } else {
    cv::resize(guide, small, work, 0, 0, cv::INTER_AREA);
    cv::resize(alpha, smallAlpha, work, 0, 0, cv::INTER_AREA);
    smallAlpha.convertTo(p, CV_32F, 1.0 / 255);
  }
  const cv::Size box(11, 11);
  cv::Mat meanI, meanP, corrIp, varI, a, b;
  cv::boxFilter(small, meanI, CV_32F, box);
  cv::boxFilter(p, meanP, CV_32F, box);
  cv::boxFilter(small.mul(p), corrIp, CV_32F, box);
  cv::boxFilter(small.mul(small), varI, CV_32F, box);
  a = (corrIp - meanI.mul(meanP)) / (varI - meanI.mul(meanI) + 1e-3);
  b = meanP - a.mul(meanI);
  cv::boxFilter(a, a, CV_32F, box);
  cv::boxFilter(b, b, CV_32F, box);
  if (work != full) {
    cv::resize(a, a, full, 0, 0, cv::INTER_LINEAR);
    cv::resize(b, b, full, 0, 0, cv::INTER_LINEAR);
  }
  cv::Mat q = a.mul(guide) + b, out;
  q.convertTo(out, CV_8U, 255.0);
  return out;
}

TEST(BoxMean, EqualsBoxFilterBitForBitAlsoInPlace) {
  const cv::Size sizes[] = {{1, 1}, {3, 2}, {2, 9}, {11, 11}, {37, 23}, {640, 360}};
  cv::RNG rng(11);
  BoxMean box;
  for (const cv::Size& size : sizes) {
    for (int radius : {1, 5}) {
      cv::Mat src(size, CV_32F);
      rng.fill(src, cv::RNG::UNIFORM, -1.0, 2.0);
      cv::Mat want;
      cv::boxFilter(src, want, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1));
      cv::Mat out(size, CV_32F, cv::Scalar(9));
      box.Run(src, out, radius);
      EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0.0) << size << " radius " << radius;
      box.Run(src, src, radius);
      EXPECT_EQ(cv::norm(src, want, cv::NORM_INF), 0.0) << size << " radius " << radius << " in place";
    }
  }
}

TEST(EdgeRefiner, MatchesTheOpenCvFilterAcrossSizesAndFrames) {
  const cv::Mat astronaut = test::Astronaut();
  ASSERT_FALSE(astronaut.empty());
  // Other scales than a half take area cells of our own tables: within one step there.
  const struct {
    cv::Size size;
    double tolerance;
  } cases[] = {{{256, 256}, 0}, {{640, 480}, 0}, {{1280, 720}, 0}, {{960, 540}, 1}, {{1280, 720}, 0}};
  EdgeRefiner refiner;
  for (const auto& c : cases) {
    cv::Mat picture;
    cv::resize(astronaut, picture, c.size, 0, 0, cv::INTER_LINEAR);
    // A soft matte that does not follow the picture's edges.
    cv::Mat matte(c.size, CV_8UC1, cv::Scalar(0));
    cv::ellipse(matte, {c.size.width / 2, c.size.height / 2}, {c.size.width / 4, c.size.height / 3}, 0, 0, 360, cv::Scalar(255), -1);
    cv::GaussianBlur(matte, matte, {0, 0}, c.size.width / 80.0);
    const cv::Mat want = ReferenceRefine(picture, matte);
    for (int frame = 0; frame < 2; ++frame) {
      cv::Mat alpha = matte.clone();
      const uint8_t* before = alpha.data;
      refiner.Refine(picture, alpha);
      EXPECT_EQ(alpha.data, before);
      EXPECT_LE(cv::norm(alpha, want, cv::NORM_INF), c.tolerance) << c.size << " frame " << frame;
      EXPECT_LE(cv::countNonZero(alpha != want), c.size.area() / 100) << c.size << " frame " << frame;
    }
  }
}

}  // namespace
}  // namespace vmo::ml
