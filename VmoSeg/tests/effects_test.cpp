// Image effects on caller buffers: worked values, layout handling and refusals.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

#include "effects/effect_kernels.h"
#include "vmo_seg.h"

namespace {

// Owns the pixel bytes together with the record that points into them. A copy would still carry
// the address of the first object's bytes, so the tests create each buffer in place and pass its
// record by address.
struct EffectsBuf {
  std::vector<uint8_t> bytes;
  VmoSegBuf rec;
  // A size of 0 means w * h * ch bytes. Planar layouts pass a larger size, because their chroma
  // lies behind the rows that the record describes.
  EffectsBuf(int w, int h, int ch, uint8_t fill = 0, size_t size = 0) : bytes(size ? size : size_t(w) * h * ch, fill) {
    rec = {w, h, ch, bytes.data()};
  }
  // Covers only the rows in the record, so for a planar buffer this is the luma part.
  cv::Mat mat(int type) { return cv::Mat(rec.height, rec.width, type, bytes.data()); }
  // Pixels are counted through the whole buffer, row after row without padding: pixel i is at row
  // i / width, column i % width.
  uint8_t* px(int i, int ch) { return bytes.data() + size_t(i) * ch; }
};

cv::Vec4b at4(EffectsBuf& b, int i) { return cv::Vec4b(b.px(i, 4)[0], b.px(i, 4)[1], b.px(i, 4)[2], b.px(i, 4)[3]); }

}  // namespace

// The output must have four channels and the picture three or four. Colour comes from the picture
// and the fourth byte from the alpha buffer, even where the picture already has a fourth channel.
TEST(SegEffects, SetAlphaChannelRefusalsAndFourthChannel) {
  EffectsBuf alpha(4, 4, 3, 77), c3(4, 4, 3, 10), c4(4, 4, 4, 20), out4(4, 4, 4), out3(4, 4, 3), c2(4, 4, 2);
  EXPECT_EQ(vmo_seg_set_alpha_channel(&alpha.rec, &c3.rec, &out3.rec), -1);
  EXPECT_EQ(vmo_seg_set_alpha_channel(&alpha.rec, &c2.rec, &out4.rec), -1);
  EXPECT_EQ(vmo_seg_set_alpha_channel(&alpha.rec, &c4.rec, &out4.rec), 0);
  EXPECT_EQ(at4(out4, 15), cv::Vec4b(20, 20, 20, 77));  // alpha's channel count of 3 is ignored
  EXPECT_EQ(vmo_seg_set_alpha_channel(&alpha.rec, &c3.rec, &out4.rec), 0);
  EXPECT_EQ(at4(out4, 0), cv::Vec4b(10, 10, 10, 77));
  // One column narrower than the picture, which is enough for a refusal.
  EffectsBuf small(3, 4, 4);
  EXPECT_EQ(vmo_seg_set_alpha_channel(&alpha.rec, &c3.rec, &small.rec), -1);
}

// Checks video range luma: 16 gives black, 3 is clamped to 0 and 255 to 255. In the last case
// 1.164 * (128 - 16) is about 130, which is blue; red adds 1.596 * 127 and is clamped to 255, and
// green loses 0.813 * 127 and ends at 27.
TEST(SegEffects, Yuv420ToRgbValues) {
  struct Case {
    uint8_t y, u, v;
    cv::Vec3b rgb;
  } cases[] = {{16, 128, 128, {0, 0, 0}},     {235, 128, 128, {254, 254, 254}}, {255, 128, 128, {255, 255, 255}},
               {3, 128, 128, {0, 0, 0}},      {128, 128, 255, {255, 27, 130}}};
  for (const Case& c : cases) {
    // A 2x2 picture shares one chroma sample, so single U and V values are enough.
    uint8_t y[4] = {c.y, c.y, c.y, c.y}, u = c.u, v = c.v;
    EffectsBuf out(2, 2, 4);  // four channels still get three bytes a pixel
    vmo_seg_convert_yuv420rgb(y, &u, &v, 1, 1, &out.rec);
    // Bytes 9 to 11 are the fourth pixel at three bytes each. Byte 12 must stay 0, which shows
    // that the record's four channels do not widen the step.
    EXPECT_EQ(cv::Vec3b(out.bytes[9], out.bytes[10], out.bytes[11]), c.rgb) << int(c.y) << " " << int(c.v);
    EXPECT_EQ(out.bytes[12], 0);
  }
  // Odd width: the last column reads chroma sample (width - 1) / 2; interleaved chroma via step 2.
  uint8_t y[3] = {128, 128, 128}, uv[4] = {128, 128, 128, 255};
  EffectsBuf out(3, 1, 3);
  // Column 2 uses chroma sample 1, which at step 2 is uv[2] = 128 for U and uv[3] = 255 for V, so
  // the pixel matches the last case of the table.
  vmo_seg_convert_yuv420rgb(y, uv, uv + 1, 4, 2, &out.rec);
  EXPECT_EQ(cv::Vec3b(out.bytes[6], out.bytes[7], out.bytes[8]), cv::Vec3b(255, 27, 130));
  // A chroma row too short for the width is refused without a read.
  EffectsBuf untouched(3, 1, 3, 9);
  vmo_seg_convert_yuv420rgb(y, uv, uv + 1, 1, 2, &untouched.rec);
  EXPECT_EQ(untouched.bytes[0], 9);
}

// Background is 20 percent picture and 80 percent pure green: 100 gives 20, and green gives 20 +
// 204 = 224. Alpha 128 then mixes this with the picture, so green is (100 * 128 + 224 * 127) / 255
// = 161 after truncation.
TEST(SegEffects, ChromakeyValues) {
  struct Case {
    uint8_t alpha;
    cv::Vec3b in;
    cv::Vec4b out;
  } cases[] = {{0, {0, 0, 0}, {0, 204, 0, 255}},       {0, {255, 255, 255}, {51, 255, 51, 255}},
               {0, {100, 100, 100}, {20, 224, 20, 255}}, {128, {100, 100, 100}, {60, 161, 60, 255}},
               {255, {7, 99, 200}, {7, 99, 200, 255}}};
  for (const Case& c : cases) {
    EffectsBuf alpha(20, 20, 1, c.alpha), img(20, 20, 3), out(20, 20, 4);
    img.mat(CV_8UC3).setTo(cv::Scalar(c.in[0], c.in[1], c.in[2]));
    EXPECT_EQ(vmo_seg_chromakey_effect(&alpha.rec, &img.rec, &out.rec), 0);
    // Pixel 210 is row 10, column 10, well inside the 20x20 picture.
    EXPECT_EQ(at4(out, 210), c.out) << int(c.alpha);
  }
  // An alpha without pixels counts as success with nothing to do, even though the other two
  // buffers are 1x1; the output keeps its fill.
  EffectsBuf empty(0, 5, 1), img(1, 1, 3), out(1, 1, 4, 3);
  EXPECT_EQ(vmo_seg_chromakey_effect(&empty.rec, &img.rec, &out.rec), 0);
  EXPECT_EQ(out.bytes[0], 3);
}

// In a picture one row high with its only person pixel at column 0, the column number equals the
// distance to the person. That lets single pixels pin the wave value for a given distance.
TEST(SegEffects, AuraWaveAndPersonPixels) {
  EffectsBuf alpha(200, 1, 1, 0), img(200, 1, 3, 100), out(200, 1, 4);
  alpha.bytes[0] = 1;  // the faintest edge still counts as person
  ASSERT_EQ(vmo_seg_color_aura_effect(&alpha.rec, &img.rec, &out.rec), 0);
  EXPECT_EQ(at4(out, 0), cv::Vec4b(100, 100, 100, 255));
  // Background is 20 percent picture and 80 percent JET colour of the wave value. The casts
  // truncate, so the effect has to truncate as well; the second argument only labels the distance.
  auto expected = [](uint8_t wave, int i) {
    cv::Mat w(1, 1, CV_8UC1, cv::Scalar(wave)), jet;
    cv::applyColorMap(w, jet, cv::COLORMAP_JET);
    cv::Vec3b a = jet.at<cv::Vec3b>(0, 0);
    (void)i;
    return cv::Vec4b(uint8_t(100 * 0.2f + a[0] * 0.8f), uint8_t(100 * 0.2f + a[1] * 0.8f),
                     uint8_t(100 * 0.2f + a[2] * 0.8f), 255);
  };
  EXPECT_EQ(at4(out, 1), expected(6, 1));     // distance 1
  EXPECT_EQ(at4(out, 3), expected(0, 3));     // distance 3
  EXPECT_EQ(at4(out, 88), expected(255, 88));  // distance 88
}

// Only alpha 255 keeps the colour; 254 already turns the pixel grey.
TEST(SegEffects, ColorizeKeepsOnlyOpaquePerson) {
  EffectsBuf alpha(40, 40, 1, 255), img(40, 40, 3), out(40, 40, 4);
  img.mat(CV_8UC3).setTo(cv::Scalar(10, 200, 30));
  alpha.bytes[0] = 254;
  ASSERT_EQ(vmo_seg_colorize_effect(&alpha.rec, &img.rec, &out.rec), 0);
  // 2.99 + 117.4 + 3.42 = 123.81, rounded to 124. The first byte takes the weight 0.299 and the
  // third 0.114.
  uint8_t grey = cv::saturate_cast<uint8_t>(0.299 * 10 + 0.587 * 200 + 0.114 * 30);
  EXPECT_EQ(at4(out, 0), cv::Vec4b(grey, grey, grey, 255));
  EXPECT_EQ(at4(out, 1), cv::Vec4b(10, 200, 30, 255));
}

TEST(SegEffects, BlurKernelAndBlendArithmetic) {
  // The sizes follow 2 * s + 3 with the strength held within 1 to 10, so 4 gives 11 and 1000 gives
  // 23. They are odd, as a Gaussian kernel needs a centre.
  const std::pair<int, int> kernels[] = {{-3, 5}, {0, 5}, {1, 5}, {4, 11}, {10, 23}, {11, 23}, {1000, 23}};
  for (auto [s, k] : kernels) EXPECT_EQ(vmoseg::blur_kernel_size(s), k) << s;
  cv::Mat fg(1, 3, CV_8UC1), bg(1, 3, CV_8UC1), a(1, 3, CV_8UC1), out(1, 3, CV_8UC1);
  fg.setTo(200);
  bg.setTo(100);
  a.at<uint8_t>(0) = 128, a.at<uint8_t>(1) = 255, a.at<uint8_t>(2) = 0;
  vmoseg::blend_rows(fg, bg, a, out, 3, 1);
  // (200 * 128 + 100 * 127) / 255 = 38300 / 255, which truncates to 150. The end values 255 and 0
  // must return foreground and background exactly.
  EXPECT_EQ(out.at<uint8_t>(0), 150);
  EXPECT_EQ(out.at<uint8_t>(1), 200);
  EXPECT_EQ(out.at<uint8_t>(2), 100);
}

TEST(SegEffects, BlurKeepsPersonAndBlursBackground) {
  const int W = 160, H = 120;
  EffectsBuf alpha(W, H, 1, 0), img(W, H, 3), out(W, H, 4);
  cv::Mat im = img.mat(CV_8UC3);
  cv::randu(im, 0, 255);
  // The person covers columns 40 to 119 and rows 30 to 89. The centre compared below stays at
  // least 15 pixels inside, away from the softened edge.
  alpha.mat(CV_8UC1)(cv::Rect(40, 30, 80, 60)).setTo(255);
  ASSERT_EQ(vmo_seg_blur_effect(&alpha.rec, &img.rec, &out.rec), 0);
  cv::Mat o = out.mat(CV_8UC4), bgr;
  cv::cvtColor(o, bgr, cv::COLOR_BGRA2BGR);
  // Centre of the person untouched; background far smoother than the noise it came from.
  EXPECT_EQ(cv::norm(bgr(cv::Rect(60, 45, 40, 30)), im(cv::Rect(60, 45, 40, 30)), cv::NORM_INF), 0);
  cv::Scalar mean, sd;
  cv::meanStdDev(bgr(cv::Rect(0, 0, 20, 20)), mean, sd);
  // Uniform noise over this range deviates by about 74, so staying below 15 needs real smoothing.
  // The corner measured is 20 columns and 10 rows away from the person.
  EXPECT_LT(sd[0], 15);
  std::vector<cv::Mat> ch;
  cv::split(o, ch);
  EXPECT_EQ(cv::countNonZero(ch[3] != 255), 0);
}

// Alpha is 0 everywhere, so the whole picture is background and each byte that stays the same is
// one the blur must not touch.
TEST(SegEffects, BlurColorspaceLeavesChromaAndExtraBytes) {
  const int W = 64, H = 48;
  EffectsBuf alpha(W, H, 1, 0);
  {  // packed: exactly three bytes a pixel written
    // Sixteen spare bytes follow the 9216 of the picture; the first of them must keep its fill of
    // 7.
    EffectsBuf in(W, H, 3, 50), out(W, H, 3, 7, size_t(W) * H * 3 + 16);
    ASSERT_EQ(vmo_seg_blur_effect_colorspace(&alpha.rec, &in.rec, &out.rec, COLOR_SPACE_BGR, 4), 0);
    EXPECT_EQ(out.bytes[size_t(W) * H * 3], 7);
  }
  {  // NV12: chroma copied byte for byte
    EffectsBuf in(W, H, 1, 0, size_t(W) * H * 3 / 2), out(W, H, 1, 0, size_t(W) * H * 3 / 2);
    // A single row over all 4608 bytes, so the chroma gets random values too; mat() would reach
    // only the 3072 bytes of luma.
    cv::Mat all(1, int(in.bytes.size()), CV_8UC1, in.bytes.data());
    cv::randu(all, 0, 255);
    ASSERT_EQ(vmo_seg_blur_effect_colorspace(&alpha.rec, &in.rec, &out.rec, COLOR_SPACE_NV12, 3), 0);
    EXPECT_EQ(std::memcmp(in.bytes.data() + W * H, out.bytes.data() + W * H, W * H / 2), 0);
  }
  {  // YUY2: every odd byte is the input's
    EffectsBuf in(W, H, 2), out(W, H, 2);
    cv::Mat m = in.mat(CV_8UC2);
    cv::randu(m, 0, 255);
    ASSERT_EQ(vmo_seg_blur_effect_colorspace(&alpha.rec, &in.rec, &out.rec, COLOR_SPACE_YUY2, 2), 0);
    // YUY2 stores Y, U, Y, V, so the odd bytes are chroma and the even ones luma.
    for (size_t i = 1; i < in.bytes.size(); i += 2) ASSERT_EQ(in.bytes[i], out.bytes[i]) << i;
  }
  EffectsBuf in(W, H, 3), out(W, H, 3, 9);
  // An unlisted layout is an error here, whereas the overlay call below answers 0 for the same
  // value; both leave the output unwritten.
  EXPECT_EQ(vmo_seg_blur_effect_colorspace(&alpha.rec, &in.rec, &out.rec, ColorSpaceType(6), 4), -1);
  EXPECT_EQ(out.bytes[0], 9);
}

// The matte is shrunk first and softened afterwards: a single pixel vanishes, a full matte stays
// full, and a straight edge becomes a ramp.
TEST(SegEffects, BlurAlphaErodesAndFeathers) {
  EffectsBuf lone(30, 30, 1, 0), out(30, 30, 1, 9);
  lone.bytes[15 * 30 + 15] = 255;
  ASSERT_EQ(vmo_seg_blur_alpha(&lone.rec, &out.rec), 0);
  EXPECT_EQ(cv::countNonZero(out.mat(CV_8UC1)), 0);
  EffectsBuf full(30, 30, 1, 255);
  ASSERT_EQ(vmo_seg_blur_alpha(&full.rec, &out.rec), 0);
  EXPECT_EQ(cv::countNonZero(out.mat(CV_8UC1) != 255), 0);  // the border does not erode
  EffectsBuf edge(40, 4, 1, 0);
  // The person starts at column 20. In row 2, column 15 must be empty, column 26 full and column
  // 21 strictly between them, which bounds the ramp on both sides.
  edge.mat(CV_8UC1).colRange(20, 40).setTo(255);
  EffectsBuf eo(40, 4, 1);
  ASSERT_EQ(vmo_seg_blur_alpha(&edge.rec, &eo.rec), 0);
  EXPECT_EQ(eo.bytes[2 * 40 + 15], 0);
  EXPECT_EQ(eo.bytes[2 * 40 + 26], 255);
  EXPECT_GT(eo.bytes[2 * 40 + 21], 0);
  EXPECT_LT(eo.bytes[2 * 40 + 21], 255);
}

TEST(SegEffects, OverlayScalesBackgroundAndKeepsAlpha) {
  EffectsBuf alpha(8, 8, 1), img(8, 8, 3, 200), out(8, 8, 4);
  // Weights run from 0 to 252 in steps of 4, one for each pixel.
  for (int i = 0; i < 64; ++i) alpha.bytes[i] = uint8_t(i * 4);
  EffectsBuf bgSame(8, 8, 3, 100), bgSmall(2, 2, 3, 100);
  // The small background has one flat colour, so scaling it up to 8x8 cannot change its values and
  // the same expectation serves both.
  for (EffectsBuf* bg : {&bgSame, &bgSmall}) {
    ASSERT_EQ(vmo_seg_overlay_bg(&alpha.rec, &img.rec, &bg->rec, &out.rec), 0);
    for (int i = 0; i < 64; ++i) {
      const unsigned w = alpha.bytes[i];
      ASSERT_EQ(at4(out, i)[3], w);
      // The integer division truncates: for w = 4, (800 + 25100) / 255 gives 101.
      ASSERT_EQ(at4(out, i)[0], (200 * w + 100 * (255 - w)) / 255);
    }
  }
}

TEST(SegEffects, OverlayColorspaceLayouts) {
  {  // mismatch message, output untouched
    EffectsBuf alpha(8, 8, 1), img(8, 8, 3), bg(7, 8, 3), out(8, 8, 3, 5);
    // The mismatch text goes to standard output and not to the log, so it is caught there. This
    // case answers 1, not the -1 of other refusals.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vmo_seg_overlay_bg_colorspace(&alpha.rec, &img.rec, &bg.rec, &out.rec, COLOR_SPACE_BGR), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nMismatch dimension!");
    EXPECT_EQ(out.bytes[0], 5);
    EffectsBuf bg8(8, 8, 3);
    EXPECT_EQ(vmo_seg_overlay_bg_colorspace(&alpha.rec, &img.rec, &bg8.rec, &out.rec, ColorSpaceType(6)), 0);
    EXPECT_EQ(out.bytes[0], 5);
  }
  {  // I420 640x480: U at 307200, V at 384000, blended with the half alpha
    const int W = 640, H = 480;
    // The buffers hold one and a half times W * H bytes, while their records keep the picture
    // height of 480.
    const size_t n = size_t(W) * H * 3 / 2;
    EffectsBuf alpha(W, H, 1, 255), img(W, H, 1, 200, n), bg(W, H, 1, 100, n), out(W, H, 1, 0, n);
    alpha.mat(CV_8UC1).rowRange(0, H / 2).setTo(0);
    ASSERT_EQ(vmo_seg_overlay_bg_colorspace(&alpha.rec, &img.rec, &bg.rec, &out.rec, COLOR_SPACE_I420), 0);
    EXPECT_EQ(out.bytes[0], 100);                                 // luma, background half
    EXPECT_EQ(out.bytes[size_t(W) * (H - 1)], 200);               // luma, person half
    EXPECT_EQ(out.bytes[307200], 100);                            // U, top row
    // Each chroma plane is 320x240, so row 239 is its last; V starts 76800 bytes after U, at
    // 384000.
    EXPECT_EQ(out.bytes[307200 + 320 * 239], 200);                // U, bottom row
    EXPECT_EQ(out.bytes[384000 + 320 * 239 + 319], 200);          // V, last sample
    EXPECT_EQ(out.bytes[384000], 100);
  }
  {  // YUY2: a pair's chroma takes the weight of its first pixel
    EffectsBuf alpha(2, 1, 1), img(2, 1, 2), bg(2, 1, 2), out(2, 1, 2);
    alpha.bytes = {255, 0};
    img.bytes = {10, 20, 30, 40};
    bg.bytes = {50, 60, 70, 80};
    alpha.rec.data = alpha.bytes.data();
    ASSERT_EQ(vmo_seg_overlay_bg_colorspace(&alpha.rec, &img.rec, &bg.rec, &out.rec, COLOR_SPACE_YUY2), 0);
    // The first pixel is person and the second background. Luma follows its own pixel (10, then
    // 70), while U and V both come from the picture (20 and 40).
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{10, 20, 70, 40}));
  }
}

// Each call has one thing wrong, be it a size, a null record or null data. Both outputs start at 3
// and must still hold it after all the calls.
TEST(SegEffects, MismatchedOrMissingBuffersAreRefusedUnwritten) {
  EffectsBuf alpha(16, 16, 1, 255), img(16, 16, 3), bigOut(32, 16, 4, 3), out(16, 16, 4, 3), smallImg(8, 8, 3);
  VmoSegBuf nullData{16, 16, 3, nullptr};
  EXPECT_EQ(vmo_seg_blur_effect(&alpha.rec, &smallImg.rec, &out.rec), -1);
  EXPECT_EQ(vmo_seg_blur_effect(&alpha.rec, &img.rec, &bigOut.rec), -1);
  EXPECT_EQ(vmo_seg_blur_effect(&alpha.rec, &nullData, &out.rec), -1);
  EXPECT_EQ(vmo_seg_chromakey_effect(&alpha.rec, &smallImg.rec, &out.rec), -1);
  EXPECT_EQ(vmo_seg_color_aura_effect(&alpha.rec, &img.rec, &bigOut.rec), -1);
  EXPECT_EQ(vmo_seg_colorize_effect(nullptr, &img.rec, &out.rec), -1);
  EXPECT_EQ(vmo_seg_overlay_bg(&alpha.rec, &smallImg.rec, &img.rec, &out.rec), -1);
  EffectsBuf smallAlpha(8, 8, 1);
  EXPECT_EQ(vmo_seg_blur_alpha(&alpha.rec, &smallAlpha.rec), -1);
  EffectsBuf yuy2Odd(15, 4, 2), a15(15, 4, 1);
  // All sizes agree here; the odd width alone is refused, since YUY2 stores pixels in pairs.
  EXPECT_EQ(vmo_seg_overlay_bg_colorspace(&a15.rec, &yuy2Odd.rec, &yuy2Odd.rec, &yuy2Odd.rec, COLOR_SPACE_YUY2), -1);
  EXPECT_EQ(vmo_seg_overlay_bg_colorspace(&smallAlpha.rec, &img.rec, &img.rec, &img.rec, COLOR_SPACE_BGR), -1);
  EXPECT_EQ(out.bytes[0], 3);
  EXPECT_EQ(bigOut.bytes[0], 3);
}
