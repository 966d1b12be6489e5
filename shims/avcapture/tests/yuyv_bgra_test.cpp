// The vectorised YUYV to BGRA against the image library's conversion: every Y, U, V combination,
// widths that leave a tail, and rows with padding; each row form this processor runs on its own;
// the BGR row forms, plain and mirrored, against the library's BGRA without alpha.
#include <gtest/gtest.h>

#include <cstring>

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

namespace {

// What a BGR row must hold: the library's BGRA row without alpha, pixels reversed when mirrored.
std::vector<uint8_t> BgrOf(const uint8_t* bgra, int width, bool mirror) {
  std::vector<uint8_t> bgr(size_t(width) * 3);
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bgra + 4 * size_t(mirror ? width - 1 - x : x);
    std::copy(p, p + 3, bgr.begin() + 3 * std::ptrdiff_t(x));
  }
  return bgr;
}

}  // namespace

// Every Y, U, V combination through each BGR row form, plain and mirrored.
TEST(YuyvBgra, EveryLevelAsBgrRows) {
  const cv::Mat yuyv = EveryLevel();
  cv::Mat library;
  cv::cvtColor(yuyv, library, cv::COLOR_YUV2BGRA_YUYV);
  const std::vector<avc::YuyvBgrRowForm> forms = avc::YuyvBgrRowForms();
  std::vector<int> wrongRows(2 * forms.size());
  cv::Mat want[2], got(1, yuyv.cols, CV_8UC3);
  for (int y = 0; y < yuyv.rows; ++y) {
    cv::cvtColor(library.row(y), want[0], cv::COLOR_BGRA2BGR);
    cv::flip(want[0], want[1], 1);
    for (size_t f = 0; f < forms.size(); ++f)
      for (int mirror : {0, 1}) {
        (mirror ? forms[f].mirrored : forms[f].row)(yuyv.ptr<uint8_t>(y), got.data, yuyv.cols);
        wrongRows[2 * f + mirror] += std::memcmp(got.data, want[mirror].data, size_t(yuyv.cols) * 3) != 0;
      }
  }
  for (size_t f = 0; f < forms.size(); ++f) {
    EXPECT_EQ(wrongRows[2 * f], 0) << forms[f].name;
    EXPECT_EQ(wrongRows[2 * f + 1], 0) << forms[f].name << " mirrored";
  }
}

// Each BGR form, plain and mirrored, for widths around the vector step (the tails, which a mirrored
// row takes from its start), with the bytes on both sides of each row left as they were.
TEST(YuyvBgra, BgrRowFormsLeaveTheSurroundingsAlone) {
  cv::RNG rng(13);
  constexpr size_t kGuardBytes = 48;
  for (const avc::YuyvBgrRowForm& form : avc::YuyvBgrRowForms()) {
    for (bool mirror : {false, true}) {
      for (int width : {2, 4, 6, 14, 16, 18, 30, 32, 34, 46, 48, 62, 1280, 1282, 1294}) {
        const std::string label = std::string(form.name) + (mirror ? " mirrored " : " ") + std::to_string(width);
        cv::Mat in(1, width, CV_8UC2);
        rng.fill(in, cv::RNG::UNIFORM, 0, 256);
        cv::Mat bgra;
        cv::cvtColor(in, bgra, cv::COLOR_YUV2BGRA_YUYV);
        std::vector<uint8_t> out(size_t(width) * 3 + 2 * kGuardBytes, 0xA5);
        (mirror ? form.mirrored : form.row)(in.ptr<uint8_t>(), out.data() + kGuardBytes, width);
        std::vector<uint8_t> want(out.size(), 0xA5);
        const std::vector<uint8_t> row = BgrOf(bgra.ptr<uint8_t>(), width, mirror);
        std::copy(row.begin(), row.end(), want.begin() + std::ptrdiff_t(kGuardBytes));
        EXPECT_EQ(out, want) << label;
      }
    }
  }
}
