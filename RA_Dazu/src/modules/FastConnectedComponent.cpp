// FastConnectedComponent: labelling passes, root resolution and the mask filters.
#include "modules/FastConnectedComponent.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "modules/ConnectedScan.h"
#include "utils/race_handover.h"

namespace {

// Finds connected regions with a union-find table and filters them by size or border contact. A
// labelling pass fills provisional_ with a label per pixel and table_ with a parent and pixel
// count per label, joining a pixel to its left and upper neighbours as a row accessor decides.
// Run, RunWithCustomCompare and the filters then resolve labels to their roots, in parallel over
// rows, and write the root or -1. Both members belong to the latest pass, which clears the table
// first, so an object must not serve two labelling calls at once.
constexpr int kGrain = 16;

// The root walk, local so that the hot loops inline it (the exported member cannot be inlined
// inside a shared library).
inline int Root(const FastConnectedComponent::Entry* table, int label) {
  return connected_scan::FindRoot(table, label);
}

// The removed entry keeps its old count, so a component's full size stands only in its root.
inline void MergeSize(FastConnectedComponent::Entry& kept, const FastConnectedComponent::Entry& removed) {
  kept.size += removed.size;
}

void Require(const cv::Mat& m, int type, const char* what) {
  if (m.dims > 2 || (!m.empty() && m.type() != type))
    throw std::invalid_argument(std::string("FastConnectedComponent: ") + what + " has the wrong type");
}

void CreateLabels(const cv::Mat& like, cv::Mat& labels) { labels.create(like.rows, like.cols, CV_32S); }

// Calls body once per row, concurrently for different rows, so body may write only to its own row.
// Ranges of 16 rows or fewer are not split further.
template <typename Body>
void ForRows(int rows, const Body& body) {
  if (rows <= 0) return;
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(
      tbb::blocked_range<int>(0, rows, kGrain),
      [&](const tbb::blocked_range<int>& r) {
        HANDOVER_ACQUIRE(&handOver);
        for (int y = r.begin(); y < r.end(); ++y) body(y);
        HANDOVER_RELEASE(&handOver);
      },
      tbb::auto_partitioner());
  HANDOVER_ACQUIRE(&handOver);
}

}  // namespace

FastConnectedComponent::FastConnectedComponent() = default;
FastConnectedComponent::~FastConnectedComponent() = default;

int FastConnectedComponent::FindRoot(int label) const { return Root(table_.data(), label); }

int FastConnectedComponent::Union(int a, int b) {
  return connected_scan::UniteRoots(table_.data(), Root(table_.data(), a), Root(table_.data(), b), MergeSize);
}

namespace {

// Row accessors of the three passes: Row(y) points at row y (and y - 1); Considered(x) says the
// pixel takes part, Left(x) and Up(x) that it joins that (considered) neighbour.
struct EqualRows {
  const cv::Mat& image;
  const uint8_t* cur = nullptr;
  const uint8_t* prev = nullptr;
  void Row(int y) {
    cur = image.ptr<uint8_t>(y);
    prev = y > 0 ? image.ptr<uint8_t>(y - 1) : nullptr;
  }
  bool Considered(int) const { return true; }
  bool Left(int x) const { return cur[x] == cur[x - 1]; }
  bool Up(int x) const { return cur[x] == prev[x]; }
};

// Differences in 64 bits: int32 subtraction overflows at the extremes.
struct SimilarRows {
  const cv::Mat& values;
  const cv::Mat* mask;
  int64_t maximum;
  const int32_t* cur = nullptr;
  const int32_t* prev = nullptr;
  const uint8_t* mcur = nullptr;
  const uint8_t* mprev = nullptr;
  void Row(int y) {
    cur = values.ptr<int32_t>(y);
    prev = y > 0 ? values.ptr<int32_t>(y - 1) : nullptr;
    if (mask) {
      mcur = mask->ptr<uint8_t>(y);
      mprev = y > 0 ? mask->ptr<uint8_t>(y - 1) : nullptr;
    }
  }
  // The bound is strict: with maximum 1 only equal values join, with 0 nothing does. Only
  // neighbours are compared, so 10, 12, 14 in a row form one region at maximum 3 although the ends
  // differ by 4.
  static bool Near(int32_t a, int32_t b, int64_t maximum) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return (d < 0 ? -d : d) < maximum;
  }
  bool Considered(int x) const { return !mask || mcur[x] != 0; }
  // A masked-out neighbour has label -1, which is no table index, so it must be refused whatever
  // its value is.
  bool Left(int x) const { return (!mask || mcur[x - 1] != 0) && Near(cur[x], cur[x - 1], maximum); }
  bool Up(int x) const { return (!mask || mprev[x] != 0) && Near(cur[x], prev[x], maximum); }
};

// Equal nonzero values (a considered pixel is nonzero, so an equal neighbour is too).
struct MaskRows {
  const cv::Mat& mask;
  const uint8_t* cur = nullptr;
  const uint8_t* prev = nullptr;
  void Row(int y) {
    cur = mask.ptr<uint8_t>(y);
    prev = y > 0 ? mask.ptr<uint8_t>(y - 1) : nullptr;
  }
  bool Considered(int x) const { return cur[x] != 0; }
  bool Left(int x) const { return cur[x] == cur[x - 1]; }
  bool Up(int x) const { return cur[x] == prev[x]; }
};

}  // namespace

// Returns the number of provisional labels, merged ones included, not the number of regions. With
// mask rows 1 0 1 and 1 1 1 the upper corners open labels 0 and 1, the last pixel of the second
// row meets both and unites them, and the result is 2 for a single region of 5 pixels.
template <typename Rows>
int FastConnectedComponent::LabelPass(int rows, int cols, Rows& access) {
  table_.clear();
  if (provisional_.rows != rows || provisional_.cols != cols || provisional_.type() != CV_32S)
    provisional_.create(rows, cols, CV_32S);
  const int32_t* labUp = nullptr;
  int32_t* lab = nullptr;
  auto unite = [this](int a, int b) { return connected_scan::UniteRoots(table_.data(), a, b, MergeSize); };
  auto visit = [&](int x, bool hasLeft, bool hasUp) {
    if (!access.Considered(x)) {
      lab[x] = -1;
      return;
    }
    // Each flag is tested first, so nothing is read left of column 0 or above row 0; the zeros
    // merely fill the arguments for an absent neighbour.
    int label = connected_scan::JoinNeighbours(table_.data(), hasLeft && access.Left(x), hasLeft ? lab[x - 1] : 0,
                                               hasUp && access.Up(x), hasUp ? labUp[x] : 0, unite);
    if (label >= 0) {
      ++table_[label].size;
    } else {
      label = static_cast<int>(table_.size());
      table_.push_back({label, 1});
    }
    lab[x] = label;
  };
  auto row = [&](int y) {
    access.Row(y);
    lab = provisional_.ptr<int32_t>(y);
    labUp = y > 0 ? provisional_.ptr<int32_t>(y - 1) : nullptr;
  };
  connected_scan::Scan(rows, cols, row, visit);
  return static_cast<int>(table_.size());
}

int FastConnectedComponent::LabelEqualRegions(const cv::Mat& image) {
  Require(image, CV_8UC1, "image");
  EqualRows rows{image};
  return LabelPass(image.rows, image.cols, rows);
}

int FastConnectedComponent::LabelSimilarRegions(const cv::Mat& values, int maximumDifference, const cv::Mat* mask) {
  Require(values, CV_32SC1, "values");
  if (mask) {
    Require(*mask, CV_8UC1, "mask");
    if (mask->size() != values.size()) throw std::invalid_argument("FastConnectedComponent: mask size differs");
  }
  SimilarRows rows{values, mask, maximumDifference};
  return LabelPass(values.rows, values.cols, rows);
}

void FastConnectedComponent::LabelMaskRegions(const cv::Mat& mask) {
  Require(mask, CV_8UC1, "mask");
  MaskRows rows{mask};
  LabelPass(mask.rows, mask.cols, rows);
}

// Labels are root indices with possible gaps between them, and count is the table size: an
// exclusive upper bound for the labels, not the number of regions kept. Every pixel is considered
// here, so no provisional label is negative.
void FastConnectedComponent::Run(const cv::Mat& image, int minimumSize, cv::Mat& labels, int& count) {
  Require(image, CV_8UC1, "image");
  CreateLabels(image, labels);
  labels.setTo(-1);
  LabelEqualRegions(image);
  ForRows(image.rows, [&](int y) {
    const int32_t* prov = provisional_.ptr<int32_t>(y);
    int32_t* out = labels.ptr<int32_t>(y);
    for (int x = 0; x < image.cols; ++x) {
      const int r = Root(table_.data(), prov[x]);
      if (table_[r].size >= minimumSize) out[x] = r;
    }
  });
  count = static_cast<int>(table_.size());
}

// The value in largest is chosen from all regions, so when that region is below minimumSize its
// label occurs nowhere in labels. It is also 0 when the mask leaves no pixel.
void FastConnectedComponent::RunWithCustomCompare(const cv::Mat& values, int minimumSize, int maximumDifference,
                                                  cv::Mat& labels, int& largest, const cv::Mat* mask) {
  Require(values, CV_32SC1, "values");
  CreateLabels(values, labels);
  labels.setTo(-1);
  LabelSimilarRegions(values, maximumDifference, mask);
  ForRows(values.rows, [&](int y) {
    const int32_t* prov = provisional_.ptr<int32_t>(y);
    int32_t* out = labels.ptr<int32_t>(y);
    for (int x = 0; x < values.cols; ++x) {
      if (prov[x] < 0) continue;
      const int r = Root(table_.data(), prov[x]);
      if (table_[r].size >= minimumSize) out[x] = r;
    }
  });
  // A merged root always outgrows its children, so this ends on the biggest root, the smallest
  // label on a tie.
  int best = 0;
  for (const Entry& e : table_) {
    if (table_[best].size < e.size) best = e.parent;
  }
  largest = best;
}

// A minimumSize of -1 sets the limit one pixel below the biggest region: with sizes 50, 49 and 10
// it is 49, so the first two pass.
int FastConnectedComponent::FilterThreshold(int minimumSize) const {
  if (minimumSize != -1) return minimumSize;
  int biggest = -1;
  for (const Entry& e : table_) biggest = std::max(biggest, e.size);
  return biggest - 1;
}

// The caller must have given labels the size of provisional_, and anchored, when present, is
// indexed by root. Roots are written back into provisional_, which disturbs no other thread
// because each row is handled once.
void FastConnectedComponent::ResolveFiltered(int threshold, cv::Mat& labels, const std::vector<uint8_t>* anchored) {
  ForRows(provisional_.rows, [&](int y) {
    int32_t* prov = provisional_.ptr<int32_t>(y);
    int32_t* out = labels.ptr<int32_t>(y);
    for (int x = 0; x < provisional_.cols; ++x) {
      if (prov[x] < 0) {
        out[x] = -1;
        continue;
      }
      const int r = Root(table_.data(), prov[x]);
      prov[x] = r;
      const bool keep = table_[r].size >= threshold && (!anchored || (*anchored)[r]);
      out[x] = keep ? r : -1;
    }
  });
}

void FastConnectedComponent::FilterSmallCCFg(const cv::Mat& mask, int minimumSize, cv::Mat& labels) {
  Require(mask, CV_8UC1, "mask");
  CreateLabels(mask, labels);
  LabelMaskRegions(mask);
  ResolveFiltered(FilterThreshold(minimumSize), labels, nullptr);
}

void FastConnectedComponent::FilterSmallCCFg(const cv::Mat& mask, float fraction, cv::Mat& labels) {
  Require(mask, CV_8UC1, "mask");
  CreateLabels(mask, labels);
  LabelMaskRegions(mask);
  int biggest = -1;
  for (const Entry& e : table_) biggest = std::max(biggest, e.size);
  const float scaled = static_cast<float>(biggest) * fraction;
  // NaN cannot be rounded to an integer, so it is refused here. A biggest region of 200 pixels
  // with fraction 0.25 gives 50, and a region of exactly 50 stays.
  if (std::isnan(scaled)) throw std::invalid_argument("FastConnectedComponent: size fraction is not a number");
  // Clamped before rounding: a threshold beyond int keeps nothing (or everything) either way.
  const double bounded = std::clamp(static_cast<double>(scaled), -2147483648.0, 2147483647.0);
  ResolveFiltered(static_cast<int>(std::lround(bounded)), labels, nullptr);
}

void FastConnectedComponent::FilterFloatingFgBlobs(const cv::Mat& mask, int minimumSize, cv::Mat& labels, int borders,
                                                   int bottomMargin) {
  Require(mask, CV_8UC1, "mask");
  CreateLabels(mask, labels);
  LabelMaskRegions(mask);
  // The threshold takes floating regions into account too: with -1, a floating region of 500
  // pixels sets it to 499, and an anchored one of 300 is dropped.
  const int threshold = FilterThreshold(minimumSize);
  std::vector<uint8_t> anchored(table_.size(), 0);
  auto anchorRow = [&](int y) {
    const int32_t* prov = provisional_.ptr<int32_t>(y);
    for (int x = 0; x < mask.cols; ++x)
      if (prov[x] >= 0) anchored[Root(table_.data(), prov[x])] = 1;
  };
  auto anchorColumn = [&](int x) {
    for (int y = 0; y < mask.rows; ++y) {
      const int32_t label = provisional_.ptr<int32_t>(y)[x];
      if (label >= 0) anchored[Root(table_.data(), label)] = 1;
    }
  };
  if (!mask.empty()) {
    if (borders & kTop) anchorRow(0);
    if (borders & kBottom) {
      anchorRow(mask.rows - 1);
      // The margin row counts in addition to the last one: with 480 rows and margin 10, rows 479
      // and 469 anchor, while a blob lying wholly between them is not anchored by the bottom.
      if (bottomMargin > 0 && bottomMargin < mask.rows) anchorRow(mask.rows - 1 - bottomMargin);
    }
    if (borders & kLeft) anchorColumn(0);
    if (borders & kRight) anchorColumn(mask.cols - 1);
  }
  labels.setTo(-1);
  ResolveFiltered(threshold, labels, &anchored);
}
