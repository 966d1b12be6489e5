// Colour conversion and letterbox resize at camera sizes: BGR -> I420 integer against SSE4.2, 1080p -> 360p.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "utils/buffer_helper.h"
#include "utils/smart_resize.h"

namespace {

// Times two BGR to I420 encoders and one resize on a synthetic 1080p picture. The picture and the
// destination buffers are made before the timed loop, so only the conversion is measured.
constexpr int kW = 1920, kH = 1080;

std::vector<unsigned char> RandomBgr(int w, int h) {
  std::mt19937 rng(42);
  // The distribution draws int because the standard does not allow character types there; the cast
  // cannot lose anything within 0 to 255.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> v(size_t(w) * h * 3);
  for (auto& b : v) b = static_cast<unsigned char>(byte(rng));
  return v;
}

// The encoder is a template argument, so both versions run the same loop on the same seeded
// picture.
template <bool (*Encode)(const unsigned char*, unsigned char**, int, int, int)>
void BM_BGRToI420(benchmark::State& state) {
  const auto bgr = RandomBgr(kW, kH);
  // Chroma is halved both ways: 2,073,600 bytes of Y, then 960 * 540 = 518,400 each for U and V.
  std::vector<unsigned char> y(size_t(kW) * kH), u(size_t(kW / 2) * (kH / 2)), v(u.size());
  unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  for (auto _ : state) {
    Encode(bgr.data(), planes, kW, kH, kW * 3);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bgr.size()));
}

void BM_SmartResize1080pTo360p(benchmark::State& state) {
  const auto bgr = RandomBgr(kW, kH);
  std::vector<unsigned char> dst(size_t(640) * 360 * 3);
  vmo::SmartResize resizer;
  for (auto _ : state) {
    resizer.Resize(bgr.data(), kW, kH, dst.data(), 640, 360, 3);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_BGRToI420, vmo::BGRToYUV420_Int)->Name("BM_BGRToI420_Int_1920x1080")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_BGRToI420, vmo::BGRToYUV420_SSEOpt)->Name("BM_BGRToI420_SSE_1920x1080")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmartResize1080pTo360p)->Unit(benchmark::kMicrosecond);
