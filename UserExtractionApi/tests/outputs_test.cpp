// Frame outputs: placement, fading, composition, channel and size checks, scalars and feedback bits.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "FrameOutputs.h"
#include "frames/VmoFrame2D.h"
#include "frames/VmoFrame3D.h"
#include "vmo_api.h"

namespace {

// Builds frames with known contents, calls the C interface on them and inspects the raw bytes it
// writes. The camera picture is (1, 2, 3), the processed picture is white and its alpha is opaque,
// so a byte tells which source it came from. Output buffers are prefilled with odd values, which
// separates bytes written as 0 from bytes never written. Each call returns 0 on success and -1 on
// refusal, and a refused call must leave the buffer as it was.
std::unique_ptr<vmo::Frame2D> MakeFrame(cv::Size colour, cv::Size out) {
  vmo::frame_sizes_t s;
  s.colorSize = colour;
  s.colorProcSize = colour;
  s.workSize = colour;
  s.outputSize = out;
  auto f = std::make_unique<vmo::Frame2D>(s);
  f->color.Mat().setTo(cv::Scalar(1, 2, 3));
  f->colorOut.Mat().setTo(cv::Scalar(255, 255, 255));
  f->alphaOut.Mat().setTo(255);
  return f;
}

// Taking the base type converts a derived frame to its Frame address before the cast to the opaque
// handle. Ownership stays with the caller.
VmoFrame* ApiFrame(vmo::Frame* f) { return reinterpret_cast<VmoFrame*>(f); }

TEST(ExtractorOutputPlacement, PartTable) {
  // Inputs are source size, output size and shift. Results are the scaled size, the offset in the
  // output, which may be negative, and the half-open ranges of scaled columns and rows that remain
  // visible.
  struct Row {
    int sw, sh, W, H, shift;
    int w, h, dx, dy, x0, x1, y0, y1;
  };
  // Pictures are shrunk to fit the width but not enlarged, and sit on the bottom edge: 640 x 480
  // into 320 x 180 becomes 320 x 240 with dy = 180 - 240 = -60, so rows start at 60. Shift -1
  // centres. The other 1280 and 800 wide rows fit dx = (W - w) / 2 x (shift - 120) / 200, so 720
  // gives 320 x 3 = 960 and leaves 320 columns visible. At width 750 the shift has no effect.
  const Row rows[] = {
      {640, 480, 320, 180, -1, 320, 240, 0, -60, 0, 320, 60, 240},
      {640, 480, 1280, 720, -1, 640, 480, 320, 240, 0, 640, 0, 480},
      {640, 480, 1280, 720, 120, 640, 480, 0, 240, 0, 640, 0, 480},
      {640, 480, 1280, 720, 320, 640, 480, 320, 240, 0, 640, 0, 480},
      {640, 480, 1280, 720, 520, 640, 480, 640, 240, 0, 640, 0, 480},
      {640, 480, 1280, 720, 720, 640, 480, 960, 240, 0, 320, 0, 480},
      {640, 480, 800, 600, 520, 640, 480, 160, 120, 0, 640, 0, 480},
      {640, 480, 750, 600, 520, 640, 480, 55, 120, 0, 640, 0, 480},
      {640, 480, 1280, 720, 0, 640, 480, -192, 240, 192, 640, 0, 480},
  };
  for (const auto& r : rows) {
    const auto p = vmo::outputs::Place(r.sw, r.sh, r.W, r.H, r.shift);
    const std::string where = std::to_string(r.W) + "x" + std::to_string(r.H) + " shift " + std::to_string(r.shift);
    EXPECT_EQ(p.w, r.w) << where;
    EXPECT_EQ(p.h, r.h) << where;
    EXPECT_EQ(p.dx, r.dx) << where;
    EXPECT_EQ(p.dy, r.dy) << where;
    EXPECT_EQ(p.x0, r.x0) << where;
    EXPECT_EQ(p.x1, r.x1) << where;
    EXPECT_EQ(p.y0, r.y0) << where;
    EXPECT_EQ(p.y1, r.y1) << where;
  }
}

TEST(ExtractorOutputs, ShrunkPictureKeepsItsBottomRows) {
  auto f = MakeFrame({640, 480}, {640, 480});
  // Rows numbered by value so the kept rows can be told apart after the shrink.
  for (int y = 0; y < 480; ++y) f->colorOut.Mat().row(y).setTo(cv::Scalar(y / 2, 0, 0));
  std::vector<uint8_t> out(320 * 180 * 4, 0x77);
  ASSERT_EQ(vmo_frame_get_enhanced_segmented(ApiFrame(f.get()), VmoImage{out.data(), 320, 180, 4}), 0);
  // Output row 0 is shrunk row 60, i.e. about source row 120 (value 60); the last is near 239.
  EXPECT_NEAR(out[0], 60, 1);
  EXPECT_NEAR(out[(179 * 320) * 4], 239, 1);
  EXPECT_EQ(out[3], 255);
}

TEST(ExtractorOutputs, CompositedFadeArithmetic) {
  auto f = MakeFrame({4, 2}, {4, 2});
  std::vector<uint8_t> out(4 * 2 * 3, 0x33);
  // No background is set, so the white person is blended over black. The weight tops out at 65535
  // of 65536 and the fraction is cut off, which is why full opacity gives 254 and not 255.
  ASSERT_EQ(vmo_frame_get_enhanced_composited(ApiFrame(f.get()), VmoImage{out.data(), 4, 2, 3}), 0);
  for (uint8_t v : out) EXPECT_EQ(v, 254);  // (0 x 1 + 255 x 65535) / 65536
  f->fadingValue = 0.0;
  ASSERT_EQ(vmo_frame_get_enhanced_composited(ApiFrame(f.get()), VmoImage{out.data(), 4, 2, 3}), 0);
  for (uint8_t v : out) EXPECT_EQ(v, 0);  // the black prefill unchanged
  // Outside [0, 1] the fade is clamped.
  f->fadingValue = 3.0;
  ASSERT_EQ(vmo_frame_get_enhanced_composited(ApiFrame(f.get()), VmoImage{out.data(), 4, 2, 3}), 0);
  for (uint8_t v : out) EXPECT_EQ(v, 254);
  f->fadingValue = -2.0;
  ASSERT_EQ(vmo_frame_get_enhanced_composited(ApiFrame(f.get()), VmoImage{out.data(), 4, 2, 3}), 0);
  for (uint8_t v : out) EXPECT_EQ(v, 0);
}

TEST(ExtractorOutputs, CompositedOverTheBackgroundLetterboxed) {
  auto f = MakeFrame({4, 4}, {4, 4});
  f->alphaOut.Mat().setTo(0);
  // A single opaque pixel in the bottom left corner makes the person's offset visible apart from
  // the background's.
  f->alphaOut.Mat().at<uint8_t>(3, 0) = 255;
  f->background = vmo::HetMem(2, 2, vmo::HetMem::FMT_8UC3);
  f->background.Mat().setTo(cv::Scalar(100, 110, 120));
  std::vector<uint8_t> out(8 * 4 * 3, 0x33);
  ASSERT_EQ(vmo_frame_get_enhanced_composited(ApiFrame(f.get()), VmoImage{out.data(), 8, 4, 3}), 0);
  // 2x2 into 8x4: a 4x4 picture centred with black bars of 2 columns.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[(0 * 8 + 2) * 3], 100);
  EXPECT_EQ(out[(0 * 8 + 5) * 3 + 2], 120);
  EXPECT_EQ(out[(0 * 8 + 7) * 3], 0);
  // The one opaque person pixel, placed at dx 2, dy 0.
  EXPECT_EQ(out[(3 * 8 + 2) * 3], 254);
}

TEST(ExtractorOutputs, SegmentedFadeScalesAlpha) {
  auto f = MakeFrame({32, 2}, {32, 2});
  // The smallest non-zero alpha shows the rounding: at half fade 1 becomes 0 and 255 becomes 127,
  // both cut down from a half.
  f->alphaOut.Mat().at<uint8_t>(0, 1) = 1;
  std::vector<uint8_t> out(32 * 2 * 4);
  f->fadingValue = 0.5;
  ASSERT_EQ(vmo_frame_get_enhanced_segmented(ApiFrame(f.get()), VmoImage{out.data(), 32, 2, 4}), 0);
  EXPECT_EQ(out[3], 127);
  EXPECT_EQ(out[7], 0);
  // Full fade must leave alpha exactly as it was, including the 1, unlike the blended output,
  // which loses one level.
  f->fadingValue = 1.0;
  ASSERT_EQ(vmo_frame_get_enhanced_segmented(ApiFrame(f.get()), VmoImage{out.data(), 32, 2, 4}), 0);
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[7], 1);
}

// The 16-pixel path and the pixel loop give the same bytes, BGRA and RGBA, at any width.
TEST(ExtractorOutputs, InterleavingMatchesThePixelRule) {
  // Widths 1 and 15 never fill a block of 16, 16 fills it exactly, 17 and 33 leave one pixel over,
  // and 100 leaves four after six blocks.
  for (int w : {1, 15, 16, 17, 33, 100}) {
    auto f = MakeFrame({w, 3}, {w, 3});
    // The upper bound is exclusive, so values cover the full range 0 to 255.
    cv::randu(f->colorOut.Mat(), 0, 256);
    cv::randu(f->alphaOut.Mat(), 0, 256);
    std::vector<uint8_t> seg(size_t(w) * 3 * 4), bgra(seg.size()), rgba(seg.size());
    ASSERT_EQ(vmo_frame_get_segmented(ApiFrame(f.get()), VmoImage{seg.data(), w, 3, 4}), 0);
    // The output has the frame's own size, so nothing is scaled or moved and pixels can be
    // compared one to one.
    ASSERT_EQ(vmo_frame_get_enhanced_segmented(ApiFrame(f.get()), VmoImage{bgra.data(), w, 3, 4}), 0);
    ASSERT_EQ(vmo_frame_get_enhanced_segmented_rgba(ApiFrame(f.get()), VmoImage{rgba.data(), w, 3, 4}), 0);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto c = f->colorOut.Mat().at<cv::Vec3b>(y, x);
        const uint8_t a = f->alphaOut.Mat().at<uint8_t>(y, x);
        const size_t i = (size_t(y) * w + x) * 4;
        ASSERT_EQ(seg[i], c[0]);
        ASSERT_EQ(seg[i + 2], c[2]);
        ASSERT_EQ(seg[i + 3], a);
        ASSERT_EQ(bgra[i + 1], c[1]);
        ASSERT_EQ(bgra[i + 3], a);
        // RGBA differs from BGRA only in swapping bytes 0 and 2; green and alpha keep their
        // places.
        ASSERT_EQ(rgba[i], c[2]);
        ASSERT_EQ(rgba[i + 2], c[0]);
      }
    }
  }
}

TEST(ExtractorOutputs, RefusedRecordsWriteNothing) {
  auto f = MakeFrame({8, 6}, {8, 6});
  std::vector<uint8_t> out(16 * 16 * 4, 0x5a);
  // True only while the whole buffer still holds the fill value, so even one stray write is
  // caught.
  const auto untouched = [&] { return std::count(out.begin(), out.end(), 0x5a) == long(out.size()); };
  struct Row {
    const char* what;
    // The calls share one signature, so a function pointer lets a single loop cover them all.
    int (*call)(VmoFrame*, VmoImage);
    VmoImage image;
  };
  // The plain calls insist on the frame's exact size and channel count. The placed ones take other
  // sizes but refuse negative sides, null data with an area, a wrong channel count and sizes whose
  // byte count, here 3 x 2^40, is out of reach.
  const Row rows[] = {
      {"segmented, other width", vmo_frame_get_segmented, {out.data(), 7, 6, 4}},
      {"segmented, 3 channels", vmo_frame_get_segmented, {out.data(), 8, 6, 3}},
      {"unsegmented, other size", vmo_frame_get_unsegmented, {out.data(), 8, 5, 3}},
      {"unsegmented, 4 channels", vmo_frame_get_unsegmented, {out.data(), 8, 6, 4}},
      {"ir on a colour frame", vmo_frame_get_unsegmented_ir, {out.data(), 8, 6, 1}},
      {"composited, negative width", vmo_frame_get_enhanced_composited, {out.data(), -8, 6, 3}},
      {"segmented, negative height", vmo_frame_get_enhanced_segmented, {out.data(), 8, -6, 4}},
      {"rgba, 3 channels", vmo_frame_get_enhanced_segmented_rgba, {out.data(), 8, 6, 3}},
      {"unsegmented placed, null data", vmo_frame_get_enhanced_unsegmented, {nullptr, 8, 6, 3}},
      {"composited, beyond any buffer", vmo_frame_get_enhanced_composited, {out.data(), 1 << 20, 1 << 20, 3}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.call(ApiFrame(f.get()), r.image), -1) << r.what;
    EXPECT_TRUE(untouched()) << r.what;
    // A null frame is refused before anything else can make the record acceptable.
    EXPECT_EQ(r.call(nullptr, VmoImage{out.data(), 8, 6, 4}), -1) << r.what;
  }
  // No area and no data: nothing to write, accepted.
  EXPECT_EQ(vmo_frame_get_enhanced_segmented(ApiFrame(f.get()), VmoImage{nullptr, 0, 0, 4}), 0);
}

TEST(ExtractorOutputs, UnsegmentedCopiesTheCameraPicture) {
  // Camera and output sizes differ on purpose: the plain call must go by the camera size, 8 x 6.
  auto f = MakeFrame({8, 6}, {16, 12});
  std::vector<uint8_t> out(8 * 6 * 3);
  ASSERT_EQ(vmo_frame_get_unsegmented(ApiFrame(f.get()), VmoImage{out.data(), 8, 6, 3}), 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[2], 3);
  // Placed into a wider output: centred, bottom-aligned, no alpha and no fade.
  std::vector<uint8_t> placed(12 * 8 * 3, 0x44);
  // An 8 x 6 picture in 12 x 8 gets dx = 2 and dy = 2, so it spans columns 2 to 9 and rows 2 to 7,
  // with black around it.
  ASSERT_EQ(vmo_frame_get_enhanced_unsegmented(ApiFrame(f.get()), VmoImage{placed.data(), 12, 8, 3}), 0);
  EXPECT_EQ(placed[0], 0);
  EXPECT_EQ(placed[((2 * 12) + 2) * 3], 1);
  EXPECT_EQ(placed[((7 * 12) + 9) * 3 + 2], 3);
  EXPECT_EQ(placed[((7 * 12) + 10) * 3], 0);
  // Same width and a lower output: no clearing needed, the top rows are dropped.
  std::vector<uint8_t> same(8 * 4 * 3, 0x44);
  // Here dy = 4 - 6 = -2, and the picture covers all the remaining rows, so no fill byte may
  // survive.
  ASSERT_EQ(vmo_frame_get_enhanced_unsegmented(ApiFrame(f.get()), VmoImage{same.data(), 8, 4, 3}), 0);
  EXPECT_EQ(std::count(same.begin(), same.end(), 0x44), 0);
}

TEST(ExtractorOutputs, InfraredOfADepthFrame) {
  vmo::frame_sizes_t s;
  s.colorSize = {8, 6};
  s.depthSize = {4, 3};
  s.colorProcSize = {4, 3};
  s.workSize = {4, 3};
  s.depthProcSize = {4, 3};
  s.outputSize = {8, 6};
  vmo::Frame3D f(s);
  // A negative value that does not fit in 8 bits shows that samples are copied as signed 16-bit
  // numbers.
  f.infrared.Mat().setTo(-300);
  std::vector<int16_t> out(4 * 3, 0);
  // The record carries a byte pointer, but width and height count pixels of the depth size, 4 x 3,
  // not of the colour size.
  ASSERT_EQ(vmo_frame_get_unsegmented_ir(ApiFrame(&f), VmoImage{reinterpret_cast<uint8_t*>(out.data()), 4, 3, 1}), 0);
  for (int16_t v : out) EXPECT_EQ(v, -300);
  EXPECT_EQ(vmo_frame_get_unsegmented_ir(ApiFrame(&f), VmoImage{reinterpret_cast<uint8_t*>(out.data()), 4, 2, 1}), -1);
}

TEST(ExtractorOutputs, ScalarsAndFeedbackBits) {
  auto f = MakeFrame({4, 4}, {4, 4});
  f->feedback->lowLight = 1;
  // Exactly 2 also proves that the other reported flags start cleared.
  EXPECT_EQ(vmo_frame_get_feedback_flags(ApiFrame(f.get())), 2);
  f->feedback->flag1 = 1;
  f->feedback->flag13 = 1;
  f->feedback->sunlightScene = 1;  // not reported
  // Each flag owns one bit, so the sum is 67, and setting sunlightScene leaves it unchanged.
  EXPECT_EQ(vmo_frame_get_feedback_flags(ApiFrame(f.get())), 2 | 1 | 64);
  f->feedback->value1 = 1.5f;
  f->feedback->value2 = 2.5f;
  EXPECT_EQ(vmo_frame_get_feedback_value(ApiFrame(f.get()), 1), 1.5f);
  EXPECT_EQ(vmo_frame_get_feedback_value(ApiFrame(f.get()), 2), 2.5f);
  // Only indexes 1 and 2 are backed by the values set above; 3 yields -1.
  EXPECT_EQ(vmo_frame_get_feedback_value(ApiFrame(f.get()), 3), -1.0f);
  vmo_frame_set_fading_value(ApiFrame(f.get()), 0.25);
  EXPECT_EQ(vmo_frame_get_fading_value(ApiFrame(f.get())), 0.25);
  EXPECT_EQ(vmo_frame_get_num_users(ApiFrame(f.get())), 0);
  // With no user found the shift is -1, the same value that centres the picture in the placement
  // table.
  EXPECT_EQ(vmo_frame_get_user_shift(ApiFrame(f.get())), -1);
  EXPECT_EQ(vmo_frame_get_bgr_gl(ApiFrame(f.get()), 1), -1);
}

}  // namespace
