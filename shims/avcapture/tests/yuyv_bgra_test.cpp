// The vectorised YUYV to BGRA against the image library's conversion: every Y, U, V combination,
// widths that leave a tail, and rows with padding.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "avcapture/frame_convert.h"
#include "avcapture/pixel_format.h"
#include "avcapture/yuyv_bgra.h"

TEST(YuyvBgra, EveryLevelMatchesTheLibrary) {
  // 4096 x 4096 pixels: each (U, V) pair once per row pair, the two lumas of a pair 2k and 2k + 1.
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
  cv::Mat mine, library;
  avc::YuyvToBgra(yuyv, mine);
  cv::cvtColor(yuyv, library, cv::COLOR_YUV2BGRA_YUYV);
  ASSERT_EQ(mine.type(), CV_8UC4);
  EXPECT_EQ(cv::norm(mine, library, cv::NORM_INF), 0);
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
