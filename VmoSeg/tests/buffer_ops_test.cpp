// Buffer operations on caller memory: copies, transposes, flips, colour conversions and refusals.
#include <gtest/gtest.h>

#include "seg_test_support.h"

using segtest::Buf;
using segtest::LogCapture;

namespace {

// The fixed default seed makes two calls with the same shape give the same bytes, which FlipCodes
// relies on. The upper bound is exclusive, so 255 can occur.
Buf Random(int w, int h, int ch, uint64_t seed = 1) {
  Buf b(w, h, ch);
  cv::RNG rng(seed);
  rng.fill(b.mat(), cv::RNG::UNIFORM, 0, 256);
  return b;
}

// Reshaping to one channel makes the comparison cover each byte, and countNonZero accepts
// single-channel input only.
bool Untouched(Buf& b, uint8_t fill) { return cv::countNonZero(b.mat().reshape(1) != fill) == 0; }

}  // namespace

// Runs each supported channel pair and demands byte identity with OpenCV's own conversion. Order 0
// stands for BGR and 1 for RGB; a grey side has no order, so for {4, 1, 0, 1} the destination
// order makes no difference.
TEST(SegBufferOps, ConvertColorTable) {
  struct Case {
    // Channel counts of source and destination, followed below by their colour orders.
    int sc, dc;
    uint32_t so;
    int32_t dor;
    int code;  // -2: plain copy
  } cases[] = {{3, 3, 0, 1, cv::COLOR_BGR2RGB},      {3, 3, 0, 0, -2},
               {3, 3, 1, 1, -2},                     {3, 3, 1, 0, cv::COLOR_BGR2RGB},
               {3, 4, 0, 0, cv::COLOR_BGR2BGRA},     {3, 4, 0, 1, cv::COLOR_BGR2RGBA},
               {4, 3, 0, 0, cv::COLOR_BGRA2BGR},     {4, 3, 1, 0, cv::COLOR_BGRA2RGB},
               {4, 4, 0, 1, cv::COLOR_BGRA2RGBA},    {4, 4, 1, 1, -2},
               {1, 3, 0, 1, cv::COLOR_GRAY2BGR},     {1, 4, 1, 1, cv::COLOR_GRAY2BGRA},
               {3, 1, 0, 0, cv::COLOR_BGR2GRAY},     {3, 1, 1, 0, cv::COLOR_RGB2GRAY},
               {4, 1, 0, 1, cv::COLOR_BGRA2GRAY},    {4, 1, 1, 1, cv::COLOR_RGBA2GRAY},
               {1, 1, 0, 0, -2},                     {2, 2, 1, 1, -2}};
  for (const Case& c : cases) {
    // The destination starts at 7, so a call that returns 0 without writing does not match the
    // random source.
    Buf src = Random(64, 48, c.sc), dst(64, 48, c.dc, 7);
    ASSERT_EQ(vmo_seg_convert_color(&src.rec, c.so, &dst.rec, c.dor), 0) << c.sc << "->" << c.dc;
    cv::Mat expected;
    if (c.code == -2) expected = src.mat();
    else cv::cvtColor(src.mat(), expected, c.code);
    EXPECT_EQ(cv::norm(dst.mat(), expected, cv::NORM_INF), 0) << c.sc << "->" << c.dc << " " << c.so << c.dor;
  }
}

// Pins absolute bytes instead of comparing with OpenCV, then checks that refused calls return -1
// and write nothing.
TEST(SegBufferOps, ConvertColorWorkedValuesAndRefusals) {
  Buf bgr(640, 480, 3);
  bgr.mat().setTo(cv::Scalar(10, 20, 30));
  Buf rgb(640, 480, 3), rgba(640, 480, 4);
  EXPECT_EQ(vmo_seg_convert_color(&bgr.rec, 0, &rgb.rec, 1), 0);
  // The last pixel is read, which shows that the conversion ran to the end of the buffer.
  EXPECT_EQ(rgb.mat().at<cv::Vec3b>(479, 639), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(vmo_seg_convert_color(&bgr.rec, 0, &rgba.rec, 1), 0);
  // A source without a fourth channel gets 255 there.
  EXPECT_EQ(rgba.mat().at<cv::Vec4b>(0, 0), cv::Vec4b(30, 20, 10, 255));
  EXPECT_EQ(vmo_seg_convert_color(&bgr.rec, 0, &rgba.rec, 0), 0);
  EXPECT_EQ(rgba.mat().at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 255));

  struct Refusal {
    const char* what;
    int sc, sw, dc, dw;
    uint32_t so;
    int32_t dor;
    // True when the refusal must log the colour order message; the other refusals must not log it.
    bool orderLine;
  } refusals[] = {{"grey to grey across orders", 1, 32, 1, 32, 0, 1, false},
                  {"source order 2", 3, 32, 3, 32, 2, 0, true},
                  {"destination order 5", 3, 32, 3, 32, 0, 5, true},
                  {"destination order -1", 3, 32, 3, 32, 0, -1, true},
                  {"two channels to three", 2, 32, 3, 32, 0, 0, false},
                  {"five channels", 5, 32, 5, 32, 0, 0, false},
                  {"destination narrower", 3, 32, 3, 31, 0, 1, false},
                  {"destination wider", 3, 32, 4, 33, 0, 0, false}};
  for (const Refusal& r : refusals) {
    // A fresh capture for each case keeps an earlier case's message from satisfying this one.
    LogCapture log;
    Buf src = Random(r.sw, 16, r.sc), dst(r.dw, 16, r.dc, 7);
    EXPECT_EQ(vmo_seg_convert_color(&src.rec, r.so, &dst.rec, r.dor), -1) << r.what;
    EXPECT_TRUE(Untouched(dst, 7)) << r.what;
    EXPECT_EQ(log.has(4, "Only support BGR and RGB"), r.orderLine) << r.what;
  }
  Buf dst(4, 4, 3, 7), nodata(4, 4, 3);
  // The size stays valid here, so the null data pointer alone has to cause the refusal.
  nodata.rec.data = nullptr;
  EXPECT_EQ(vmo_seg_convert_color(&nodata.rec, 0, &dst.rec, 0), -1);
  EXPECT_EQ(vmo_seg_convert_color(nullptr, 0, &dst.rec, 0), -1);
  EXPECT_EQ(vmo_seg_convert_color(&dst.rec, 0, nullptr, 0), -1);
  EXPECT_TRUE(Untouched(dst, 7));
}

// Buf takes width before height, so a 640x480 source needs a destination 480 wide and 640 high. A
// destination of the source's own size is refused with a log line naming the function.
TEST(SegBufferOps, TransposeNeedsTheExchangedSize) {
  Buf src = Random(640, 480, 3), dst(480, 640, 3), same(640, 480, 3, 7);
  vmo_seg_transpose(&src.rec, &dst.rec);
  cv::Mat expected;
  cv::transpose(src.mat(), expected);
  EXPECT_EQ(cv::norm(dst.mat(), expected, cv::NORM_INF), 0);
  LogCapture log;
  vmo_seg_transpose(&src.rec, &same.rec);
  EXPECT_TRUE(Untouched(same, 7));
  EXPECT_TRUE(log.mentions("vmo_seg_transpose"));
  // In place: a square buffer, and a non-square one into its own memory seen the other way round.
  Buf sq = Random(5, 5, 1);
  // Taken before the call, which overwrites its own source.
  cv::Mat sqT = sq.mat().t();
  vmo_seg_transpose(&sq.rec, &sq.rec);
  EXPECT_EQ(cv::norm(sq.mat(), sqT, cv::NORM_INF), 0);
  Buf rect = Random(6, 4, 2);
  cv::Mat rectT = rect.mat().t();
  // Same 48 bytes as rect, described as 4 wide and 6 high. The result is read back below through a
  // matrix of 6 rows and 4 columns, as cv::Mat takes rows first.
  VmoSegBuf turned{4, 6, 2, rect.bytes.data()};
  vmo_seg_transpose(&rect.rec, &turned);
  EXPECT_EQ(cv::norm(cv::Mat(6, 4, CV_8UC2, rect.bytes.data()), rectT, cv::NORM_INF), 0);
}

// Code 0 flips top to bottom, a positive code left to right and a negative one both ways. Only the
// sign counts, so 5 must act like 1 and -3 like -1.
TEST(SegBufferOps, FlipCodes) {
  uint8_t row[] = {1, 2, 3};
  VmoSegBuf src{3, 1, 1, row};
  uint8_t out[3] = {};
  VmoSegBuf dst{3, 1, 1, out};
  vmo_seg_flip(&src, 1, &dst);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{3, 2, 1}));

  Buf img = Random(7, 5, 3);
  for (int code : {0, 1, 5, -1, -3}) {
    Buf d(7, 5, 3);
    vmo_seg_flip(&img.rec, code, &d.rec);
    cv::Mat expected;
    cv::flip(img.mat(), expected, code);
    EXPECT_EQ(cv::norm(d.mat(), expected, cv::NORM_INF), 0) << code;
    // The same into the source's own memory.
    Buf inPlace = Random(7, 5, 3);
    // This buffer has the same seed and shape as img, so the expected picture computed for the
    // separate destination holds here too.
    vmo_seg_flip(&inPlace.rec, code, &inPlace.rec);
    EXPECT_EQ(cv::norm(inPlace.mat(), expected, cv::NORM_INF), 0) << "in place " << code;
  }
  // 5x7 holds the same 105 bytes as 7x5, so a check of the byte count alone would let it through.
  Buf wrong(5, 7, 3, 7);
  vmo_seg_flip(&img.rec, 1, &wrong.rec);
  EXPECT_TRUE(Untouched(wrong, 7));
}

TEST(SegBufferOps, CopyUsesTheSourceChannels) {
  Buf src = Random(9, 4, 2), dst(9, 4, 3, 7);  // destination's channels field is not consulted
  vmo_seg_copy(&src.rec, &dst.rec);
  // Reads the destination with the source's two channels: 9 * 4 * 2 = 72 bytes are written out of
  // 108, and byte 72 must still hold the fill.
  EXPECT_EQ(cv::norm(dst.mat(4, 9, CV_8UC2), src.mat(), cv::NORM_INF), 0);
  EXPECT_EQ(dst.bytes[9 * 4 * 2], 7);  // nothing beyond the copied bytes

  // Overlapping buffers: the result is as if the source had been read first.
  Buf both = Random(10, 3, 1);
  const cv::Mat before = both.mat().clone();
  // Rows 0 to 1 are copied onto rows 1 to 2. A plain forward copy would overwrite row 1 before
  // reading it and leave row 0 in both places.
  VmoSegBuf front{10, 2, 1, both.bytes.data()}, back{10, 2, 1, both.bytes.data() + 10};
  vmo_seg_copy(&front, &back);
  EXPECT_EQ(cv::norm(cv::Mat(2, 10, CV_8UC1, both.bytes.data() + 10), before.rowRange(0, 2), cv::NORM_INF), 0);
}

TEST(SegBufferOps, RefusedRecordsLeaveTheDestinationAlone) {
  struct Case {
    const char* what;
    VmoSegBuf src;
  };
  // Declared before the cases because their records point into its bytes.
  Buf mem(8, 8, 3, 1);
  // The last record claims 2^36 bytes, more than 32 bits can count, while only 192 exist. The
  // refusal therefore has to come before any pixel is read.
  const Case cases[] = {{"null data", {8, 8, 3, nullptr}},
                        {"zero width", {0, 8, 3, mem.bytes.data()}},
                        {"negative height", {8, -8, 3, mem.bytes.data()}},
                        {"no channels", {8, 8, 0, mem.bytes.data()}},
                        {"too many channels", {8, 8, 9, mem.bytes.data()}},
                        {"huge", {16384, 1 << 20, 4, mem.bytes.data()}}};
  for (const Case& c : cases) {
    // One destination goes through all five operations, so a write by any of them shows up in the
    // single check at the end.
    Buf dst(8, 8, 3, 7);
    vmo_seg_copy(&c.src, &dst.rec);
    vmo_seg_flip(&c.src, 0, &dst.rec);
    vmo_seg_transpose(&c.src, &dst.rec);
    vmo_seg_convert_yuv2rgb(&c.src, &dst.rec);
    vmo_seg_convert_yuv2rgba(&c.src, &dst.rec);
    EXPECT_TRUE(Untouched(dst, 7)) << c.what;
  }
  Buf dst(8, 8, 3, 7);
  vmo_seg_copy(nullptr, &dst.rec);
  vmo_seg_copy(&mem.rec, nullptr);
  Buf nodst(8, 8, 3);
  nodst.rec.data = nullptr;
  // With no destination memory there is nothing to compare; these calls only have to return
  // without a crash.
  vmo_seg_copy(&mem.rec, &nodst.rec);
  vmo_seg_flip(&mem.rec, 1, &nodst.rec);
  EXPECT_TRUE(Untouched(dst, 7));
}

// Builds an NV21 picture from a known photo, then compares the results with OpenCV's conversion
// and with the photo itself.
TEST(SegBufferOps, Nv21ToRgbAndRgba) {
  const cv::Mat portrait = segtest::Portrait(640, 480);
  ASSERT_FALSE(portrait.empty());
  cv::Mat i420;
  cv::cvtColor(portrait, i420, cv::COLOR_BGR2YUV_I420);
  // The record counts the rows of the whole buffer: 480 of luma and 240 of chroma make 720.
  Buf nv21(640, 720, 1);
  std::memcpy(nv21.bytes.data(), i420.data, 640 * 480);
  const uint8_t* u = i420.data + 640 * 480;
  const uint8_t* v = u + 640 * 480 / 4;
  // I420 keeps U and V in separate planes, while NV21 interleaves them with V first. For k = 0, V
  // lands at byte 307200 and U at 307201.
  for (int k = 0; k < 640 * 480 / 4; ++k) {
    nv21.bytes[640 * 480 + 2 * k] = v[k];
    nv21.bytes[640 * 480 + 2 * k + 1] = u[k];
  }
  Buf rgb(640, 480, 3), rgba(640, 480, 4);
  vmo_seg_convert_yuv2rgb(&nv21.rec, &rgb.rec);
  vmo_seg_convert_yuv2rgba(&nv21.rec, &rgba.rec);
  cv::Mat expectedRgb, back;
  cv::cvtColor(nv21.mat(), expectedRgb, cv::COLOR_YUV2RGB_NV21);
  EXPECT_EQ(cv::norm(rgb.mat(), expectedRgb, cv::NORM_INF), 0);
  cv::cvtColor(portrait, back, cv::COLOR_BGR2RGB);
  // Mean difference per channel. It cannot be zero because chroma was subsampled, but the limit
  // guards against a wrong layout that the comparison above could share.
  EXPECT_LT(cv::norm(rgb.mat(), back, cv::NORM_L1) / back.total() / 3, 6.0);  // it is the picture
  std::vector<cv::Mat> planes;
  cv::split(rgba.mat(), planes);
  EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
  cv::Mat rgbOfRgba;
  cv::cvtColor(rgba.mat(), rgbOfRgba, cv::COLOR_RGBA2RGB);
  EXPECT_EQ(cv::norm(rgbOfRgba, expectedRgb, cv::NORM_INF), 0);

  // 721 rows cannot be split into two parts luma and one part chroma; 720 rows give a picture of
  // 480, so 479 is refused.
  struct Refusal {
    const char* what;
    int sw, sh, dw, dh;
  } refusals[] = {{"rows not a multiple of 3", 640, 721, 640, 480},
                  {"odd width", 639, 720, 639, 480},
                  {"destination too short", 640, 720, 640, 479},
                  {"destination too wide", 640, 720, 641, 480}};
  for (const Refusal& r : refusals) {
    Buf src(r.sw, r.sh, 1, 128), dst(r.dw, r.dh, 3, 7);
    LogCapture log;
    vmo_seg_convert_yuv2rgb(&src.rec, &dst.rec);
    EXPECT_TRUE(Untouched(dst, 7)) << r.what;
    // Exactly one line: a refusal must be reported, and only once.
    EXPECT_EQ(log.size(), 1u) << r.what;
  }
}
