// BGRA samples to packed BGR against the image library's conversion: widths around the vector step,
// padded rows, the bytes after the picture left alone; and the samples it refuses.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <vector>

#include "BgraRepack.h"
#include "avcapture/capture_session.h"

namespace {

constexpr uint8_t kGuard = 0xA5;

avc::SampleBuffer Sample(const std::vector<uint8_t>& bytes, int width, int height, size_t stride) {
  avc::SampleBuffer s;
  s.width = width;
  s.height = height;
  s.bytesPerRow = stride;
  s.baseAddress = bytes.data();
  return s;
}

}  // namespace

TEST(BgraRepack, MatchesTheLibraryForWidthsAndStrides) {
  cv::RNG rng(3);
  for (int width : {1, 2, 15, 16, 17, 21, 22, 23, 31, 32, 33, 37, 48, 64, 1280, 1283}) {
    for (int height : {1, 3}) {
      for (int padding : {0, 5, 64}) {
        const size_t stride = size_t(width) * 4 + size_t(padding);
        std::vector<uint8_t> bytes(stride * size_t(height));
        rng.fill(cv::Mat(1, int(bytes.size()), CV_8UC1, bytes.data()), cv::RNG::UNIFORM, 0, 256);
        const size_t size = size_t(width) * size_t(height) * 3;
        std::vector<uint8_t> out(size + 64, kGuard);
        ASSERT_TRUE(RepackBgraToBgr(Sample(bytes, width, height, stride), out.data(), size));

        cv::Mat library;
        cv::cvtColor(cv::Mat(height, width, CV_8UC4, bytes.data(), stride), library, cv::COLOR_BGRA2BGR);
        const cv::Mat mine(height, width, CV_8UC3, out.data());
        const std::string label = std::to_string(width) + "x" + std::to_string(height) + " +" + std::to_string(padding);
        EXPECT_EQ(cv::norm(mine, library, cv::NORM_INF), 0) << label;
        EXPECT_EQ(std::count(out.begin() + std::ptrdiff_t(size), out.end(), kGuard), 64) << label;
      }
    }
  }
}

TEST(BgraRepack, RefusedSamplesWriteNothing) {
  const std::vector<uint8_t> bytes(64 * 4 * 4, 7);
  struct Case {
    const char* what;
    avc::SampleBuffer sample;
    size_t capacity;
  };
  avc::SampleBuffer none = Sample(bytes, 8, 4, 32);
  none.baseAddress = nullptr;
  const Case cases[] = {
      {"no pixels", none, 96},
      {"zero width", Sample(bytes, 0, 4, 32), 96},
      {"too wide", Sample(bytes, 9000, 1, 36000), 96},
      {"rows shorter than the width", Sample(bytes, 8, 4, 31), 96},
      {"capacity one byte short", Sample(bytes, 8, 4, 32), 95},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(128, kGuard);
    EXPECT_FALSE(RepackBgraToBgr(c.sample, out.data(), c.capacity)) << c.what;
    EXPECT_EQ(std::count(out.begin(), out.end(), kGuard), 128) << c.what;
  }
}
