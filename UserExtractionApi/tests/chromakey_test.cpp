// Key-colour encoder and decoder: keyed and unkeyed round trips, vector and scalar agreement, refusals, fitting.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "Chromakey.h"
#include "ZDecoder.h"
#include "ZEncodeFrame.h"
#include "frames/VmoFrame.h"
#include "utils/buffer_helper.h"

using vmo::Chromakey;
using vmo::ZDecoder;

namespace {

// A planar picture without row padding: 64 x 48 has 3072 luma bytes and 768 in each chroma plane.
// The non-zero default fill makes bytes an encoder left alone differ from keyed ones, which are 0.
struct I420 {
  int w, h;
  std::vector<uint8_t> y, u, v;
  I420(int width, int height, uint8_t fill = 0x5A)
      : w(width), h(height), y(size_t(width) * height, fill), u(size_t(width / 2) * (height / 2), fill),
        v(size_t(width / 2) * (height / 2), fill) {}
  // Compares the planes but not w and h, so 64 x 32 and 32 x 64 with one fill would be equal.
  bool operator==(const I420& o) const { return y == o.y && u == o.u && v == o.v; }
  bool Encode(const Chromakey& k, const cv::Mat& bgr, const cv::Mat& alpha, Chromakey::Path path,
              int marker = 16) {
    return k.run(bgr, y.data(), u.data(), v.data(), alpha, marker, w, h, path);
  }
  // The frame stays the decoder's: it is lent until its borrowed flag is cleared, so the decoder
  // has to outlive the pointer.
  vmo::Frame* Decode(ZDecoder& d, int marker = 16) { return d.Decode(y.data(), u.data(), v.data(), marker, w, h); }
};

// The upper bound of the fill is exclusive, so bytes run from 0 to 255; a fixed seed repeats the
// same picture on every run.
cv::Mat RandomImage(cv::Size s, int type, int seed) {
  cv::Mat m(s, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// The expected planes come from the library's own conversion, without key or marker, so the tests
// check the keying and not the colour formula.
I420 Plain(const cv::Mat& bgr) {
  I420 out(bgr.cols, bgr.rows);
  unsigned char* planes[3] = {out.y.data(), out.u.data(), out.v.data()};
  vmo::BGRToYUV420(bgr.data, planes, bgr.cols, bgr.rows, int(bgr.step));
  return out;
}

const Chromakey::Path kPaths[] = {Chromakey::Path::Vector, Chromakey::Path::Scalar};

}  // namespace

TEST(Chromakey, AllBackgroundEncodesToZerosAndDecodesTransparent) {
  const cv::Mat bgr = RandomImage({64, 48}, CV_8UC3, 1), alpha = cv::Mat::zeros(48, 64, CV_8UC1);
  for (auto path : kPaths) {
    I420 pic(64, 48);
    ASSERT_TRUE(pic.Encode(Chromakey(), bgr, alpha, path));
    EXPECT_EQ(pic, I420(64, 48, 0));
    ZDecoder dec;
    vmo::Frame* f = pic.Decode(dec);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cv::countNonZero(f->alphaOut.Mat()), 0);
  }
}

TEST(Chromakey, AllForegroundIsThePlainPictureExceptTheMarker) {
  const cv::Mat bgr = RandomImage({64, 48}, CV_8UC3, 2), alpha(48, 64, CV_8UC1, cv::Scalar(255));
  I420 expected = Plain(bgr);
  // The marker clears 16 x 16 luma and 8 x 8 chroma samples. The last step, r = c = 15, clears
  // y[975] and u[231]; each chroma sample is cleared four times, which does no harm.
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      expected.y[r * 64 + c] = 0;
      expected.u[(r / 2) * 32 + c / 2] = 0;
      expected.v[(r / 2) * 32 + c / 2] = 0;
    }
  for (auto path : kPaths) {
    I420 pic(64, 48);
    ASSERT_TRUE(pic.Encode(Chromakey(), bgr, alpha, path));
    EXPECT_TRUE(pic == expected);

    ZDecoder dec;
    vmo::Frame* f = pic.Decode(dec);
    ASSERT_NE(f, nullptr);
    // User pixels under the marker are lost: they were encoded as key, so they come back
    // transparent although their alpha was 255.
    cv::Mat want(48, 64, CV_8UC1, cv::Scalar(255));
    want(cv::Rect(0, 0, 16, 16)).setTo(0);
    EXPECT_EQ(cv::norm(f->alphaOut.Mat(), want, cv::NORM_INF), 0);
    // The colour is the plain conversion of the planes.
    cv::Mat colour(48, 64, CV_8UC3);
    const unsigned char* planes[3] = {pic.y.data(), pic.u.data(), pic.v.data()};
    vmo::YUV420ToBGR(planes, colour.data, 64, 48, 64 * 3);
    EXPECT_EQ(cv::norm(f->colorOut.Mat(), colour, cv::NORM_INF), 0);
  }
}

TEST(Chromakey, UnkeyedPictureDecodesOpaque) {
  const cv::Mat bgr = RandomImage({48, 32}, CV_8UC3, 3);
  // No marker is written here, yet the decoder is told to expect one of 16. Finding no key there,
  // it must leave the whole picture opaque, 48 * 32 pixels.
  I420 pic = Plain(bgr);
  ZDecoder dec;
  vmo::Frame* f = pic.Decode(dec);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(cv::countNonZero(f->alphaOut.Mat()), 48 * 32);
  // Black is as dark as BT.601 gets (luma 16): still not key.
  I420 black = Plain(cv::Mat::zeros(32, 48, CV_8UC3));
  f = black.Decode(dec);
  EXPECT_EQ(cv::countNonZero(f->alphaOut.Mat()), 48 * 32);
}

TEST(Chromakey, KeyedRoundTripRecoversTheUser) {
  const cv::Mat bgr = RandomImage({96, 64}, CV_8UC3, 4);
  cv::Mat alpha = cv::Mat::zeros(64, 96, CV_8UC1);
  // The circle covers rows 16 to 56, just below the marker's rows 0 to 15, and the lone pixel lies
  // to the right of it. So the marker hides no user pixel and the result can be compared with the
  // whole alpha.
  cv::circle(alpha, {50, 36}, 20, cv::Scalar(255), cv::FILLED);
  // A lone user pixel at the top-left of its 2 x 2 block: the block's chroma is the user's, so
  // its three keyed pixels are found by the edge pass.
  alpha.at<uint8_t>(10, 80) = 255;
  I420 pic(96, 64);
  ASSERT_TRUE(pic.Encode(Chromakey(), bgr, alpha, Chromakey::Path::Auto));
  ZDecoder dec;
  vmo::Frame* f = pic.Decode(dec);
  ASSERT_NE(f, nullptr);
  cv::Mat got = f->alphaOut.Mat(), want = alpha.clone();
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
}

TEST(Chromakey, VectorAndScalarPathsGiveTheSameBytes) {
  // Widths off the 16-pixel step, a centred crop (row step wider than the row) and every alpha value.
  for (cv::Size s : {cv::Size(64, 48), cv::Size(38, 22), cv::Size(50, 2), cv::Size(2, 2), cv::Size(130, 34)}) {
    // A width of 38 is two steps of 16 and a rest of 6, while a width of 2 is nothing but rest.
    // The crop of that 38 has rows of 114 bytes that lie 174 bytes apart.
    for (int seed = 0; seed < 4; ++seed) {
      const cv::Mat big = RandomImage({s.width + 20, s.height + 10}, CV_8UC3, seed);
      const cv::Mat bigAlpha = RandomImage({s.width + 20, s.height + 10}, CV_8UC1, seed + 100);
      const cv::Rect roi(10, 5, s.width, s.height);
      for (bool crop : {false, true}) {
        const cv::Mat bgr = crop ? big(roi) : big(roi).clone(), alpha = crop ? bigAlpha(roi) : bigAlpha(roi).clone();
        // A marker larger than the picture is refused, so it shrinks with the small sizes: 2 for
        // 50 x 2, still 16 for 38 x 22.
        const int marker = std::min({16, s.width, s.height});
        I420 vec(s.width, s.height), sca(s.width, s.height);
        ASSERT_TRUE(vec.Encode(Chromakey(), bgr, alpha, Chromakey::Path::Vector, marker));
        ASSERT_TRUE(sca.Encode(Chromakey(), bgr, alpha, Chromakey::Path::Scalar, marker));
        EXPECT_TRUE(vec == sca) << s << " seed " << seed << " crop " << crop;
      }
    }
  }
}

TEST(Chromakey, OneThresholdForEveryAlpha) {
  // 127 and below are background on both paths, 128 and above the user.
  const cv::Mat bgr(4, 4, CV_8UC3, cv::Scalar(40, 160, 220));
  for (int a : {1, 100, 127, 128, 200}) {
    for (auto path : kPaths) {
      I420 pic(4, 4);
      // Marker 0, as a larger one would be refused at 4 x 4 or clear samples under test. y[5] is
      // row 1, column 1, and u[3] is the chroma of the bottom right block; this colour gives both
      // a non-zero value when kept.
      ASSERT_TRUE(pic.Encode(Chromakey(), bgr, cv::Mat(4, 4, CV_8UC1, cv::Scalar(a)), path, 0));
      EXPECT_EQ(pic.y[5] != 0, a >= 128) << "alpha " << a;
      EXPECT_EQ(pic.u[3] != 0, a >= 128) << "alpha " << a;
    }
  }
}

TEST(Chromakey, RefusedArgumentsWriteNothing) {
  const Chromakey key;
  struct Case {
    const char* name;
    int w, h, marker;
    cv::Size image;
  } cases[] = {
      {"odd width", 63, 48, 16, {63, 48}},   {"odd height", 64, 47, 16, {64, 47}},
      {"zero size", 0, 0, 0, {0, 0}},        {"marker wider than the picture", 8, 32, 16, {8, 32}},
      {"negative marker", 64, 48, -1, {64, 48}}, {"image of another size", 64, 48, 16, {62, 48}},
  };
  for (const auto& c : cases) {
    // The zero size case gets a 1 x 1 image so that there is memory to pass. In the odd size and
    // marker cases the image matches the request, leaving the named fault as the reason for the
    // refusal.
    const cv::Mat bgr = RandomImage(c.image.area() ? c.image : cv::Size(1, 1), CV_8UC3, 5);
    const cv::Mat alpha(bgr.size(), CV_8UC1, cv::Scalar(255));
    // The buffers are larger than the biggest request, 64 x 48, so a count of 4096 also shows that
    // nothing was written past the picture.
    std::vector<uint8_t> y(4096, 0x77), u(1024, 0x77), v(1024, 0x77);
    EXPECT_FALSE(key.run(bgr, y.data(), u.data(), v.data(), alpha, c.marker, c.w, c.h)) << c.name;
    EXPECT_EQ(std::count(y.begin(), y.end(), 0x77), 4096) << c.name;
  }
  const cv::Mat bgr = RandomImage({16, 16}, CV_8UC3, 6), alpha(16, 16, CV_8UC1, cv::Scalar(255));
  std::vector<uint8_t> y(256), u(64);
  EXPECT_FALSE(key.run(bgr, y.data(), u.data(), nullptr, alpha, 16, 16, 16));
}

TEST(ZDecoder, RefusesOddSizesAndMarkersLargerThanThePicture) {
  ZDecoder dec;
  I420 pic(16, 16);
  EXPECT_EQ(dec.Decode(pic.y.data(), pic.u.data(), pic.v.data(), 16, 15, 16), nullptr);
  // 18 is even, so it is refused for being larger than 16 and not for being odd.
  EXPECT_EQ(dec.Decode(pic.y.data(), pic.u.data(), pic.v.data(), 18, 16, 16), nullptr);
  EXPECT_EQ(dec.Decode(nullptr, pic.u.data(), pic.v.data(), 16, 16, 16), nullptr);
  // Refused calls must not leave a frame behind in the decoder's pool.
  EXPECT_EQ(dec.FrameCount(), 0);
  // A marker of 0 is allowed: no key block, so nothing is keyed.
  vmo::Frame* f = pic.Decode(dec, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(cv::countNonZero(f->alphaOut.Mat()), 256);
}

TEST(ZDecoder, ReusesFramesGivenBackAndCountsLentOnes) {
  ZDecoder dec;
  I420 pic(32, 32, 0);
  vmo::Frame* a = pic.Decode(dec);
  vmo::Frame* b = pic.Decode(dec);
  ASSERT_TRUE(a && b);
  // The first frame is still lent, so the second call may not hand out the same memory.
  EXPECT_NE(a, b);
  EXPECT_EQ(dec.LentFrames(), 2);
  a->borrowed.store(false);  // what giving the frame back does
  EXPECT_EQ(pic.Decode(dec), a);
  EXPECT_EQ(dec.FrameCount(), 2);
  // Another size gets a frame of its own.
  I420 other(64, 32, 0);
  // This frame is free again but is 32 x 32, so a 64 x 32 picture may not take it and the pool
  // grows to three.
  b->borrowed.store(false);
  vmo::Frame* c = other.Decode(dec);
  EXPECT_NE(c, b);
  EXPECT_EQ(c->colorOut.width(), 64);
  EXPECT_EQ(dec.FrameCount(), 3);
  EXPECT_EQ(cv::countNonZero(c->alphaOut.Mat()), 0);
}

TEST(ZEncodeFrame, FitsTheEngineOutputToTheRequest) {
  const cv::Size out(640, 480);
  vmo::Frame frame({out, out, out, out, out, out});
  RandomImage(out, CV_8UC3, 7).copyTo(frame.colorOut.Mat());
  // This header shares the frame's memory, so drawing into it changes what ZEncodeFrame reads.
  cv::Mat alpha = frame.alphaOut.Mat();
  alpha.setTo(0);
  cv::circle(alpha, {320, 240}, 150, cv::Scalar(255), cv::FILLED);
  const Chromakey key;

  // Another aspect ratio: the centred rows 60..419.
  I420 crop(640, 360), want(640, 360);
  // 480 - 360 leaves 120 rows to cut, 60 above and 60 below. The expected planes use marker 16, so
  // equality also fixes the marker size ZEncodeFrame writes.
  ASSERT_EQ(vmo::ZEncodeFrame(key, frame, out, crop.y.data(), crop.u.data(), crop.v.data(), 640, 360), 0);
  ASSERT_TRUE(want.Encode(key, frame.colorOut.Mat()(cv::Rect(0, 60, 640, 360)), alpha(cv::Rect(0, 60, 640, 360)),
                          Chromakey::Path::Auto));
  EXPECT_TRUE(crop == want);

  // Same aspect ratio: bilinear resize of both.
  I420 small(320, 240), wantSmall(320, 240);
  ASSERT_EQ(vmo::ZEncodeFrame(key, frame, out, small.y.data(), small.u.data(), small.v.data(), 320, 240), 0);
  cv::Mat c, a;
  cv::resize(frame.colorOut.Mat(), c, {320, 240}, 0, 0, cv::INTER_LINEAR);
  // Resizing blends the circle's edge into values between 0 and 255, and the encoder's threshold
  // of 128 decides them afterwards. Resizing an already thresholded or keyed picture would not
  // give the same bytes.
  cv::resize(alpha, a, {320, 240}, 0, 0, cv::INTER_LINEAR);
  ASSERT_TRUE(wantSmall.Encode(key, c, a, Chromakey::Path::Auto));
  EXPECT_TRUE(small == wantSmall);

  // Larger than the output: the message, and the planes stay as they were.
  I420 big(800, 600);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vmo::ZEncodeFrame(key, frame, out, big.y.data(), big.u.data(), big.v.data(), 800, 600), -1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("UNDEFINED ERROR: "), std::string::npos) << printed;
  EXPECT_NE(printed.find(":vmo_extractor_zencode_frame() You are trying to z encode larger size than native resolution\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(big == I420(800, 600));

  // Output planes that are not the engine's output size are not read.
  I420 any(320, 240);
  // The frame's planes are 640 x 480 while the call names 1280 x 720. The request would fit into
  // either, so the mismatch is what gives -1, and the planes must keep their fill.
  EXPECT_EQ(vmo::ZEncodeFrame(key, frame, {1280, 720}, any.y.data(), any.u.data(), any.v.data(), 320, 240), -1);
  EXPECT_TRUE(any == I420(320, 240));
}
