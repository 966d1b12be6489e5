// Per-frame post steps: key-colour encoder (1920x1080, one thread and all threads), decoder, drop shadow (1280x720).
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <vector>

#include "Chromakey.h"
#include "DropShadow.h"
#include "ZDecoder.h"
#include "frames/VmoFrame.h"

namespace {

// A person-shaped alpha over a random picture.
struct Scene {
  cv::Mat bgr, alpha;
  Scene(int w, int h) : bgr(h, w, CV_8UC3), alpha(cv::Mat::zeros(h, w, CV_8UC1)) {
    cv::randu(bgr, 0, 255);
    // Angles 180 to 360 draw the upper half of an ellipse centred on the bottom edge. At 1920x1080
    // the shoulders reach from row 1080 up to 270, 480 pixels to either side, and the head is a
    // disc of radius 154 around (960, 270).
    cv::ellipse(alpha, {w / 2, h}, {w / 4, h * 3 / 4}, 0, 180, 360, cv::Scalar(255), cv::FILLED);
    cv::circle(alpha, {w / 2, h / 4}, h / 7, cv::Scalar(255), cv::FILLED);
  }
};

struct Planes {
  std::vector<uint8_t> y, u, v;
  // Chroma is halved in both directions: 1920x1080 takes 2,073,600 bytes for y and 518,400 each
  // for u and v. Odd sizes would round down.
  Planes(int w, int h) : y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(size_t(w / 2) * (h / 2)) {}
};

void Encode(benchmark::State& state, vmo::Chromakey::Path path, int threads) {
  constexpr int W = 1920, H = 1080;
  Scene s(W, H);
  Planes p(W, H);
  const vmo::Chromakey key;
  // Holds until Encode returns, so one benchmark's limit does not carry over to the next.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  for (auto _ : state) {
    key.run(s.bgr, p.y.data(), p.u.data(), p.v.data(), s.alpha, 16, W, H, path);
    benchmark::DoNotOptimize(p.y.data());
  }
  state.counters["threads"] = threads;
}

void BM_ZEncodeVector_1080p_1Thread(benchmark::State& s) { Encode(s, vmo::Chromakey::Path::Vector, 1); }
void BM_ZEncodeVector_1080p_AllThreads(benchmark::State& s) {
  Encode(s, vmo::Chromakey::Path::Vector, tbb::info::default_concurrency());
}
void BM_ZEncodeScalar_1080p(benchmark::State& s) { Encode(s, vmo::Chromakey::Path::Scalar, 1); }

void BM_ZDecode_1080p(benchmark::State& state) {
  constexpr int W = 1920, H = 1080;
  Scene s(W, H);
  Planes p(W, H);
  // Encoded once before the loop, so only decoding is timed, on planes that really carry a key.
  vmo::Chromakey().run(s.bgr, p.y.data(), p.u.data(), p.v.data(), s.alpha, 16, W, H);
  vmo::ZDecoder dec;
  for (auto _ : state) {
    vmo::Frame* f = dec.Decode(p.y.data(), p.u.data(), p.v.data(), 16, W, H);
    benchmark::DoNotOptimize(f);
    // The frame is not deleted here. Its borrowed flag is cleared each round, so that it is no
    // longer marked as taken when Decode is called again.
    f->borrowed.store(false);
  }
}

void BM_DropShadow_720p(benchmark::State& state) {
  constexpr int W = 1280, H = 720;
  Scene s(W, H);
  cv::Mat color, alpha;
  for (auto _ : state) {
    // Each pass gets fresh copies, so whatever the call writes into them does not feed the next
    // one. The pause keeps the copying out of the result.
    state.PauseTiming();
    s.bgr.copyTo(color);
    s.alpha.copyTo(alpha);
    state.ResumeTiming();
    vmo::DropShadow(color, alpha, 0, 255);
  }
}

}  // namespace

// Real time, because work spread over TBB's threads is not seen in the main thread's CPU time.
BENCHMARK(BM_ZEncodeVector_1080p_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZEncodeVector_1080p_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZEncodeScalar_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZDecode_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DropShadow_720p)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
