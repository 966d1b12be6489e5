// Legacy colour side: building and cutting the max-flow graph over the uncertain band around a
// person, and one edge-history update, at the colour stage's processing size.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "legacy/EdgeHistory.h"
#include "legacy/GraphCut.h"
#include "ue/UE_Config.h"

namespace {

// Draws a synthetic person, sorts its pixels into definite and uncertain by their distance to the
// outline, and times graph and edge-history work on the result. Scene is built once per benchmark
// and stays const; its Build turns the uncertain pixels into graph nodes, using the labels of
// their neighbours for hard links. The two graph benchmarks share Build: one times it, the other
// runs it with the clock paused so that only the cut is measured. The edge-history benchmark needs
// just the scene's colours and labels.
constexpr int kW = 296, kH = 200, kBand = 20;

// Head, neck, sloping shoulders and torso down to the bottom edge.
cv::Mat PersonMask() {
  cv::Mat m(kH, kW, CV_8UC1, cv::Scalar(0));
  cv::ellipse(m, {148, 45}, {22, 28}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  cv::rectangle(m, cv::Rect(138, 65, 20, 20), cv::Scalar(255), cv::FILLED);
  // The two vertices at y = 200 lie one row below the last row, 199; the fill is clipped there, so
  // the torso touches the bottom edge without a gap.
  const std::vector<cv::Point> torso{{100, 200}, {98, 105}, {118, 85}, {178, 85}, {198, 105}, {196, 200}};
  cv::fillConvexPoly(m, torso, cv::Scalar(255));
  return m;
}

struct Scene {
  Scene() {
    mask = PersonMask();
    colour.create(kH, kW, CV_8UC3);
    // These means are repeated as literals in Build (90, 100, 110 here, 150, 120, 100 for the
    // person); change both places together or the likelihoods no longer fit the picture.
    cv::randn(colour, cv::Scalar(90, 100, 110), cv::Scalar(25, 25, 25));
    cv::Mat person(kH, kW, CV_8UC3);
    cv::randn(person, cv::Scalar(150, 120, 100), cv::Scalar(25, 25, 25));
    person.copyTo(colour, mask);
    // The band: within kBand pixels of the outline, on either side.
    cv::Mat inside, outside;
    // distanceTransform gives each non-zero pixel its distance to the nearest zero, so the mask
    // yields distances inside the person and the inverted mask those outside.
    cv::distanceTransform(mask, inside, cv::DIST_L2, 3);
    cv::distanceTransform(255 - mask, outside, cv::DIST_L2, 3);
    band.assign(size_t(kW) * kH, -1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool in = mask.at<uint8_t>(y, x) != 0;
        const float d = in ? inside.at<float>(y, x) : outside.at<float>(y, x);
        // Node numbers follow raster order and -1 marks a pixel outside the band; when the loops
        // end, nodes is the band's pixel count.
        if (d <= kBand) band[size_t(y * kW + x)] = nodes++;
        // The limit is inclusive: a person pixel at distance 20 gets 2, one at 21 gets 8, and a
        // background pixel at 21 gets 1.
        labels.push_back(in ? (d <= kBand ? 2 : 8) : (d <= kBand ? 2 : 1));
      }
  }
  // Colour likelihood against the two means, the definite pixels next to the band as hard links,
  // contrast-weighted edges between band neighbours.
  void Build(GraphCut<float>& g) const {
    // The benchmarks reuse one graph, so the nodes of the previous iteration have to go before new
    // ones are added.
    g.Reset();
    std::vector<GraphCut<float>::Node*> node(band.size(), nullptr);
    auto diff = [&](int y0, int x0, int y1, int x1) {
      const cv::Vec3b a = colour.at<cv::Vec3b>(y0, x0), b = colour.at<cv::Vec3b>(y1, x1);
      return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = size_t(y * kW + x);
        if (band[i] < 0) continue;
        const cv::Vec3b c = colour.at<cv::Vec3b>(y, x);
        // City-block distance to the person mean. A pixel exactly on that mean has dfg 0 and dbg
        // 60 + 20 + 10 = 90, which gives source 3 and sink 0.
        const float dfg = float(std::abs(c[0] - 150) + std::abs(c[1] - 120) + std::abs(c[2] - 100));
        const float dbg = float(std::abs(c[0] - 90) + std::abs(c[1] - 100) + std::abs(c[2] - 110));
        float source = dbg / 30.0f, sink = dfg / 30.0f;
        for (auto [dy, dx] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
          const int yy = y + dy, xx = x + dx;
          if (yy < 0 || yy >= kH || xx < 0 || xx >= kW) continue;
          const uint8_t l = labels[size_t(yy * kW + xx)];
          // The colour term reaches at most 465 / 30 = 15.5 and four edges at most 200, so a
          // single definite neighbour outweighs them all.
          if (l == 8) source += 1000.0f;
          if (l == 1) sink += 1000.0f;
        }
        node[i] = g.AddNode(source, sink);
        // Only the left and upper neighbours are linked: raster order has already created their
        // nodes, and each pair is joined once. The x > 0 test keeps i - 1 from reaching the end of
        // the row above.
        if (x > 0 && node[i - 1]) {
          // Equal colours give the full weight 50; a summed difference of 60 gives 50 / e, about
          // 18.4, so cuts are cheaper along strong contrast.
          const float w = 50.0f * std::exp(-float(diff(y, x, y, x - 1)) / 60.0f);
          g.AddEdge(node[i], node[i - 1], w, w);
        }
        if (y > 0 && node[i - kW]) {
          const float w = 50.0f * std::exp(-float(diff(y, x, y - 1, x)) / 60.0f);
          g.AddEdge(node[i], node[i - kW], w, w);
        }
      }
  }
  cv::Mat mask, colour;
  std::vector<int> band;
  std::vector<uint8_t> labels;
  int nodes = 0;
};

}  // namespace

static void BM_GraphCut_Build_296x200_Band20(benchmark::State& state) {
  const Scene scene;
  GraphCut<float> g(kW, kH);
  for (auto _ : state) {
    scene.Build(g);
    benchmark::DoNotOptimize(g.NodeCount());
  }
  state.counters["nodes"] = scene.nodes;
}
BENCHMARK(BM_GraphCut_Build_296x200_Band20)->Unit(benchmark::kMillisecond);

static void BM_GraphCut_MaxFlow_296x200_Band20(benchmark::State& state) {
  const Scene scene;
  GraphCut<float> g(kW, kH);
  for (auto _ : state) {
    state.PauseTiming();
    scene.Build(g);
    state.ResumeTiming();
    benchmark::DoNotOptimize(g.MaxFlow());
  }
  state.counters["nodes"] = scene.nodes;
}
BENCHMARK(BM_GraphCut_MaxFlow_296x200_Band20)->Unit(benchmark::kMillisecond);

static void BM_EdgeHistory_Update_296x200(benchmark::State& state) {
  const Scene scene;
  UE_Config cfg;
  EdgeHistory h(kW, kH, &cfg);
  // A view, not a copy: it relies on the rows of colour lying together without padding, as
  // create() allocates them, and on scene outliving it.
  const std::span<const uint8_t> colour(scene.colour.data, size_t(kW) * kH * 3);
  for (auto _ : state) {
    h.Update(colour, scene.labels);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EdgeHistory_Update_296x200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
