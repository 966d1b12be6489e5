// Background effects: argument checks, the person at full alpha, each background at alpha 0, the blur
// kernel rules, the aura phase, the palette, and images that do not fit the picture.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "effects/BlackAndWhiteEffect.h"
#include "effects/BlurBgEffect.h"
#include "effects/ColorAuraEffect.h"
#include "effects/ColorDecimateEffect.h"
#include "effects/DepthBackgroundEffect.h"
#include "effects/DistanceTransform.h"
#include "effects/GreenMaskEffect.h"
#include "effects/ImageBackgroundEffect.h"
#include "effects/NormalNoise.h"
#include "effects/TwoLayerEffect.h"
#include "frames/VmoFrame2D.h"
#include "users/UserInformation.h"
#include "utils/hdf5_if.h"
#include "utils/os.h"
#include "vmo_api.h"

using vmo::HetMem;

namespace {

// The two sides differ, so code that swaps width and height meets the wrong size instead of
// passing by luck.
constexpr int W = 40, H = 30;

// Gives a frame whose planes all share one size, with random colour and alpha 0 throughout, so it
// is all background until a test raises the alpha somewhere.
std::unique_ptr<vmo::Frame> MakeFrame(int w = W, int h = H) {
  vmo::frame_sizes_t s;
  s.colorSize = {w, h};
  s.colorProcSize = {w, h};
  s.workSize = {w, h};
  s.outputSize = {w, h};
  auto f = std::make_unique<vmo::Frame2D>(s);
  // The generator is created anew with a fixed seed on each call, so two frames of the same size
  // hold the same colours. The upper bound 256 is exclusive, which gives bytes 0 to 255.
  cv::RNG rng(7);
  rng.fill(f->colorOut.Mat(), cv::RNG::UNIFORM, 0, 256);
  f->alphaOut.Mat().setTo(0);
  return f;
}

// An output picture that owns its bytes, packed without row padding. The fill of 77 lets a test
// tell whether a refused call wrote anything.
struct Picture {
  int w, h, ch;
  std::vector<uint8_t> bytes;
  Picture(int width, int height, int channels, uint8_t fill = 77)
      : w(width), h(height), ch(channels), bytes(size_t(width) * height * channels, fill) {}
  // The returned header points into bytes and copies nothing, so it must not outlive the picture.
  cv::Mat mat() { return cv::Mat(h, w, CV_8UC(ch), bytes.data()); }
  int apply(VmoEffect* e, const vmo::Frame* f) { return vmo::ApplyEffect(e, f, bytes.data(), w, h, ch); }
  // Pixel (row 2, col 3) of a 40 wide, 4-channel picture starts at byte (2 * 40 + 3) * 4 = 332. It
  // needs at least three channels.
  cv::Vec3b bgr(int row, int col) const {
    const uint8_t* p = &bytes[(size_t(row) * w + col) * ch];
    return {p[0], p[1], p[2]};
  }
  // Valid for 4-channel pictures only: with three channels the index would land on the next
  // pixel's first byte, and past the end for the last pixel.
  uint8_t fourth(int row, int col) const { return bytes[(size_t(row) * w + col) * ch + 3]; }
};

cv::Mat Solid(int w, int h, int type, cv::Scalar value) { return cv::Mat(h, w, type, value); }

// The process id in the name keeps test programs that run at the same time out of each other's
// files.
std::string TempDir() {
  auto dir = std::filesystem::temp_directory_path() / ("effects_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

// One named effect factory per kind; the images are of the frame's size.
struct Kind {
  const char* name;
  // Called once per run, so an effect that keeps state between pictures starts afresh for each
  // channel count.
  std::function<VmoEffectPtr()> make;
  // What alpha 0 (F = 1) shows at a pixel of colour c, or nullopt when it is checked separately.
  std::function<cv::Vec3b(cv::Vec3b c)> background;
};

// The three channels differ, so a swapped channel order shows up as a wrong colour.
const cv::Vec3b kBg(10, 200, 90);    // background image / recorded colour
const cv::Vec3b kLayer(5, 6, 7);     // layer colour (its alpha is 0 in these tables)

// The plane's format is derived from the matrix type, so copyTo finds a destination that already
// fits and fills it in place.
HetMem Plane(cv::Mat m) {
  HetMem h(m.cols, m.rows, HetMem::Cv2InternalFormat(m.type()));
  m.copyTo(h.Mat());
  return h;
}

// Lists each effect with the rule for its pure background pixels. Effects with a null rule depend
// on noise, distance or neighbouring pixels and have tests of their own. The image path is
// captured by value because the factories outlive the argument.
std::vector<Kind> Kinds(const std::string& bgFile) {
  return {
      {"DepthBackground",
       [] {
         // A scene depth of 0 counts as far away, so with no user in the frame the person stays in
         // front and only alpha decides what shows.
         return std::make_unique<DepthBackgroundEffect>(Plane(Solid(W, H, CV_8UC3, cv::Scalar(kBg))),
                                                        Plane(Solid(W, H, CV_16SC1, cv::Scalar(0))));
       },
       [](cv::Vec3b) { return kBg; }},
      {"TwoLayer",
       [] {
         return std::make_unique<TwoLayerEffect>(Solid(W, H, CV_8UC3, cv::Scalar(kBg)),
                                                 Solid(W, H, CV_8UC4, cv::Scalar(kLayer[0], kLayer[1], kLayer[2], 0)));
       },
       [](cv::Vec3b) { return kBg; }},
      {"GreenMask", [] { return std::make_unique<GreenMaskEffect>(); },
       [](cv::Vec3b c) {
         // The background keeps a fifth of its colour and gains 0.8 * 255 = 204 in green, cut down
         // to whole bytes: (50, 100, 200) becomes (10, 224, 40). Green peaks at 204 + 51 = 255, so
         // it cannot overflow.
         return cv::Vec3b(uint8_t(int(c[0] * 0.2)), uint8_t(int(0.8 * 255 + c[1] * 0.2)), uint8_t(int(c[2] * 0.2)));
       }},
      {"ImageBackground", [bgFile] { return VmoEffectPtr(ImageBackgroundEffect::Create(bgFile.c_str())); },
       [](cv::Vec3b) { return kBg; }},
      {"BlackAndWhite", [] { return std::make_unique<BlackAndWhiteEffect>(); }, nullptr},
      {"ColorAura", [] { return std::make_unique<ColorAuraEffect>(); }, nullptr},
      {"BlurBg", [] { return std::make_unique<BlurBgEffect>(15, 0.0, 0.0, 1.0f); }, nullptr},
      {"ColorDecimate", [] { return std::make_unique<ColorDecimateEffect>(); },
       [](cv::Vec3b) { return cv::Vec3b(255, 255, 255); }},
  };
}

// All tests share one folder and one background image. Files a test adds to that folder need no
// clean-up of their own.
class EffectsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = TempDir();
    bgFile_ = dir_ + "/bg.png";
    // PNG is lossless, so the image reads back as exactly kBg and the tests can compare without
    // tolerance.
    ASSERT_TRUE(cv::imwrite(bgFile_, Solid(W, H, CV_8UC3, cv::Scalar(kBg))));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::string dir_, bgFile_;
};
// Static members that are not inline need this one definition outside the class.
std::string EffectsTest::dir_, EffectsTest::bgFile_;

}  // namespace

// Pins the three refusal codes: -1 for a missing argument, -2 for a channel count other than 3 or
// 4, -3 for sizes that do not match.
TEST_F(EffectsTest, RefusedArgumentsLeaveThePictureUntouched) {
  auto frame = MakeFrame();
  GreenMaskEffect effect;
  struct Case {
    const char* what;
    bool noEffect, noFrame;
    // The buffer is allocated for exactly the w, h and ch given here, so each case describes its
    // memory truthfully and only the mismatch with the frame or the channel rule is tested.
    int w, h, ch, expected;
  } cases[] = {
      {"null effect", true, false, W, H, 3, -1},  {"null frame", false, true, W, H, 3, -1},
      {"1 channel", false, false, W, H, 1, -2},   {"2 channels", false, false, W, H, 2, -2},
      {"5 channels", false, false, W, H, 5, -2},  {"narrower", false, false, W - 1, H, 3, -3},
      {"shorter", false, false, W, H - 1, 4, -3}, {"wider", false, false, W + 1, H, 3, -3},
  };
  for (const Case& c : cases) {
    Picture pic(c.w, c.h, c.ch);
    // Taken before the call, since a refusal has to come before the first byte is written.
    const std::vector<uint8_t> before = pic.bytes;
    EXPECT_EQ(pic.apply(c.noEffect ? nullptr : &effect, c.noFrame ? nullptr : frame.get()), c.expected) << c.what;
    EXPECT_EQ(pic.bytes, before) << c.what;
  }
  // A picture without memory is refused like a missing argument.
  EXPECT_EQ(vmo::ApplyEffect(&effect, frame.get(), nullptr, W, H, 3), -1);
  // A frame whose alpha does not match its colour would be read past its end.
  frame->alphaOut = HetMem(W, H - 1, HetMem::FMT_8UC1);
  // This picture fits the frame's colour, so the -3 below can only come from the alpha plane that
  // is one row short.
  Picture pic(W, H, 3);
  EXPECT_EQ(pic.apply(&effect, frame.get()), -3);
}

// Runs each effect on a hard-edged mask, so that each pixel is either wholly person or wholly
// background and its expected value can be given exactly.
TEST_F(EffectsTest, FullAlphaShowsThePersonAndZeroAlphaTheBackground) {
  for (const Kind& kind : Kinds(bgFile_)) {
    for (int ch : {3, 4}) {
      SCOPED_TRACE(std::string(kind.name) + " channels " + std::to_string(ch));
      auto frame = MakeFrame();
      // Left half person (A = 255), right half background (A = 0).
      frame->alphaOut.Mat()(cv::Rect(0, 0, W / 2, H)).setTo(255);
      VmoEffectPtr effect = kind.make();
      ASSERT_TRUE(effect);
      Picture pic(W, H, ch);
      ASSERT_EQ(pic.apply(effect.get(), frame.get()), 0);
      // A reference to the frame's own colour, read after the effect ran; the comparison therefore
      // also relies on the effect leaving its input alone.
      const cv::Mat& color = frame->colorOut.Mat();
      for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
          const cv::Vec3b in = color.at<cv::Vec3b>(r, c);
          const cv::Vec3b out = pic.bgr(r, c);
          if (c < W / 2) {
            // The remaining 1/65536 goes to the background, so a person channel brighter than the
            // background loses one level: 200 over 10 gives (200 * 65535 + 10) / 65536 = 199. A
            // channel no brighter than the background stays as it is.
            if (std::string(kind.name) == "ImageBackground") {
              // 16.16 fixed point: weight 65535 for the person.
              for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], (in[k] * 65535 + kBg[k] * 1) / 65536);
            } else if (std::string(kind.name) == "ColorDecimate") {
              // The palette replaces the colour; checked in its own test.
            } else {
              ASSERT_EQ(out, in) << r << "," << c;
            }
          } else if (kind.background) {
            // Effects without a background rule are skipped here, so for them this test covers the
            // person half and the opaque fourth byte only.
            ASSERT_EQ(out, kind.background(in)) << r << "," << c;
          }
          // The mask holds only 0 and 255, and the blur also writes 255 where alpha is 0, so one
          // expectation serves every effect here.
          if (ch == 4) {
            // Only the blur carries the person's alpha; every other byte 4 is opaque.
            ASSERT_EQ(pic.fourth(r, c), 255) << r << "," << c;
          }
        }
      }
    }
  }
}

// Covers the fixed-point loss at full alpha, scaling of a small image, how paths are resolved, and
// the inputs that Create answers with null.
TEST_F(EffectsTest, ImageBackgroundEdgeAndPaths) {
  auto frame = MakeFrame();
  frame->colorOut.Mat().setTo(cv::Scalar::all(255));
  frame->alphaOut.Mat().setTo(255);
  const std::string black = dir_ + "/black.png";
  ASSERT_TRUE(cv::imwrite(black, Solid(8, 6, CV_8UC3, cv::Scalar::all(0))));
  auto effect = ImageBackgroundEffect::Create(black.c_str());
  ASSERT_TRUE(effect);
  Picture pic(W, H, 3);
  ASSERT_EQ(pic.apply(effect.get(), frame.get()), 0);
  // White over black gives 255 * 65535 / 65536, cut down to 254. The bottom right corner lies far
  // outside the 8x6 original, so it is covered only if the image was stretched to the picture.
  EXPECT_EQ(pic.bgr(H - 1, W - 1), cv::Vec3b(254, 254, 254));  // the small image was scaled up

  // A relative path is taken from the running program's folder, not the working directory.
  const std::string name = "effects_test_rel_" + std::to_string(::getpid()) + ".png";
  // The name is built with the process id because this file lands beside the program, where other
  // runs could meet it.
  const std::string beside = vmo::os::ExecutableDir() + "/" + name;
  ASSERT_TRUE(cv::imwrite(beside, Solid(4, 4, CV_8UC3, cv::Scalar::all(1))));
  EXPECT_EQ(ImageBackgroundEffect::ResolvePath(name), beside);
  EXPECT_TRUE(ImageBackgroundEffect::Create(name.c_str()));
  // The file lies outside the shared folder, so the suite's clean-up would not remove it.
  std::filesystem::remove(beside);
  // An absolute path comes back unchanged, and the file need not exist for that.
  EXPECT_EQ(ImageBackgroundEffect::ResolvePath("/abs/x.png"), "/abs/x.png");

  EXPECT_FALSE(ImageBackgroundEffect::Create(nullptr));
  EXPECT_FALSE(ImageBackgroundEffect::Create((dir_ + "/missing.png").c_str()));
  // This file exists and can be opened but does not decode, which is a different failure from the
  // missing file above.
  const std::string notImage = dir_ + "/not_image.png";
  FILE* fp = std::fopen(notImage.c_str(), "w");
  ASSERT_TRUE(fp);
  std::fputs("not a picture", fp);
  std::fclose(fp);
  EXPECT_FALSE(ImageBackgroundEffect::Create(notImage.c_str()));
}

// One effect object meets three picture sizes in turn, so an image fitted to an earlier size must
// be fitted again, including on the way back to the first size.
TEST_F(EffectsTest, ImageBackgroundFollowsThePictureSize) {
  auto effect = ImageBackgroundEffect::Create(bgFile_.c_str());
  ASSERT_TRUE(effect);
  for (cv::Size size : {cv::Size(W, H), cv::Size(17, 9), cv::Size(W, H)}) {
    auto frame = MakeFrame(size.width, size.height);
    Picture pic(size.width, size.height, 3);
    ASSERT_EQ(pic.apply(effect.get(), frame.get()), 0);
    // A solid image keeps its colour under any scaling, and the last pixel shows that the fitted
    // image reaches the far corner.
    EXPECT_EQ(pic.bgr(size.height - 1, size.width - 1), kBg);
  }
}

// The fade scales the person's weight, so at full alpha a fade of 0.5 mixes person and green half
// and half.
TEST_F(EffectsTest, FadeWeakensThePerson) {
  auto frame = MakeFrame();
  frame->colorOut.Mat().setTo(cv::Scalar::all(200));
  frame->alphaOut.Mat().setTo(255);
  frame->fadingValue = 0.5;
  GreenMaskEffect green;
  Picture pic(W, H, 3);
  ASSERT_EQ(pic.apply(&green, frame.get()), 0);
  // Each channel keeps 200 * 0.5 = 100, and green gains 0.5 * 255 = 127.5. The sum 227.5 is cut
  // down to 227, not rounded.
  EXPECT_EQ(pic.bgr(0, 0), cv::Vec3b(100, uint8_t(int(0.5 * 255 + 100)), 100));
  // Fade values outside 0..1 (the setter stores them unchanged) act as their nearest bound.
  for (double f : {7.0, -3.0}) {
    frame->fadingValue = f;
    ASSERT_EQ(pic.apply(&green, frame.get()), 0);
    // The lower bound is 0.2 and not 0, because the green background itself keeps a fifth of the
    // colour. A fade of -3 thus gives 40, 244, 40, and a fade of 7 gives the plain 200.
    const double x = f > 1 ? 1.0 : 0.2;
    const uint8_t pc = uint8_t(int(200 * x)), pg = uint8_t(int((1.0 - x) * 255.0 + 200 * x));
    EXPECT_EQ(pic.bgr(0, 0), cv::Vec3b(pc, pg, pc)) << f;
  }
}

// Averages 40,000 noisy background pixels, so the noise nearly cancels and the mean reveals the
// luma weight of the one colour in use.
TEST_F(EffectsTest, BlackAndWhiteUsesLumaWeightsOnTheirChannels) {
  // Pure red and pure blue backgrounds: red must come out much brighter grey than blue.
  double greyOf[2];
  for (int i = 0; i < 2; ++i) {
    auto frame = MakeFrame(200, 200);
    // OpenCV's order is blue, green, red, so the first round is red and the second blue. Weights
    // applied in the opposite order would swap the two results.
    frame->colorOut.Mat().setTo(i == 0 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0));
    BlackAndWhiteEffect effect;
    Picture pic(200, 200, 3);
    ASSERT_EQ(pic.apply(&effect, frame.get()), 0);
    // Green carries no colour here, so it is 0.8 x (luma + noise).
    std::vector<cv::Mat> planes;
    cv::split(pic.mat(), planes);
    cv::Scalar mean, sd;
    cv::meanStdDev(planes[1], mean, sd);
    // Dividing by 0.8 undoes the effect's scaling and gives back the grey level: about 76.2 for
    // red and 29.1 for blue. The tolerance leaves room for whole-byte output and leftover noise.
    greyOf[i] = mean[0] / 0.8;
    EXPECT_NEAR(sd[0], 8.0, 1.5);  // 0.8 of the noise's 10
  }
  EXPECT_NEAR(greyOf[0], 255 * 0.299, 1.5);
  EXPECT_NEAR(greyOf[1], 255 * 0.114, 1.5);
}

// Each effect carries its own noise sequence from picture to picture. The second picture from the
// same effect must differ, while the first one from a new effect must repeat.
TEST_F(EffectsTest, BlackAndWhiteNoiseDiffersBetweenFramesButRepeatsPerEffect) {
  auto frame = MakeFrame();
  BlackAndWhiteEffect a, b;
  Picture p1(W, H, 3), p2(W, H, 3), p3(W, H, 3);
  ASSERT_EQ(p1.apply(&a, frame.get()), 0);
  ASSERT_EQ(p2.apply(&a, frame.get()), 0);
  ASSERT_EQ(p3.apply(&b, frame.get()), 0);
  EXPECT_NE(p1.bytes, p2.bytes);
  EXPECT_EQ(p1.bytes, p3.bytes);
}

// Holds FillNormal to OpenCV's own fill, value for value, so that pictures do not depend on which
// of the two made the noise.
TEST_F(EffectsTest, NormalNoiseInRunsMatchesOneWholePlaneFill) {
  // Widths either side of OpenCV's on-stack scratch (271/272 values), a frame's width, and a
  // plane that is a view with row padding; two planes in a row continue the same sequence.
  const cv::Size sizes[] = {{1, 1}, {271, 1}, {272, 2}, {273, 3}, {37, 53}, {1280, 4}};
  for (const cv::Size& size : sizes) {
    // Both generators start from the same seed and live across the two frames, so a miscount in
    // the first plane would spoil the second.
    cv::RNG ours(4294967295u), theirs(4294967295u);
    for (int frame = 0; frame < 2; ++frame) {
      // Five spare columns, two on the left and three on the right, are filled with -1. For width
      // 271 the view covers columns 2 to 272 and the last column is 275.
      cv::Mat padded(size.height, size.width + 5, CV_32FC1, cv::Scalar(-1));
      cv::Mat plane = padded(cv::Rect(2, 0, size.width, size.height));
      vmo::effects::FillNormal(ours, plane, 10.0);
      cv::Mat expected(size, CV_32FC1);
      theirs.fill(expected, cv::RNG::NORMAL, 0.0, 10.0);
      // A largest difference of 0.0 demands equality in each value, with no tolerance.
      EXPECT_EQ(cv::norm(plane, expected, cv::NORM_INF), 0.0) << size << " frame " << frame;
      // The outermost padding on both sides must still be -1, which shows that rows are stepped by
      // the plane's stride and not treated as one run.
      EXPECT_EQ(padded.at<float>(0, 0), -1.0f) << size;
      EXPECT_EQ(padded.at<float>(0, size.width + 4), -1.0f) << size;
    }
    // Equal states mean that both drew the same amount of random input, so whatever is drawn next
    // agrees too.
    EXPECT_EQ(ours.state, theirs.state) << size;
  }
}

// The kernel is split between a box and a Gaussian, both odd and at least 1. For the odd positive
// kernels listed, box + gauss - 1 equals the kernel: 9 + 7 - 1 = 15 and 161 + 161 - 1 = 321, so
// the two passes together reach as far as the single kernel.
TEST_F(EffectsTest, BlurKernelRules) {
  struct Case {
    int kernel, box, gauss;
  } cases[] = {{15, 9, 7}, {1, 1, 1}, {2, 1, 1}, {321, 161, 161}, {3, 3, 1}, {0, 1, 1}, {-7, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(BlurBgEffect::BoxSize(c.kernel), c.box) << c.kernel;
    EXPECT_EQ(BlurBgEffect::GaussianSize(c.kernel), c.gauss) << c.kernel;
  }
  // 640 * 0.5 = 320 is even and becomes 321, and 641 * 0.5 = 320.5 ends at 321 as well. A centred
  // kernel needs an odd size.
  EXPECT_EQ(BlurBgEffect::DerivedKernelSize(640, 0.5), 321);
  EXPECT_EQ(BlurBgEffect::DerivedKernelSize(641, 0.5), 321);
  // The product is far beyond the range of int, and converting it directly would be undefined, so
  // the result stops at the largest int.
  EXPECT_EQ(BlurBgEffect::DerivedKernelSize(100, 1e30), std::numeric_limits<int>::max());

  // Derived once from the first picture, then fixed.
  BlurBgEffect derived(-1, 0, 0, 0.5f);
  for (int w : {640, 1280}) {
    auto frame = MakeFrame(w, 8);
    Picture pic(w, 8, 3);
    ASSERT_EQ(pic.apply(&derived, frame.get()), 0);
    // Deriving again at width 1280 would give 641; the expected 321 shows that the first picture's
    // size is kept.
    EXPECT_EQ(derived.kernelSize(), 321);
  }

  // Kernel 1 or 2 leaves the background equal to the colour; a kernel of 0 does not fail.
  for (int k : {1, 2, 0}) {
    auto frame = MakeFrame();
    BlurBgEffect blur(k, 0, 0, 1.0f);
    Picture pic(W, H, 3);
    ASSERT_EQ(pic.apply(&blur, frame.get()), 0);
    // Alpha is 0 everywhere, so the whole picture is background and any smoothing at all would
    // show as a difference.
    EXPECT_EQ(cv::norm(pic.mat(), frame->colorOut.Mat(), cv::NORM_INF), 0) << k;
  }

  // Kernel 15: the background is exactly a 9x9 box then a 7x7 Gaussian of the whole colour.
  auto frame = MakeFrame();
  // Alpha 128 covers rows and columns 5 to 14, so pixel (7, 7) lies on a soft edge while both
  // tested corners are pure background.
  frame->alphaOut.Mat()(cv::Rect(5, 5, 10, 10)).setTo(128);
  BlurBgEffect blur(15, 0, 0, 1.0f);
  Picture pic(W, H, 4);
  ASSERT_EQ(pic.apply(&blur, frame.get()), 0);
  cv::Mat boxed, expected;
  // The box result is stored as bytes before the Gaussian runs, so swapping the passes or keeping
  // more precision between them could change single levels.
  cv::boxFilter(frame->colorOut.Mat(), boxed, -1, cv::Size(9, 9), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
  // With sigma 0 OpenCV derives it from the size: 0.3 * ((7 - 1) * 0.5 - 1) + 0.8 = 1.4.
  cv::GaussianBlur(boxed, expected, cv::Size(7, 7), 0, 0, cv::BORDER_REFLECT_101);
  // Corners depend on the border mode more than other pixels do, so they also check that both
  // passes reflect at the edge.
  EXPECT_EQ(pic.bgr(0, 0), expected.at<cv::Vec3b>(0, 0));
  EXPECT_EQ(pic.bgr(H - 1, W - 1), expected.at<cv::Vec3b>(H - 1, W - 1));
  EXPECT_EQ(pic.fourth(0, 0), 255);
  // Without blending: a soft-edge person pixel keeps its colour and carries its alpha.
  EXPECT_EQ(pic.bgr(7, 7), frame->colorOut.Mat().at<cv::Vec3b>(7, 7));
  EXPECT_EQ(pic.fourth(7, 7), 128);
}

// Uses a scene with distances known in advance, so the rings can be worked out by hand for phase
// 0.
TEST_F(EffectsTest, AuraPhaseAndRings) {
  ColorAuraEffect aura;
  auto frame = MakeFrame();
  frame->alphaOut.Mat()(cv::Rect(0, 0, 1, H)).setTo(255);  // person along the left column
  // With black input only the aura's own share is left in the background, and no colour has to be
  // subtracted.
  frame->colorOut.Mat().setTo(0);
  std::vector<uint16_t> phases;
  Picture first(W, H, 3);
  for (int i = 0; i < 3; ++i) {
    // Read before apply, because applying the effect moves the phase on for the next picture.
    phases.push_back(aura.phase());
    Picture pic(W, H, 3);
    ASSERT_EQ(pic.apply(&aura, frame.get()), 0);
    if (i == 0) first = pic;
  }
  // The phase falls by 10 per picture and wraps as a 16-bit unsigned value: 0 - 10 becomes 65526,
  // then 65516.
  EXPECT_EQ(phases, (std::vector<uint16_t>{0, 65526, 65516}));
  // Phase 0: column c is at distance c, H = |3c mod 511 - 255|; colour 0, so O = trunc(0.8 x JET(H)).
  cv::Mat wave(1, W, CV_8UC1), jet;
  // The remainder runs from 0 to 510, so after subtracting 255 the absolute value always fits a
  // byte. Column 10 gives |30 - 255| = 225.
  for (int c = 0; c < W; ++c) wave.at<uint8_t>(0, c) = uint8_t(std::abs((3 * c) % 511 - 255));
  cv::applyColorMap(wave, jet, cv::COLORMAP_JET);
  // Column 0 is the person and shows the frame's colour, so the comparison starts at 1.
  for (int c = 1; c < W; ++c) {
    const cv::Vec3b j = jet.at<cv::Vec3b>(0, c);
    // The factor is computed in float because the result is cut, not rounded; another precision
    // could move a value across a whole number.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(first.bgr(H / 2, c)[k], uint8_t(int(j[k] * (1.0f - 0.2f)))) << c;
  }

  // No person at all: one flat colour, no failure.
  auto empty = MakeFrame();
  // With no person there is nothing to measure a distance to. Only the return code is checked
  // here, not the colour.
  Picture pic(W, H, 3);
  ASSERT_EQ(pic.apply(&aura, empty.get()), 0);
}

// Requires the same floats as OpenCV's exact Euclidean transform, so one can stand in for the
// other without changing a picture.
TEST_F(EffectsTest, DistanceTransformEqualsOpenCvsPreciseOne) {
  // Random masks of several densities and shapes, a lone zero, zeros only on one edge, and a
  // second run on the same buffers at another size.
  cv::RNG rng(5);
  DistanceTransform transform;
  const struct {
    cv::Size size;
    double zeroShare;
  } cases[] = {{{1, 1}, 1.0}, {{7, 3}, 0.2}, {{64, 48}, 0.01}, {{64, 48}, 0.5}, {{320, 180}, 0.001}, {{3, 40}, 0.1}};
  for (const auto& c : cases) {
    cv::Mat mask(c.size, CV_8UC1), noise(c.size, CV_32F);
    rng.fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
    // The comparison writes 255 where it holds and 0 elsewhere. The noise stays below 1.0, so a
    // share of 1.0 gives a mask of zeros only.
    mask = noise >= c.zeroShare;
    // Forces at least one zero into each mask, since without one the distance to the nearest zero
    // has no meaning.
    mask.at<uint8_t>(c.size.height / 2, c.size.width / 3) = 0;
    cv::Mat want, got;
    cv::distanceTransform(mask, want, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    transform.Run(mask, got);
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << c.size << " " << c.zeroShare;
  }
  cv::Mat edge(30, 50, CV_8UC1, cv::Scalar(255)), want, got;
  // Zeros only in the last column make distances run the full width, up to 49 in column 0, and the
  // transform's buffers come from a case of another shape.
  edge.col(49).setTo(0);
  cv::distanceTransform(edge, want, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
  transform.Run(edge, got);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

// Follows the palette through single pixels, whose order matters because each one may change the
// entries that the next one sees.
TEST_F(EffectsTest, ColorDecimatePalette) {
  ColorDecimateEffect effect;
  auto frame = MakeFrame(2, 1);
  frame->colorOut.Mat().setTo(cv::Scalar::all(128));
  frame->alphaOut.Mat().setTo(255);
  Picture pic(2, 1, 3);
  ASSERT_EQ(pic.apply(&effect, frame.get()), 0);
  // First pixel: distance 49152 from black, stored in slot 0 and shown unchanged; the second finds
  // distance 0 and shows the (unchanged) entry.
  EXPECT_EQ(pic.bgr(0, 0), cv::Vec3b(128, 128, 128));
  EXPECT_EQ(pic.bgr(0, 1), cv::Vec3b(128, 128, 128));
  // The squared distance 3 * 128 * 128 = 49152 made the first pixel take a slot. The second
  // matched it, so only one slot was used.
  EXPECT_EQ(effect.nextSlot(), 1u);
  EXPECT_FLOAT_EQ(effect.palette()[0][0], 128.f);

  // Far colours fill the slots round-robin.
  ColorDecimateEffect roll;
  auto many = MakeFrame(21, 1);
  for (int c = 0; c < 21; ++c)
    many->colorOut.Mat().at<cv::Vec3b>(0, c) = c % 2 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(255, 0, 0);
  many->alphaOut.Mat().setTo(255);
  Picture big(21, 1, 3);
  ASSERT_EQ(big.apply(&roll, many.get()), 0);
  // Blue is 255 * 255 = 65025 from black and white is 130050 from blue, both far enough for a slot
  // of their own.
  EXPECT_EQ(roll.nextSlot(), 2u);  // blue, then white; later pixels are near one of them
}

// The scene has three bands: columns 0 to 9 without a reading, 10 to 19 with the invalid marker,
// and the rest at 1000. One pixel in each is compared for users at several depths.
TEST_F(EffectsTest, DepthBackgroundHidesThePersonBehindTheScene) {
  cv::Mat depth = Solid(W, H, CV_16SC1, cv::Scalar(1000));
  depth(cv::Rect(0, 0, 10, H)).setTo(0);      // no reading: 20000
  depth(cv::Rect(10, 0, 10, H)).setTo(-1);    // invalid marker: never behind the user
  DepthBackgroundEffect effect(Plane(Solid(W, H, CV_8UC3, cv::Scalar(kBg))), Plane(depth));
  auto frame = MakeFrame();
  frame->alphaOut.Mat().setTo(255);
  const cv::Mat& color = frame->colorOut.Mat();
  struct Case {
    bool user;
    int depth;
  } cases[] = {{false, 0}, {true, 500}, {true, 1500}, {true, 25000}};
  for (const Case& c : cases) {
    // The same frame serves all cases, so the user of the previous case has to go first.
    frame->users->clear();
    if (c.user) {
      vmo::userInfo u;
      u.body.meanDepth = c.depth;
      frame->users->push_back(u);
    }
    Picture pic(W, H, 3);
    ASSERT_EQ(pic.apply(&effect, frame.get()), 0);
    const int16_t user = int16_t(c.depth);
    // The person shows only when nearer than the scene. Without a user the depth counts as 0,
    // which is in front of all but the marked band.
    EXPECT_EQ(pic.bgr(3, 3), user < 20000 ? color.at<cv::Vec3b>(3, 3) : kBg) << c.depth;
    // The marker -1 is below each user depth tried here, so the scene covers the person even when
    // no user is listed.
    EXPECT_EQ(pic.bgr(3, 15), kBg) << c.depth;
    // Depths 0 and 500 are in front of 1000, while 1500 and 25000 are behind it.
    EXPECT_EQ(pic.bgr(3, 30), user < 1000 ? color.at<cv::Vec3b>(3, 30) : kBg) << c.depth;
  }
}

// The constructors take images of any size, so a misfit is found only on apply and is reported
// with the same -3 as a wrong picture size. Each effect here has a different misfit: the
// background, the depth plane, or no images at all.
TEST_F(EffectsTest, ImagesThatDoNotFitThePictureAreRefused) {
  auto frame = MakeFrame();
  TwoLayerEffect small(Solid(W - 1, H, CV_8UC3, cv::Scalar(kBg)), Solid(W, H, CV_8UC4, cv::Scalar::all(0)));
  DepthBackgroundEffect shortDepth(Plane(Solid(W, H, CV_8UC3, cv::Scalar(kBg))),
                                   Plane(Solid(W, H - 1, CV_16SC1, cv::Scalar(0))));
  DepthBackgroundEffect empty{HetMem(), HetMem()};
  for (VmoEffect* e : std::initializer_list<VmoEffect*>{&small, &shortDepth, &empty}) {
    Picture pic(W, H, 3);
    const auto before = pic.bytes;
    EXPECT_EQ(pic.apply(e, frame.get()), -3);
    EXPECT_EQ(pic.bytes, before);
  }
}

// The layer must bring an alpha channel and 8-bit values, so the three-channel and 16-bit files
// are refused although both are readable images.
TEST_F(EffectsTest, TwoLayerCreation) {
  const std::string bg = bgFile_;
  const std::string layer4 = dir_ + "/layer4.png", layer3 = dir_ + "/layer3.png", layer16 = dir_ + "/layer16.png";
  ASSERT_TRUE(cv::imwrite(layer4, Solid(W, H, CV_8UC4, cv::Scalar(1, 2, 3, 128))));
  ASSERT_TRUE(cv::imwrite(layer3, Solid(W, H, CV_8UC3, cv::Scalar(1, 2, 3))));
  ASSERT_TRUE(cv::imwrite(layer16, Solid(W, H, CV_16UC4, cv::Scalar(1, 2, 3, 4))));
  EXPECT_TRUE(TwoLayerEffect::Create(bg.c_str(), layer4.c_str()));
  EXPECT_FALSE(TwoLayerEffect::Create(bg.c_str(), layer3.c_str()));
  EXPECT_FALSE(TwoLayerEffect::Create(bg.c_str(), layer16.c_str()));
  EXPECT_FALSE(TwoLayerEffect::Create((dir_ + "/none.png").c_str(), layer4.c_str()));
  EXPECT_FALSE(TwoLayerEffect::Create(bg.c_str(), nullptr));

  // The layer's alpha blends it over the composed person.
  auto effect = TwoLayerEffect::Create(bg.c_str(), layer4.c_str());
  auto frame = MakeFrame();
  frame->alphaOut.Mat().setTo(255);
  Picture pic(W, H, 3);
  ASSERT_EQ(pic.apply(effect.get(), frame.get()), 0);
  const cv::Vec3b c = frame->colorOut.Mat().at<cv::Vec3b>(2, 2);
  // The product is formed in float and only then widened. Since the result is cut to a byte,
  // computing it in double throughout could give another level.
  const double y = double(128 * (1.0f / 255.0f));
  const uint8_t l[3] = {1, 2, 3};
  // Person alpha is full, so the layer lies over the plain frame colour: a channel of 200 under
  // layer value 2 gives 99.6 + 1.0 = 100.6, cut to 100.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(pic.bgr(2, 2)[k], uint8_t(int(c[k] * (1 - y) + l[k] * y)));
}

// A usable recording needs frame 0 with both a BGR and a Z image of equal size in its RAW group.
// Each case after the first breaks one of these conditions.
TEST_F(EffectsTest, DepthBackgroundFromARecording) {
  struct Case {
    const char* what;
    bool writeFrame0, writeBgr, writeZ;
    int zWidth;
    bool created;
  } cases[] = {
      {"complete", true, true, true, W, true},          {"no frame 0", false, true, true, W, false},
      {"no colour", true, false, true, W, false},        {"no depth", true, true, false, W, false},
      {"depth of another size", true, true, true, W - 2, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ + "/depth_bg.h5";
    {
      // The inner block ends the writer's life before Create opens the same path for reading.
      vmo::Hdf5If file;
      // All cases write to one path, so the test relies on write mode starting an empty file;
      // otherwise the case without frame 0 would find the previous one.
      ASSERT_EQ(file.Open(path, vmo::Hdf5If::MODE_WRITE, 1), 0);
      ASSERT_EQ(file.OpenFrame(c.writeFrame0 ? 0 : 1), 0);
      auto raw = file.Frame()->Group("RAW");
      if (c.writeBgr) raw->WriteImage("BGR", Plane(Solid(W, H, CV_8UC3, cv::Scalar(kBg))));
      if (c.writeZ) raw->WriteImage("Z", Plane(Solid(c.zWidth, H, CV_16SC1, cv::Scalar(0))));
    }
    auto effect = DepthBackgroundEffect::Create(path.c_str());
    EXPECT_EQ(effect != nullptr, c.created) << c.what;
    // Refused recordings end here; only a created effect can be applied.
    if (!effect) continue;
    auto frame = MakeFrame();
    Picture pic(W, H, 3);
    ASSERT_EQ(pic.apply(effect.get(), frame.get()), 0);
    EXPECT_EQ(pic.bgr(1, 1), kBg);
  }
  EXPECT_FALSE(DepthBackgroundEffect::Create((dir_ + "/none.h5").c_str()));
  EXPECT_FALSE(DepthBackgroundEffect::Create(nullptr));
}

// Repeats the basic checks through the C functions, where effects are raw pointers that the caller
// must destroy.
TEST_F(EffectsTest, CInterface) {
  auto frame = MakeFrame();
  frame->alphaOut.Mat()(cv::Rect(0, 0, W / 2, H)).setTo(255);
  // The handle is the frame's address under an opaque type. Ownership stays with the unique_ptr,
  // so it must not be released through the C interface.
  VmoFrame* handle = reinterpret_cast<VmoFrame*>(frame.get());
  VmoEffect* made[] = {vmo_effect_create_green_mask(),
                       vmo_effect_create_black_white(),
                       vmo_effect_create_color_aura(),
                       vmo_effect_create_blur_background(15, 0, 0, 1.0f),
                       vmo_effect_create_color_decimate(),
                       vmo_effect_create_image_background(bgFile_.c_str())};
  for (VmoEffect* e : made) {
    ASSERT_NE(e, nullptr);
    Picture pic(W, H, 4);
    // The image only points at the picture's bytes, so the output can be read from pic afterwards.
    VmoImage image{pic.bytes.data(), W, H, 4};
    EXPECT_EQ(vmo_effect_apply(e, handle, image), 0);
    // The last column is background with alpha 0, and the blur too has to write an opaque byte
    // there.
    EXPECT_EQ(pic.fourth(0, W - 1), 255);
    image.channels = 2;
    EXPECT_EQ(vmo_effect_apply(e, handle, image), -2);
    image.channels = 3;
    // The described size needs 40 * 31 * 3 = 3720 bytes and the buffer holds 4800, so the false
    // height still describes memory that exists.
    image.height = H + 1;
    EXPECT_EQ(vmo_effect_apply(e, handle, image), -3);
    // The image still has the wrong height, so the -1 shows that a missing frame is reported ahead
    // of a size mismatch.
    EXPECT_EQ(vmo_effect_apply(e, nullptr, image), -1);
    vmo_effect_destroy(e);
  }
  VmoImage image{nullptr, W, H, 3};
  EXPECT_EQ(vmo_effect_apply(nullptr, handle, image), -1);
  EXPECT_EQ(vmo_effect_create_image_background(nullptr), nullptr);
  EXPECT_EQ(vmo_effect_create_two_layer(bgFile_.c_str(), bgFile_.c_str()), nullptr);  // three-channel layer
  EXPECT_EQ(vmo_effect_create_depth_background((dir_ + "/none.h5").c_str()), nullptr);
  // Destroying null must be harmless, so callers can pass on the result of a failed create.
  vmo_effect_destroy(nullptr);
}
