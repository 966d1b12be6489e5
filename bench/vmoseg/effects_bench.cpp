// The segmentation library's effects at 1280x720.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <vector>

#include "vmo_seg.h"

namespace {
// Holds the pictures that each effect benchmark works on. The vectors own the pixels and the
// VmoSegBuf members describe them to the library by size, channel count and pointer; they are
// declared after the vectors because members are initialised in that order. EFFECT_BENCH builds
// one Frame per benchmark run, before the timed loop, and every iteration reuses it.
struct Frame {
  static constexpr int W = 1280, H = 720;
  std::vector<uint8_t> alpha = std::vector<uint8_t>(size_t(W) * H), image = std::vector<uint8_t>(size_t(W) * H * 3),
                       bg = std::vector<uint8_t>(size_t(W) * H * 3), out = std::vector<uint8_t>(size_t(W) * H * 4);
  VmoSegBuf a{W, H, 1, alpha.data()}, i{W, H, 3, image.data()}, b{W, H, 3, bg.data()}, o{W, H, 4, out.data()};
  Frame() {
    cv::Mat im(H, W, CV_8UC3, image.data());
    cv::randu(im, 0, 255);
    cv::Mat am(H, W, CV_8UC1, alpha.data());
    am.setTo(0);
    // The opaque block covers x 400 to 879 and y 100 to 719, about a third of the picture, and
    // reaches the bottom edge.
    am(cv::Rect(400, 100, 480, 620)).setTo(255);
  }
};
}  // namespace

// The call expression is pasted into the loop and must name the local f.
#define EFFECT_BENCH(name, call)                        \
  static void name(benchmark::State& state) {           \
    Frame f;                                            \
    for (auto _ : state) benchmark::DoNotOptimize(call); \
  }                                                     \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime();

EFFECT_BENCH(BM_BlurEffect, vmo_seg_blur_effect(&f.a, &f.i, &f.o))
EFFECT_BENCH(BM_BlurEffectColorspaceBGR, vmo_seg_blur_effect_colorspace(&f.a, &f.i, &f.b, COLOR_SPACE_BGR, 5))
EFFECT_BENCH(BM_ChromakeyEffect, vmo_seg_chromakey_effect(&f.a, &f.i, &f.o))
EFFECT_BENCH(BM_ColorAuraEffect, vmo_seg_color_aura_effect(&f.a, &f.i, &f.o))
EFFECT_BENCH(BM_ColorizeEffect, vmo_seg_colorize_effect(&f.a, &f.i, &f.o))
EFFECT_BENCH(BM_BlurAlpha, vmo_seg_blur_alpha(&f.a, &f.b))
EFFECT_BENCH(BM_OverlayBg, vmo_seg_overlay_bg(&f.a, &f.i, &f.b, &f.o))
EFFECT_BENCH(BM_SetAlphaChannel, vmo_seg_set_alpha_channel(&f.a, &f.i, &f.o))

BENCHMARK_MAIN();
