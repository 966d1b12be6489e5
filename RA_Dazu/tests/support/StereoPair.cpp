// Textured stereo pair from the synthetic scene.
#include "StereoPair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace depth_test {
namespace {

// Renders a row-aligned image pair from scene planes and scores disparity maps against each other.
// Each row is handled in two passes: the first turns depth into a whole-pixel disparity, paints
// the first image and copies its pixels into the second through a one-row z-buffer. The second
// pass reads the finished buffer to mark the pixels that ended up hidden.
constexpr int kWallDepth = 2500;

// The splitmix64 finaliser: unsigned arithmetic wraps, so a given input gives the same bits on any
// platform.
uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Layer, row and column occupy separate bit ranges (from bit 56, from bit 28, from bit 0), so two
// positions in a picture never feed the same value to Mix under one seed.
uint8_t Texture(uint64_t seed, int layer, int row, int column) {
  return static_cast<uint8_t>(
      Mix(seed ^ (static_cast<uint64_t>(layer) << 56) ^ (static_cast<uint64_t>(row) << 28) ^ static_cast<uint64_t>(column)) &
      0xff);
}

// The hand is tested first because its pixels also carry a person's label.
int Layer(uint8_t part, int32_t label) {
  if (part == kPartPalm || part == kPartFinger) return 2;
  if (label >= kScenePerson) return 1;
  return 0;
}

}  // namespace

StereoPair RenderStereoPair(const ScenePlanes& scene, float fx, float baselineMm, uint64_t seed) {
  if (!(fx > 0.0f) || !(baselineMm > 0.0f)) throw std::invalid_argument("RenderStereoPair: fx and baseline must be positive");
  const int W = scene.depth.cols, H = scene.depth.rows;
  StereoPair pair;
  pair.first.create(H, W, CV_8UC1);
  pair.second.create(H, W, CV_8UC1);
  pair.truth.create(H, W, CV_16SC1);
  std::vector<int> zbuf(static_cast<size_t>(W)), disp(static_cast<size_t>(W)), z(static_cast<size_t>(W));
  for (int r = 0; r < H; ++r) {
    const int16_t* depth = scene.depth.ptr<int16_t>(r);
    const int32_t* label = scene.truth.ptr<int32_t>(r);
    const uint8_t* part = scene.parts.ptr<uint8_t>(r);
    uint8_t* a = pair.first.ptr<uint8_t>(r);
    uint8_t* b = pair.second.ptr<uint8_t>(r);
    // Uncovered parts of the second image show fresh wall texture.
    for (int c = 0; c < W; ++c) b[c] = Texture(seed + 1, 0, r, c);
    std::fill(zbuf.begin(), zbuf.end(), std::numeric_limits<int>::max());
    for (int c = 0; c < W; ++c) {
      z[static_cast<size_t>(c)] = depth[c] > 0 ? depth[c] : kWallDepth;
      const int layer = depth[c] > 0 ? Layer(part[c], label[c]) : 0;
      a[c] = Texture(seed, layer, r, c);
      // With fx 569.6 and a baseline of 84.27 mm, 1200 mm gives 40 pixels, the wall at 2500 mm
      // gives 19 and a hand at 900 mm gives 53.
      disp[static_cast<size_t>(c)] = static_cast<int>(std::lround(fx * baselineMm / z[static_cast<size_t>(c)]));
      const int t = c - disp[static_cast<size_t>(c)];
      if (t >= 0 && z[static_cast<size_t>(c)] < zbuf[static_cast<size_t>(t)]) {
        zbuf[static_cast<size_t>(t)] = z[static_cast<size_t>(c)];
        b[t] = a[c];
      }
    }
    int16_t* truth = pair.truth.ptr<int16_t>(r);
    for (int c = 0; c < W; ++c) {
      const int t = c - disp[static_cast<size_t>(c)];
      // Equal depths have equal disparities and so land on different targets; a matching depth
      // therefore means this very pixel won. The test must wait for the full row, as a nearer
      // pixel further right can still take the target.
      const bool visible = t >= 0 && zbuf[static_cast<size_t>(t)] == z[static_cast<size_t>(c)];
      truth[c] = static_cast<int16_t>(visible ? disp[static_cast<size_t>(c)] : -1);
    }
  }
  return pair;
}

StereoPair RenderPersonPair(int width, int height, int personShift, uint64_t seed) {
  const float fx = 0.89f * static_cast<float>(width);
  const ScenePlanes scene = SyntheticScene(width, height, fx).Render();
  // The disparity formula solved for the baseline, so the body at 1200 mm shifts by personShift.
  return RenderStereoPair(scene, fx, static_cast<float>(personShift) * 1200.0f / fx, seed);
}

MapAgreement CompareDisparityMaps(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != CV_16SC1 || b.type() != CV_16SC1)
    throw std::invalid_argument("CompareDisparityMaps: two CV_16SC1 maps of one size");
  MapAgreement m;
  for (int r = 0; r < a.rows; ++r)
    for (int c = 0; c < a.cols; ++c) {
      const int x = a.at<int16_t>(r, c), y = b.at<int16_t>(r, c);
      // A pixel with a disparity in just one map still counts as valid, which lowers the share.
      if (x < 0 && y < 0) continue;
      ++m.valid;
      m.same += x == y;
    }
  return m;
}

}  // namespace depth_test
