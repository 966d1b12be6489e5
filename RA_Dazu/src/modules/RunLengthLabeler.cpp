// RunLengthLabeler: one labelling pass with joins to the smaller index, one pass for small regions.
#include "modules/RunLengthLabeler.h"

#include <climits>
#include <stdexcept>

// Splits a byte map into 4-connected regions of equal value, using a union-find forest kept in
// regions_. The constructor fixes the size and allocates one label per pixel. Label empties the
// forest, gives provisional region indices in row order and joins regions that meet, then resolves
// each label to its root and overwrites small regions. Storage is reused, so each Label call
// replaces the labels and regions of the one before.
RunLengthLabeler::RunLengthLabeler(int width, int height) : width_(width), height_(height) {
  if (width < 1 || height < 1) throw std::invalid_argument("RunLengthLabeler: empty map size");
  pixels_ = int64_t(width) * height;
  // A map can open as many regions as it has pixels, so this bound keeps region indices within
  // int32_t.
  if (pixels_ > INT32_MAX) throw std::invalid_argument("RunLengthLabeler: map too large");
  labels_ = std::make_unique<int32_t[]>(static_cast<size_t>(pixels_));
}

RunLengthLabeler::~RunLengthLabeler() = default;

int32_t RunLengthLabeler::Root(int32_t index) const {
  while (regions_[static_cast<size_t>(index)].parent != index) index = regions_[static_cast<size_t>(index)].parent;
  return index;
}

int32_t RunLengthLabeler::NewRegion(uint8_t value) {
  const auto index = static_cast<int32_t>(regions_.size());
  regions_.push_back(LabelRegion{index, value, 1});
  return index;
}

void RunLengthLabeler::Label(uint8_t* map, int minimumSize) {
  if (!map) throw std::invalid_argument("RunLengthLabeler::Label: null map");
  regions_.clear();
  int32_t* label = labels_.get();
  const int32_t w = width_;
  // Joins the pixel to the region of a neighbour with the same value, or opens a region.
  auto attach = [&](int64_t i, int64_t neighbour) {
    if (map[i] == map[neighbour]) {
      const int32_t root = Root(label[neighbour]);
      label[i] = root;
      ++regions_[static_cast<size_t>(root)].count;
    } else {
      label[i] = NewRegion(map[i]);
    }
  };

  label[0] = NewRegion(map[0]);
  for (int32_t x = 1; x < w; ++x) attach(x, x - 1);
  // The first row and column are done apart so that the main loop can read i - 1 and i - w without
  // bounds checks.
  for (int32_t y = 1; y < height_; ++y) attach(int64_t(y) * w, int64_t(y - 1) * w);
  for (int32_t y = 1; y < height_; ++y) {
    for (int32_t x = 1; x < w; ++x) {
      const int64_t i = int64_t(y) * w + x;
      int32_t a = -1;
      if (map[i] == map[i - 1]) a = Root(label[i - 1]);
      if (map[i] == map[i - w]) {
        const int32_t b = Root(label[i - w]);
        if (a < 0) {
          a = b;
        } else if (a != b) {
          // The smaller index stays root, so parent links only lead downwards and Root must end.
          // With left root 5 and upper root 2, region 5 gets parent 2 and region 2 takes over its
          // count.
          const int32_t small = a < b ? a : b;
          const int32_t large = a < b ? b : a;
          regions_[static_cast<size_t>(large)].parent = small;
          regions_[static_cast<size_t>(small)].count += regions_[static_cast<size_t>(large)].count;
          a = small;
        }
      }
      if (a >= 0) {
        label[i] = a;
        ++regions_[static_cast<size_t>(a)].count;
      } else {
        label[i] = NewRegion(map[i]);
      }
    }
  }
  // A second pass is needed because pixels labelled before a join still name the absorbed region,
  // and counts are final only now.
  for (int64_t i = 0; i < pixels_; ++i) {
    const int32_t root = Root(label[i]);
    label[i] = root;
    if (regions_[static_cast<size_t>(root)].count < minimumSize) map[i] = 1;
  }
}
