// GraphWeightSource: the solver's terms without geodesic and hard weights, contrast over the whole frame, damping only on background.
#include "legacy/GraphWeightSource.h"

#include <stdexcept>
#include <string>

#include <opencv2/core/mat.hpp>

#include "legacy/EdgeHistory.h"
#include "ue/UE_Config.h"

namespace {
constexpr uint8_t kBackgroundBits = 1 | 4;
// Keeps the pixel count, and the three colour bytes per pixel, within a 32-bit int: 3 * 2^28 is
// 805306368.
constexpr int64_t kMaxGraphPixels = int64_t(1) << 28;

// Returns the record by reference so that the checks can run inside the constructor's initialiser
// list, before a null pointer would be dereferenced.
const UE_Config& Checked(const UE_Config* config, int width, int height) {
  if (!config) throw std::invalid_argument("GraphWeightSource: no configuration");
  if (width < 1 || height < 1 || int64_t(width) * height > kMaxGraphPixels)
    throw std::invalid_argument("GraphWeightSource: bad size " + std::to_string(width) + "x" +
                                std::to_string(height));
  return *config;
}
}  // namespace

// Members are initialised in declaration order, and terms_ comes before pixelCount_. The size is
// therefore checked before width * height is multiplied as int; moving the members would lose
// that.
GraphWeightSource::GraphWeightSource(int width, int height, const UE_Config* config)
    : terms_(Checked(config, width, height)), config_(config), width_(width), height_(height),
      pixelCount_(width * height) {}

// A buffer longer than the frame is accepted here, while Prepare demands the exact size. The
// predicate admits every pixel, so no label or region limits the contrast estimate.
float GraphWeightSource::ComputeBeta(std::span<const uint8_t> color, int width, int height) {
  if (width < 0 || height < 0 || int64_t(color.size()) < int64_t(width) * height * 3)
    throw std::invalid_argument("GraphWeightSource::ComputeBeta: colour smaller than " + std::to_string(width) + "x" +
                                std::to_string(height));
  return GrabCutTerms::Beta(color.data(), width, height, [](int) { return true; });
}

void GraphWeightSource::Prepare(std::span<const uint8_t> color, std::span<const uint8_t> labels,
                                const PrepareRegions* regions, const ColorHistoryModel* colorHistory,
                                const EdgeHistory* edgeHistory, const GrabCutColorModels* colorModels,
                                const IntensityHistogram* lighting, UE_Data* current, UE_Data*) {
  if (int64_t(color.size()) != int64_t(pixelCount_) * 3 || int64_t(labels.size()) != pixelCount_)
    throw std::invalid_argument("GraphWeightSource::Prepare: colour of " + std::to_string(color.size()) +
                                " bytes or labels of " + std::to_string(labels.size()) + " for " +
                                std::to_string(width_) + "x" + std::to_string(height_));
  // Binding works on locals, and the members change after it has succeeded, so a throw leaves the
  // previous frame in place.
  ColorHistoryView view;
  GrabCutComponents components = GrabCutTerms::Bind("GraphWeightSource::Prepare", width_, height_, regions,
                                                    colorHistory, edgeHistory, colorModels, lighting, current, view);
  beta_ = ComputeBeta(color, width_, height_);
  // Both planes are borrowed, not copied: the caller has to keep them alive and unchanged for as
  // long as weights are read from this frame.
  color_ = color.data();
  labels_ = labels.data();
  colorHistoryView_ = view;
  // The local view ends with this call, so the components have to refer to the member copy
  // instead.
  if (components.history) components.history = &colorHistoryView_;
  components_ = components;
}

void GraphWeightSource::CheckPixel(int column, int row) const {
  // A null color_ doubles as the "not prepared" flag, since Prepare is what sets it.
  if (!color_) throw std::logic_error("GraphWeightSource: weights read before Prepare");
  if (column < 0 || column >= width_ || row < 0 || row >= height_)
    throw std::out_of_range("GraphWeightSource: pixel (" + std::to_string(column) + ", " + std::to_string(row) +
                            ") outside the frame");
}

void GraphWeightSource::CheckPlane(const cv::Mat& plane, const char* what) const {
  if (!color_) throw std::logic_error("GraphWeightSource: weights added before Prepare");
  // The adding loops walk a plane with one running index, which would go wrong if rows had padding
  // between them.
  if (plane.type() != CV_32FC1 || plane.rows != height_ || plane.cols != width_ || !plane.isContinuous())
    throw std::invalid_argument(std::string("GraphWeightSource: the ") + what + " plane is not a continuous " +
                                std::to_string(width_) + "x" + std::to_string(height_) + " float plane");
}

std::pair<float, float> GraphWeightSource::Node(int column, int row) const {
  const int i = row * width_ + column;
  const GrabCutTerminalTerms t = terms_.Terminal(components_, i, column, row, GrabCutTerms::Pack(color_ + 3 * size_t(i)));
  return {t.Foreground(), t.Background()};
}

// p is the pixel that owns the edge and n its left or upper neighbour. Just the label of p decides
// on damping, and the history entry is looked up at p as well; a null entry asks for the undamped
// weight.
float GraphWeightSource::EdgeWeight(int p, int n, bool horizontal) const {
  const int d = GrabCutTerms::Difference(color_ + 3 * size_t(p), color_ + 3 * size_t(n));
  // Only background edges are damped: the cut must still follow the user's own contours.
  if ((labels_[p] & kBackgroundBits) && terms_.DampingOn(components_)) {
    const EdgeHistoryEntry e = horizontal ? components_.edges->LeftEntry(p) : components_.edges->UpEntry(p);
    return terms_.EdgeWeight(beta_, d, &e);
  }
  return terms_.EdgeWeight(beta_, d, nullptr);
}

std::pair<float, float> GraphWeightSource::NodeWeights(int column, int row) const {
  CheckPixel(column, row);
  return Node(column, row);
}

// In a frame 640 wide, column 3 of row 2 is pixel 1283 and its left neighbour 1282. Column 0 is
// refused because p - 1 would be the last pixel of the row above.
float GraphWeightSource::HorizontalEdgeWeight(int column, int row) const {
  CheckPixel(column, row);
  if (column < 1) throw std::out_of_range("GraphWeightSource: column 0 has no left edge");
  const int p = row * width_ + column;
  return EdgeWeight(p, p - 1, true);
}

float GraphWeightSource::VerticalEdgeWeight(int column, int row) const {
  CheckPixel(column, row);
  if (row < 1) throw std::out_of_range("GraphWeightSource: row 0 has no upper edge");
  const int p = row * width_ + column;
  return EdgeWeight(p, p - width_, false);
}

// Adds to what the planes already hold, so the caller must initialise them. Both are checked
// before the first write, so a bad second plane leaves the first untouched.
void GraphWeightSource::AddNodeWeights(cv::Mat& foreground, cv::Mat& background) const {
  CheckPlane(foreground, "foreground");
  CheckPlane(background, "background");
  auto* f = foreground.ptr<float>();
  auto* b = background.ptr<float>();
  for (int r = 0, i = 0; r < height_; ++r)
    for (int c = 0; c < width_; ++c, ++i) {
      const auto [fw, bw] = Node(c, r);
      f[i] += fw;
      b[i] += bw;
    }
}

// Each neighbour pair is visited once, from its right or lower pixel. Column 0 of the horizontal
// plane and row 0 of the vertical one have no such edge and keep their values.
void GraphWeightSource::AddEdgeWeights(cv::Mat& horizontal, cv::Mat& vertical) const {
  CheckPlane(horizontal, "horizontal");
  CheckPlane(vertical, "vertical");
  auto* h = horizontal.ptr<float>();
  auto* v = vertical.ptr<float>();
  for (int r = 0, i = 0; r < height_; ++r)
    for (int c = 0; c < width_; ++c, ++i) {
      if (c > 0) h[i] += EdgeWeight(i, i - 1, true);
      if (r > 0) v[i] += EdgeWeight(i, i - width_, false);
    }
}
