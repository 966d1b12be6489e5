// The single-pass blurred background against the plain chain: library box filter, library Gaussian,
// then a per-pixel choice of colour or blur.
#include <gtest/gtest.h>
#include <pthread.h>
#include <tbb/global_control.h>

#include <opencv2/imgproc.hpp>

#include <optional>
#include <thread>
#include <vector>

#include "effects/BlurBgEffect.h"
#include "effects/BlurComposer.h"
#include "effects/VmoEffect.h"
#include "frames/VmoFrame2D.h"

using vmo::effects::BlurComposer;

namespace {

struct Scene {
  cv::Mat color, alpha;
};

// Random colour with a soft-edged person (alpha 1..255 inside, 0 outside) and a few lone pixels.
Scene MakeScene(int w, int h, uint64_t seed) {
  Scene s{cv::Mat(h, w, CV_8UC3), cv::Mat::zeros(h, w, CV_8UC1)};
  cv::RNG rng(seed);
  rng.fill(s.color, cv::RNG::UNIFORM, 0, 256);
  cv::ellipse(s.alpha, {w / 2, h / 2}, {w / 4 + 1, h / 3 + 1}, 0, 0, 360, cv::Scalar(255), -1);
  cv::Mat edge(h, w, CV_8UC1);
  rng.fill(edge, cv::RNG::UNIFORM, 1, 256);
  edge.copyTo(s.alpha, s.alpha != 0);
  for (int i = 0; i < 20; ++i) s.alpha.at<uint8_t>(rng.uniform(0, h), rng.uniform(0, w)) = 1;
  return s;
}

// The other way round: person nearly everywhere, the background only in a small ellipse, a few lone
// pixels and at each corner, so the blur is needed in scattered blocks next to the borders.
Scene MakeMostlyPersonScene(int w, int h, uint64_t seed) {
  Scene s{cv::Mat(h, w, CV_8UC3), cv::Mat(h, w, CV_8UC1)};
  cv::RNG rng(seed);
  rng.fill(s.color, cv::RNG::UNIFORM, 0, 256);
  rng.fill(s.alpha, cv::RNG::UNIFORM, 1, 256);
  cv::ellipse(s.alpha, {w / 3, h / 2}, {w / 10 + 1, h / 8 + 1}, 0, 0, 360, cv::Scalar(0), -1);
  for (int i = 0; i < 20; ++i) s.alpha.at<uint8_t>(rng.uniform(0, h), rng.uniform(0, w)) = 0;
  for (auto [y, x] : {std::pair{0, 0}, {0, w - 1}, {h - 1, 0}, {h - 1, w - 1}}) s.alpha.at<uint8_t>(y, x) = 0;
  return s;
}

// The person everywhere but one pixel a row, at a column that moves by 17 from row to row: the
// blur is needed in lone blocks at every place a row's blocks can take.
Scene MakeLonePixelScene(int w, int h, uint64_t seed) {
  Scene s{cv::Mat(h, w, CV_8UC3), cv::Mat(h, w, CV_8UC1, cv::Scalar(255))};
  cv::RNG rng(seed);
  rng.fill(s.color, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < h; ++y) s.alpha.at<uint8_t>(y, (y * 17) % w) = 0;
  return s;
}

cv::Mat Reference(const Scene& s, int box, int gauss, double sx, double sy, int channels) {
  cv::Mat boxed, blurred;
  cv::boxFilter(s.color, boxed, -1, cv::Size(box, box), cv::Point(-1, -1), true, cv::BORDER_REFLECT_101);
  cv::GaussianBlur(boxed, blurred, cv::Size(gauss, gauss), sx, sy, cv::BORDER_REFLECT_101);
  cv::Mat out(s.color.size(), CV_8UC(channels));
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x) {
      const uint8_t a = s.alpha.at<uint8_t>(y, x);
      const cv::Vec3b p = a != 0 ? s.color.at<cv::Vec3b>(y, x) : blurred.at<cv::Vec3b>(y, x);
      uint8_t* o = out.ptr<uint8_t>(y) + x * channels;
      for (int c = 0; c < 3; ++c) o[c] = p[c];
      if (channels == 4) o[3] = a != 0 ? a : 255;
    }
  return out;
}

std::unique_ptr<vmo::Frame> FrameOf(const Scene& s) {
  vmo::frame_sizes_t sz;
  sz.colorSize = sz.colorProcSize = sz.workSize = sz.outputSize = {s.color.cols, s.color.rows};
  auto f = std::make_unique<vmo::Frame2D>(sz);
  s.color.copyTo(f->colorOut.Mat());
  s.alpha.copyTo(f->alphaOut.Mat());
  return f;
}

cv::Mat ApplyBlur(BlurBgEffect& e, const Scene& s, int channels) {
  auto frame = FrameOf(s);
  cv::Mat out(s.color.size(), CV_8UC(channels), cv::Scalar::all(77));
  EXPECT_EQ(vmo::ApplyEffect(&e, frame.get(), out.data, out.cols, out.rows, channels), 0);
  return out;
}

}  // namespace

TEST(BlurComposer, MatchesTheLibraryChain) {
  struct Case {
    int box, gauss;
    double sx, sy;
    int w, h, channels, threads;  // threads 0: the default pool, several bands
    enum Kind { Person, MostlyPerson, LonePixels } kind = Person;
  } cases[] = {
      {9, 7, 15.0, 0.0, 1280, 720, 3, 0},  // the application's level 10
      {9, 7, 15.0, 0.0, 1280, 720, 4, 1},
      {9, 7, 0.0, 0.0, 641, 359, 4, 0},    // odd sizes: vector tails on every stage
      {3, 3, 0.0, 0.0, 97, 61, 3, 0},
      {1, 1, 0.0, 0.0, 33, 17, 3, 1},      // no blur at all
      {15, 15, 0.3, 5.0, 301, 203, 3, 0},  // largest sizes; a sharp kernel with a centre above 128
      {13, 11, 2.0, 0.7, 50, 31, 4, 0},    // barely larger than both filters
      {5, 1, 0.0, 0.0, 200, 100, 3, 0},
      {9, 7, 15.0, 0.0, 1280, 720, 3, 0, Case::MostlyPerson},  // the blur needed in scattered blocks only
      {15, 15, 0.3, 5.0, 301, 203, 4, 1, Case::MostlyPerson},
      {13, 13, 0.0, 0.0, 1041, 97, 3, 0, Case::MostlyPerson},  // a last block of one pixel
      {9, 7, 15.0, 0.0, 1297, 200, 3, 1, Case::LonePixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box << "/" << c.gauss << " sigma " << c.sx << "," << c.sy << " " << c.w
                                      << "x" << c.h << "x" << c.channels << " threads " << c.threads
                                      << " scene " << int(c.kind));
    std::optional<tbb::global_control> limit;
    if (c.threads) limit.emplace(tbb::global_control::max_allowed_parallelism, c.threads);
    const uint64_t seed = uint64_t(c.w) * 131 + c.box;
    const Scene s = c.kind == Case::MostlyPerson ? MakeMostlyPersonScene(c.w, c.h, seed)
                    : c.kind == Case::LonePixels ? MakeLonePixelScene(c.w, c.h, seed)
                                                 : MakeScene(c.w, c.h, seed);
    const cv::Mat expected = Reference(s, c.box, c.gauss, c.sx, c.sy, c.channels);
    // Every form of the row steps this processor runs, each finishing its rows with the narrower ones.
    for (auto rows : {BlurComposer::Rows::Baseline, BlurComposer::Rows::Avx2, BlurComposer::Rows::Avx512}) {
      if (rows > BlurComposer::Widest()) continue;
      SCOPED_TRACE(::testing::Message() << "form " << int(rows));
      BlurComposer composer(c.box, c.gauss, c.sx, c.sy, rows);
      ASSERT_TRUE(composer.usable());
      ASSERT_TRUE(composer.fits(c.w, c.h));
      cv::Mat out(c.h, c.w, CV_8UC(c.channels), cv::Scalar::all(77));
      composer.compose(s.color, s.alpha, out);
      EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    }
  }
}

TEST(BlurComposer, RefusesWhatItCannotReproduce) {
  for (auto [box, gauss] : {std::pair{17, 7}, {9, 17}, {8, 7}, {9, 6}, {0, 7}, {9, -1}})
    EXPECT_FALSE(BlurComposer(box, gauss, 0, 0).usable()) << box << "/" << gauss;
  BlurComposer c(9, 7, 0, 0);
  EXPECT_FALSE(c.fits(8, 100));
  EXPECT_FALSE(c.fits(100, 8));
  EXPECT_TRUE(c.fits(9, 9));
}

// Every level the application offers, and pictures too small for the single pass (the library's
// filters then run), give what the plain chain gives.
TEST(BlurComposer, EffectAtEveryLevelAndSize) {
  for (int level = 0; level <= 20; ++level) {
    const int k = level + 5;
    BlurBgEffect e(k, k, 0.0, 1.0f);
    const Scene s = MakeScene(161, 97, level);
    EXPECT_EQ(cv::norm(ApplyBlur(e, s, 3), Reference(s, BlurBgEffect::BoxSize(k), BlurBgEffect::GaussianSize(k), k, 0, 3),
                       cv::NORM_INF),
              0)
        << level;
  }
  for (auto [w, h] : {std::pair{5, 40}, {40, 5}, {8, 8}, {9, 9}}) {
    BlurBgEffect e(15, 0.0, 0.0, 1.0f);
    const Scene s = MakeScene(w, h, 3);
    EXPECT_EQ(cv::norm(ApplyBlur(e, s, 4), Reference(s, 9, 7, 0, 0, 4), cv::NORM_INF), 0) << w << "x" << h;
  }
  // A derived kernel beyond the single pass (81 at this width: 41 x 41 box and Gaussian) still blurs.
  BlurBgEffect derived(-1, 0.0, 0.0, 0.5f);
  const Scene s = MakeScene(160, 90, 9);
  EXPECT_EQ(cv::norm(ApplyBlur(derived, s, 3), Reference(s, 41, 41, 0, 0, 3), cv::NORM_INF), 0);
}

// Effects made and applied on two threads at once share only the process-wide rounding probe.
TEST(BlurComposerConcurrent, TwoEffectsOnTwoThreads) {
  const Scene s = MakeScene(320, 180, 11);
  const cv::Mat expected = Reference(s, 9, 7, 15.0, 0, 3);
  std::vector<cv::Mat> results(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      pthread_setname_np(pthread_self(), "blur-test");
      BlurBgEffect e(15, 15.0, 0.0, 1.0f);
      for (int i = 0; i < 3; ++i) results[t] = ApplyBlur(e, s, 3);
    });
  for (auto& th : threads) th.join();
  for (const cv::Mat& r : results) EXPECT_EQ(cv::norm(r, expected, cv::NORM_INF), 0);
}
