// The extraction library's background effects applied to one 1280x720 frame.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "effects/BlackAndWhiteEffect.h"
#include "effects/BlurBgEffect.h"
#include "effects/ColorAuraEffect.h"
#include "effects/ColorDecimateEffect.h"
#include "effects/DepthBackgroundEffect.h"
#include "effects/GreenMaskEffect.h"
#include "effects/ImageBackgroundEffect.h"
#include "effects/TwoLayerEffect.h"
#include "frames/VmoFrame2D.h"

namespace {

constexpr int W = 1280, H = 720;

std::unique_ptr<vmo::Frame> MakeFrame() {
  vmo::frame_sizes_t s;
  // The four sizes are equal, so no plane of this frame is a scaled-down one. The mask below
  // covers columns 400 to 879 and rows 100 to 719, touching the bottom edge: 297,600 of 921,600
  // pixels, about a third.
  s.colorSize = s.colorProcSize = s.workSize = s.outputSize = {W, H};
  auto f = std::make_unique<vmo::Frame2D>(s);
  cv::randu(f->colorOut.Mat(), 0, 255);
  f->alphaOut.Mat().setTo(0);
  f->alphaOut.Mat()(cv::Rect(400, 100, 480, 620)).setTo(255);
  return f;
}

// The upper bound of randu is exclusive, so values run from 0 to 254, for the 16-bit type as well.
cv::Mat RandomImage(int type) {
  cv::Mat m(H, W, type);
  cv::randu(m, 0, 255);
  return m;
}

// The plane's format follows from the matrix type. The matrix must be W x H: with another size
// copyTo would reallocate its target instead of filling the plane.
vmo::HetMem Plane(const cv::Mat& m) {
  vmo::HetMem h(W, H, vmo::HetMem::Cv2InternalFormat(m.type()));
  m.copyTo(h.Mat());
  return h;
}

// Borrows the effect, which the EFFECT_BENCH function owns. Frame and picture are made once and
// reused for each pass.
void Run(benchmark::State& state, VmoEffect* effect, int channels) {
  auto frame = MakeFrame();
  std::vector<uint8_t> picture(size_t(W) * H * channels);
  // The first frame sizes the effect's buffers.
  vmo::ApplyEffect(effect, frame.get(), picture.data(), W, H, channels);
  // Taken after the warm-up call, so that the effect's first buffers are not charged to the timed
  // frames.
  const bench::AllocCount before = bench::AllocationsSoFar();
  int64_t frames = 0;
  for (auto _ : state) {
    if (vmo::ApplyEffect(effect, frame.get(), picture.data(), W, H, channels) != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(picture.data());
    ++frames;
  }
  const bench::AllocCount after = bench::AllocationsSoFar();
  if (bench::AllocationsCounted() && frames > 0)
    state.counters["allocs_per_frame"] = double(after.calls - before.calls) / double(frames);
}

// The picture is encoded on the first call only; later calls return the same path. This happens
// while the effect is being built, outside the timed loop.
std::string BackgroundFile() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / "velmoraapi_effects_bench_bg.png";
    cv::imwrite(p.string(), RandomImage(CV_8UC3));
    return p.string();
  }();
  return path;
}

}  // namespace

// The make expression is evaluated on each entry to the function, so each run starts with a fresh
// effect. The argument, 3 or 4, is the picture's channel count. Commas in make must stand inside
// parentheses, or the preprocessor splits them into further arguments.
#define EFFECT_BENCH(name, make)                                    \
  static void name(benchmark::State& state) {                       \
    std::unique_ptr<VmoEffect> effect = make;                       \
    Run(state, effect.get(), static_cast<int>(state.range(0)));     \
  }                                                                 \
  BENCHMARK(name)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

EFFECT_BENCH(BM_DepthBackground,
             std::make_unique<DepthBackgroundEffect>(Plane(RandomImage(CV_8UC3)), Plane(RandomImage(CV_16SC1))))
EFFECT_BENCH(BM_TwoLayer, std::make_unique<TwoLayerEffect>(RandomImage(CV_8UC3), RandomImage(CV_8UC4)))
EFFECT_BENCH(BM_GreenMask, std::make_unique<GreenMaskEffect>())
EFFECT_BENCH(BM_ImageBackground, std::unique_ptr<VmoEffect>(ImageBackgroundEffect::Create(BackgroundFile().c_str())))
EFFECT_BENCH(BM_BlackAndWhite, std::make_unique<BlackAndWhiteEffect>())
EFFECT_BENCH(BM_ColorAura, std::make_unique<ColorAuraEffect>())
// The application's blur level 10: kernel 15.
EFFECT_BENCH(BM_BlurBg_Level10, std::make_unique<BlurBgEffect>(15, 0.0, 0.0, 1.0f))
EFFECT_BENCH(BM_ColorDecimate, std::make_unique<ColorDecimateEffect>())

BENCHMARK_MAIN();
