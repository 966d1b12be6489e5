// The vectorised YUYV to BGRA against the image library's conversion: every Y, U, V combination,
// widths that leave a tail, and rows with padding; each row form this processor runs on its own.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "avcapture/frame_convert.h"
#include "avcapture/pixel_format.h"
#include "avcapture/yuyv_bgra.h"

namespace {

// 4096 x 4096 pixels: each (U, V) pair once per row pair, the two lumas of a pair 2k and 2k + 1.
cv::Mat EveryLevel() {
  cv::Mat yuyv(4096, 4096, CV_8UC2);
  for (int row = 0; row < yuyv.rows; ++row) {
    uint8_t* p = yuyv.ptr<uint8_t>(row);
    for (int pair = 0; pair < yuyv.cols / 2; ++pair, p += 4) {
      const int index = row * (yuyv.cols / 2) + pair;  // 0 .. 2^23 - 1
      p[0] = uint8_t(2 * (index >> 16));
      p[1] = uint8_t(index >> 8);
      p[2] = uint8_t(2 * (index >> 16) + 1);
      p[3] = uint8_t(index);
    }
  }
  return yuyv;
}

}  // namespace

TEST(YuyvBgra, EveryLevelMatchesTheLibrary) {
  const cv::Mat yuyv = EveryLevel();
  cv::Mat mine, library;
  avc::YuyvToBgra(yuyv, mine);
  cv::cvtColor(yuyv, library, cv::COLOR_YUV2BGRA_YUYV);
  ASSERT_EQ(mine.type(), CV_8UC4);
  EXPECT_EQ(cv::norm(mine, library, cv::NORM_INF), 0);

  for (const avc::YuyvRowForm& form : avc::YuyvRowForms()) {
    cv::Mat rows(yuyv.size(), CV_8UC4, cv::Scalar::all(0));
    for (int y = 0; y < yuyv.rows; ++y) form.row(yuyv.ptr<uint8_t>(y), rows.ptr<uint8_t>(y), yuyv.cols);
    EXPECT_EQ(cv::norm(rows, library, cv::NORM_INF), 0) << form.name;
  }
}

TEST(YuyvBgra, TailsAndPaddedRowsThroughTheFrameConversion) {
  cv::RNG rng(5);
  for (int width : {2, 6, 8, 14, 18, 1282}) {
    const int height = 5, stride = width * 2 + 6;  // padding after every row
    std::vector<uint8_t> bytes(size_t(stride) * height);
    rng.fill(cv::Mat(1, int(bytes.size()), CV_8UC1, bytes.data()), cv::RNG::UNIFORM, 0, 256);
    avc::RawFrame f;
    f.fourcc = avc::kFourccYuyv;
    f.width = width;
    f.height = height;
    f.bytesPerLine = stride;
    f.data = bytes.data();
    f.size = bytes.size();
    cv::Mat out, library;
    ASSERT_TRUE(avc::ConvertToBgra(f, out)) << width;
    cv::cvtColor(cv::Mat(height, width, CV_8UC2, bytes.data(), stride), library, cv::COLOR_YUV2BGRA_YUYV);
    EXPECT_EQ(cv::norm(out, library, cv::NORM_INF), 0) << width;
  }
}

// Each form on views inside larger pictures: widths around both vector steps, odd row counts, and
// the bytes around the view on both sides left as they were.
TEST(YuyvBgra, EachRowFormOnViewsLeavesTheSurroundingsAlone) {
  cv::RNG rng(11);
  const cv::Vec4b guard(1, 2, 3, 4);
  for (const avc::YuyvRowForm& form : avc::YuyvRowForms()) {
    for (int width : {2, 4, 6, 8, 10, 14, 16, 18, 24, 30, 32, 34, 46, 48, 62, 1280, 1282, 1294}) {
      for (int height : {1, 3, 7}) {
        cv::Mat bigIn(height + 2, width + 10, CV_8UC2);
        rng.fill(bigIn, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat in = bigIn(cv::Rect(3, 1, width, height));
        cv::Mat bigOut(height + 2, width + 10, CV_8UC4, cv::Scalar(guard));
        cv::Mat out = bigOut(cv::Rect(5, 1, width, height));
        for (int y = 0; y < height; ++y) form.row(in.ptr<uint8_t>(y), out.ptr<uint8_t>(y), width);
        cv::Mat library;
        cv::cvtColor(in, library, cv::COLOR_YUV2BGRA_YUYV);
        EXPECT_EQ(cv::norm(out, library, cv::NORM_INF), 0) << form.name << " " << width << "x" << height;
        cv::Mat expected(bigOut.size(), CV_8UC4, cv::Scalar(guard));
        library.copyTo(expected(cv::Rect(5, 1, width, height)));
        EXPECT_EQ(cv::norm(bigOut, expected, cv::NORM_INF), 0) << form.name << " " << width << "x" << height;
      }
    }
  }
}
