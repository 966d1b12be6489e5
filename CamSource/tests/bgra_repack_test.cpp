// BGRA samples to packed BGR against the image library's conversion: widths around the vector step,
// padded rows, the bytes after the picture left alone; samples converted by bands against the whole
// conversion; and the samples it refuses.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <tbb/global_control.h>

#include <optional>
#include <vector>

#include "BgraRepack.h"
#include "avcapture/capture_session.h"
#include "avcapture/frame_convert.h"
#include "avcapture/pixel_format.h"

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

// A camera's YUYV frame converted by bands as the repack takes its rows, as BGR rows the sample
// offers or as BGRA bands (a sample that offers only those): the bytes of the whole frame converted
// first, for widths around both vector steps, row counts around the band size, padded camera rows,
// on one thread and on the pool.
TEST(BgraRepack, BandsOfAConvertedFrameGiveTheWholeConversion) {
  cv::RNG rng(9);
  for (bool bgrRows : {true, false})
  for (int threads : {1, 0}) {
    std::optional<tbb::global_control> limit;
    if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    for (int width : {2, 14, 16, 18, 22, 30, 32, 34, 1280, 1282}) {
      for (int height : {1, 3, 4, 5, 9, 720}) {
        for (int padding : {0, 6}) {
          avc::RawFrame raw;
          raw.fourcc = avc::kFourccYuyv;
          raw.width = width;
          raw.height = height;
          raw.bytesPerLine = width * 2 + padding;
          std::vector<uint8_t> bytes(size_t(raw.bytesPerLine) * height);
          rng.fill(cv::Mat(1, int(bytes.size()), CV_8UC1, bytes.data()), cv::RNG::UNIFORM, 0, 256);
          raw.data = bytes.data();
          raw.size = bytes.size();
          cv::Mat whole;
          ASSERT_TRUE(avc::ConvertToBgra(raw, whole));
          const size_t size = size_t(width) * size_t(height) * 3;
          std::vector<uint8_t> want(size), got(size + 64, kGuard);
          const std::vector<uint8_t> bgra(whole.datastart, whole.dataend);
          ASSERT_TRUE(RepackBgraToBgr(Sample(bgra, width, height, whole.step[0]), want.data(), size));
          avc::SampleBuffer banded;
          ASSERT_TRUE(avc::BandedSample(raw, banded));
          EXPECT_EQ(banded.baseAddress, nullptr);
          EXPECT_NE(banded.convertRowsBgr, nullptr);
          if (!bgrRows) banded.convertRowsBgr = nullptr;
          ASSERT_TRUE(RepackBgraToBgr(banded, got.data(), size));
          const std::string label = std::to_string(width) + "x" + std::to_string(height) + " +" +
                                    std::to_string(padding) + " threads " + std::to_string(threads) +
                                    (bgrRows ? " BGR rows" : " BGRA bands");
          EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << label;
          EXPECT_EQ(std::count(got.begin() + std::ptrdiff_t(size), got.end(), kGuard), 64) << label;
        }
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

// Mirrored repacking gives the image library's flip of the plain repack, byte for byte, for whole
// samples with padded rows and for samples converted by bands (as BGR rows or BGRA bands), widths
// around the vector steps.
TEST(BgraRepack, MirroredIsTheFlipOfThePlainRepack) {
  cv::RNG rng(5);
  enum Form { kWhole, kBgrRows, kBgraBands };
  for (Form form : {kWhole, kBgrRows, kBgraBands}) {
    const bool banded = form != kWhole;
    for (int width : {2, 6, 8, 10, 16, 18, 22, 24, 26, 34, 640, 1282}) {
      for (int height : {1, 5, 9}) {
        const char* const names[] = {"whole ", "BGR rows ", "BGRA bands "};
        const std::string label = names[form] + std::to_string(width) + "x" + std::to_string(height);
        avc::RawFrame raw;
        std::vector<uint8_t> bytes;
        avc::SampleBuffer sample;
        if (banded) {
          raw.fourcc = avc::kFourccYuyv;
          raw.width = width;
          raw.height = height;
          raw.bytesPerLine = width * 2 + 4;
          bytes.resize(size_t(raw.bytesPerLine) * height);
          rng.fill(cv::Mat(1, int(bytes.size()), CV_8UC1, bytes.data()), cv::RNG::UNIFORM, 0, 256);
          raw.data = bytes.data();
          raw.size = bytes.size();
          ASSERT_TRUE(avc::BandedSample(raw, sample));
          if (form == kBgraBands) sample.convertRowsBgr = nullptr;
        } else {
          const size_t stride = size_t(width) * 4 + 12;
          bytes.resize(stride * size_t(height));
          rng.fill(cv::Mat(1, int(bytes.size()), CV_8UC1, bytes.data()), cv::RNG::UNIFORM, 0, 256);
          sample = Sample(bytes, width, height, stride);
        }
        const size_t size = size_t(width) * size_t(height) * 3;
        std::vector<uint8_t> plain(size), mirrored(size + 64, kGuard);
        ASSERT_TRUE(RepackBgraToBgr(sample, plain.data(), size));
        ASSERT_TRUE(RepackBgraToBgr(sample, mirrored.data(), size, true));
        cv::Mat flipped;
        cv::flip(cv::Mat(height, width, CV_8UC3, plain.data()), flipped, 1);
        EXPECT_EQ(cv::norm(cv::Mat(height, width, CV_8UC3, mirrored.data()), flipped, cv::NORM_INF), 0) << label;
        EXPECT_EQ(std::count(mirrored.begin() + std::ptrdiff_t(size), mirrored.end(), kGuard), 64) << label;
      }
    }
  }
}
