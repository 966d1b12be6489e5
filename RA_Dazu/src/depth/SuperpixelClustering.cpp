// SuperpixelClustering: seeding, assignment passes, merge, small-region absorption and the final
// labels, confidence and boundaries.
#include "depth/SuperpixelClustering.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "depth/SuperpixelsMap.h"

namespace {

constexpr uint8_t kNoLabel = 255;

// Offsets-table rows.
enum OffsetRow { kInteriorColumn, kColumnStart, kColumnLength, kInteriorRow, kRowStart, kRowLength, kCross, kRing };

// Working labels below 30 each get their own bit, and a label of 255 folds to bit 31, so it cannot
// be mistaken for one of them.
inline uint32_t Bit(int label) { return 1u << (label & 31); }

// L1 distance over B, G and R, the same measure PassDistance applies between a frozen mean and a
// pixel, so merge limits and move limits are on one scale.
inline float MeanDistance(const SuperpixelRecord& a, const SuperpixelRecord& b) {
  return std::abs(a.meanColor[0] - b.meanColor[0]) + std::abs(a.meanColor[1] - b.meanColor[1]) +
         std::abs(a.meanColor[2] - b.meanColor[2]);
}

// Does not return: callers rely on the throw to stop before they touch any data, so it has to stay
// an exception.
void Refuse(const std::string& what) { throw std::invalid_argument("SuperpixelClustering: " + what); }

}  // namespace

SuperpixelClustering::SuperpixelClustering() = default;
SuperpixelClustering::~SuperpixelClustering() = default;

// Must run before any clustering step, because CheckMap refuses while requestedCount_ is still 0.
// Both range checks come before the first member is written, so a refused call leaves the previous
// sizing intact.
void SuperpixelClustering::Init(int width, int height, int K) {
  constexpr int kMaxSide = 4096;
  if (K < 1 || K > kMaxLabels) Refuse("seed count " + std::to_string(K) + " outside 1.." + std::to_string(kMaxLabels));
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
    Refuse("patch size " + std::to_string(width) + "x" + std::to_string(height) + " outside 1.." +
           std::to_string(kMaxSide));
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
  requestedCount_ = K;
  BuildOffsets();
  // The pair tables are squares whose side is the power of two at or above K: K = 20 gives 5
  // levels and side 32, K = 16 gives side 16, and K = 1 gives side 1. CheckMap compares the seeded
  // grid with this side.
  levels_ = static_cast<int>(std::ceil(std::log2(static_cast<double>(K))));
  const int side = 1 << levels_;
  if (adjacency_.rows != side || adjacency_.cols != side || adjacency_.type() != CV_32SC2)
    adjacency_.create(side, side, CV_32SC2);
  if (distance_.rows != side || distance_.cols != side || distance_.type() != CV_32F)
    distance_.create(side, side, CV_32F);
  if (labelMap_.rows != height || labelMap_.cols != width || labelMap_.type() != CV_8U) {
    labelMap_.create(height, width, CV_8U);
    labelMap_.setTo(0);
  }
  // The image library builds its HSV division tables on first use: do that here, on the thread
  // that sizes the engine, rather than inside a parallel cell pass.
  HueClose({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f);
}

// Precomputes, for each column and row, how far a 5-pixel window centred there reaches before the
// patch edge cuts it, so that AssignPass needs no bounds arithmetic for interior pixels.
void SuperpixelClustering::BuildOffsets() {
  const int n = std::max(width_, height_);
  if (offsets_.rows != 8 || offsets_.cols != n || offsets_.type() != CV_32S) offsets_.create(8, n, CV_32S);
  offsets_.setTo(0);
  auto windows = [&](int extent, int interiorRow, int startRow, int lengthRow, int scale) {
    for (int i = 0; i < extent; ++i) {
      // With extent 10, i = 0 gives lo 0 and hi 2, so start 0 and length 3; i = 1 gives start -1
      // and length 4; i = 9 gives start -2 and length 3.
      const int lo = std::max(i - 2, 0), hi = std::min(i + 2, extent - 1);
      // Set where two steps either way stay inside; an extent below 5 therefore has no interior
      // position and its pixels all take the clipped path.
      offsets_.at<int32_t>(interiorRow, i) = (i >= 2 && i <= extent - 3) ? 1 : 0;
      offsets_.at<int32_t>(startRow, i) = (lo - i) * scale;
      offsets_.at<int32_t>(lengthRow, i) = hi - lo + 1;
    }
  };
  windows(width_, kInteriorColumn, kColumnStart, kColumnLength, 1);
  // Row starts are stored as pixel-index offsets, hence the scale of width_; the lengths stay in
  // rows.
  windows(height_, kInteriorRow, kRowStart, kRowLength, width_);
  const int w = width_;
  const int cross[8] = {-2, -1, 1, 2, -2 * w, -w, w, 2 * w};
  const int ring[8] = {-w - 1, -w, -w + 1, -1, 1, w - 1, w, w + 1};
  for (int i = 0; i < 8 && i < n; ++i) {
    offsets_.at<int32_t>(kCross, i) = cross[i];
    offsets_.at<int32_t>(kRing, i) = ring[i];
  }
  crossCount_ = 8;
  neighbourCount_ = 8;
}

// Aims at square cells of pixelCount / K pixels, then rounds columns up and rows down, so the
// result can differ from K. For 64x64 and K = 10 the side is 20.2, giving 4 columns, 10 / 4 = 2
// rows and 8 seeds. A 100x1 patch with K = 4 gives 20 columns and, through the lower bound of one
// row, 20 seeds.
int SuperpixelClustering::SeededCount() const {
  if (requestedCount_ < 1) return 0;
  const float side = std::sqrt(static_cast<float>(pixelCount_) / static_cast<float>(requestedCount_));
  const int columns = std::max(static_cast<int>(std::ceil(static_cast<float>(width_) / side)), 1);
  const int rows = std::max(requestedCount_ / columns, 1);
  return rows * columns;
}

void SuperpixelClustering::CheckMap(const SuperpixelsMap& map) const {
  if (requestedCount_ < 1) Refuse("Init must precede clustering");
  const cv::Mat& patch = map.colorPatch;
  // The passes address pixels as img + 3 * p with p running over the whole patch, which holds only
  // when rows follow each other without padding.
  if (patch.dims != 2 || patch.cols != width_ || patch.rows != height_ || patch.type() != CV_8UC3 ||
      !patch.isContinuous())
    Refuse("colour patch must be a packed " + std::to_string(width_) + "x" + std::to_string(height_) +
           " CV_8UC3 plane (got " + std::to_string(patch.cols) + "x" + std::to_string(patch.rows) + " " +
           cv::typeToString(patch.type()) + (patch.isContinuous() ? ")" : ", padded rows)"));
  const int seeded = SeededCount();
  // Both limits matter: 100x1 with K = 4 lays out 20 cells, which is within the 30 label entries
  // but beyond the side of 4 that Init gave the pair tables.
  if (seeded > kMaxLabels || seeded > (1 << levels_))
    Refuse("a " + std::to_string(width_) + "x" + std::to_string(height_) + " patch with " +
           std::to_string(requestedCount_) + " seeds lays out " + std::to_string(seeded) +
           " cells, more than the label tables hold");
}

// Labels run row by row through the grid. The column and row arithmetic has to stay identical to
// SeededCount, since CheckMap validates that count and not the one computed here.
void SuperpixelClustering::SeedGrid(SuperpixelsMap& map) {
  CheckMap(map);
  const float side = std::sqrt(static_cast<float>(pixelCount_) / static_cast<float>(requestedCount_));
  const int columns = std::max(static_cast<int>(std::ceil(static_cast<float>(width_) / side)), 1);
  const int cellWidth = width_ / columns;
  const int rows = std::max(requestedCount_ / columns, 1);
  const int cellHeight = height_ / rows;
  int label = 0;
  for (int r = 0; r < rows; ++r) {
    // The last row and column absorb the remainder of the integer division: 64 pixels in 5 columns
    // make four cells of 12 and a last one of 16. If there are more columns than pixels the cell
    // width is 0, and the cells before the last stay empty.
    const int y0 = r * cellHeight, y1 = r < rows - 1 ? (r + 1) * cellHeight : height_;
    for (int c = 0; c < columns; ++c, ++label) {
      const int x0 = c * cellWidth, x1 = c < columns - 1 ? (c + 1) * cellWidth : width_;
      for (int y = y0; y < y1; ++y) std::fill(labelMap_.ptr<uint8_t>(y) + x0, labelMap_.ptr<uint8_t>(y) + x1, label);
    }
  }
  map.superpixelCount = rows * columns;
  map.records.resize(map.superpixelCount);
  // InitStats adds to the counts and sums it finds, so the records must be zeroed here first.
  for (int i = 0; i < map.superpixelCount; ++i) map.records[i] = SuperpixelRecord::Fresh(i);
  InitStats(map);
}

// Sums in integers and converts once per label, which avoids float rounding at every pixel. Labels
// beyond the tables are skipped, and a cell without pixels ends with a zero mean through
// UpdateMean.
void SuperpixelClustering::InitStats(SuperpixelsMap& map) {
  std::array<int32_t, kMaxLabels> counts{};
  std::array<std::array<int32_t, 3>, kMaxLabels> sums{};
  const uint8_t* img = map.colorPatch.ptr<uint8_t>();
  const uint8_t* lab = labelMap_.ptr<uint8_t>();
  for (int p = 0; p < pixelCount_; ++p) {
    const int l = lab[p];
    if (l >= kMaxLabels) continue;
    ++counts[l];
    for (int c = 0; c < 3; ++c) sums[l][c] += img[3 * p + c];
  }
  for (int l = 0; l < map.superpixelCount && l < kMaxLabels; ++l) {
    SuperpixelRecord& r = map.records[l];
    r.pixelCount += counts[l];
    for (int c = 0; c < 3; ++c) r.colorSum[c] += static_cast<float>(sums[l][c]);
    r.UpdateMean();
  }
}

// Freezes the current means for PassDistance and clears the deltas. Must be called before the
// first PassDistance of a pass, and again after Merge has renumbered the labels.
void SuperpixelClustering::BeginDeltaPass(const SuperpixelsMap& map) {
  countDelta_.fill(0);
  for (auto& s : sumDelta_) s.fill(0);
  for (int l = 0; l < map.superpixelCount && l < kMaxLabels; ++l) passMeans_[l] = map.records[l].meanColor;
}

// Books a pixel's change of label without touching the records. A source label outside the tables
// has no statistics to reduce, but the target must be below kMaxLabels because it is used as an
// index unchecked.
void SuperpixelClustering::MoveDelta(int from, int to, const uint8_t* bgr) {
  if (from < kMaxLabels) {
    --countDelta_[from];
    for (int c = 0; c < 3; ++c) sumDelta_[from][c] -= bgr[c];
  }
  ++countDelta_[to];
  for (int c = 0; c < 3; ++c) sumDelta_[to][c] += bgr[c];
}

// Folds the booked moves into the records and refreshes the means; a label that lost its last
// pixel is zeroed by UpdateMean.
void SuperpixelClustering::ApplyDeltas(SuperpixelsMap& map) {
  for (int l = 0; l < map.superpixelCount && l < kMaxLabels; ++l) {
    SuperpixelRecord& r = map.records[l];
    r.pixelCount += countDelta_[l];
    for (int c = 0; c < 3; ++c) r.colorSum[c] += static_cast<float>(sumDelta_[l][c]);
    r.UpdateMean();
  }
}

// Sweeps in raster order and writes labels in place, so a pixel sees the moves made before it in
// the same pass, while colours are compared with means that stay fixed until ApplyDeltas.
int SuperpixelClustering::AssignPass(SuperpixelsMap& map) {
  BeginDeltaPass(map);
  const uint8_t* img = map.colorPatch.ptr<uint8_t>();
  uint8_t* lab = labelMap_.ptr<uint8_t>();
  const int32_t* interiorColumn = offsets_.ptr<int32_t>(kInteriorColumn);
  const int32_t* columnStart = offsets_.ptr<int32_t>(kColumnStart);
  const int32_t* columnLength = offsets_.ptr<int32_t>(kColumnLength);
  const int32_t* interiorRow = offsets_.ptr<int32_t>(kInteriorRow);
  const int32_t* rowStart = offsets_.ptr<int32_t>(kRowStart);
  const int32_t* rowLength = offsets_.ptr<int32_t>(kRowLength);
  const int32_t* cross = offsets_.ptr<int32_t>(kCross);
  int moved = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const int p = y * width_ + x;
      const uint8_t* bgr = img + 3 * p;
      const int own = lab[p];
      int best = own;
      // Starting at the cap means a neighbouring label must be strictly closer than 75 to be a
      // candidate at all.
      float bestDistance = kMaxMoveDistance;
      uint32_t seen = 0;
      auto consider = [&](int q) {
        const int l = lab[q];
        // Several neighbours often share a label; the mask makes its distance be computed once.
        if (seen & Bit(l)) return;
        seen |= Bit(l);
        // The pixel's own label is recorded in the mask but does not compete; the move test
        // further down reads that bit.
        if (l == own || l >= kMaxLabels) return;
        const float d = PassDistance(l, bgr);
        // Strict comparison, so among equally distant labels the first in cross order wins.
        if (d < bestDistance) {
          best = l;
          bestDistance = d;
        }
      };
      if (interiorColumn[x] && interiorRow[y]) {
        for (int i = 0; i < crossCount_; ++i) consider(p + cross[i]);
      } else {
        // The cross clipped to the pixel's windows: steps -2, -1, +1, +2 along the row, then
        // the column.
        const int x0 = columnStart[x], xn = columnLength[x];
        // Undoes the width scaling of the row table; the start is a multiple of width_, so the
        // division is exact, for example -2 * width_ becomes -2.
        const int y0 = rowStart[y] / width_, yn = rowLength[y];
        for (int d : {-2, -1, 1, 2})
          if (d >= x0 && d < x0 + xn) consider(p + d);
        for (int d : {-2, -1, 1, 2})
          if (d >= y0 && d < y0 + yn) consider(p + d * width_);
      }
      if (best == own) continue;
      // A pixel moves when none of its cross neighbours shares its label, even if its own mean is
      // closer, which clears isolated pixels. Otherwise the new mean must be at least as close as
      // its own, and a tie moves.
      const bool move = !(seen & Bit(own)) || own >= kMaxLabels || bestDistance <= PassDistance(own, bgr);
      if (!move) continue;
      lab[p] = static_cast<uint8_t>(best);
      MoveDelta(own, best, bgr);
      ++moved;
    }
  }
  ApplyDeltas(map);
  return moved;
}

// Scores each pair of labels by how long and how sharp their shared border is, then gives the
// pairs that pass the distance between their means. It reads the records, so the deltas of the
// last pass must already be applied.
void SuperpixelClustering::BuildAdjacency(const SuperpixelsMap& map) {
  adjacency_.setTo(cv::Scalar::all(0));
  const int side = adjacency_.cols;
  auto* pairs = adjacency_.ptr<cv::Vec2i>();
  const uint8_t* img = map.colorPatch.ptr<uint8_t>();
  const uint8_t* lab = labelMap_.ptr<uint8_t>();
  auto add = [&](int p, int q) {
    const int a = lab[p], b = lab[q];
    // Skipping equal labels leaves the diagonal at a count of 0, so a label never becomes
    // mergeable with itself.
    if (a == b || a >= side || b >= side) return;
    const int diff = std::abs(img[3 * p] - img[3 * q]) + std::abs(img[3 * p + 1] - img[3 * q + 1]) +
                     std::abs(img[3 * p + 2] - img[3 * q + 2]);
    // Written in both directions to keep the table symmetric, as Merge looks pairs up in either
    // order.
    pairs[a * side + b] += cv::Vec2i(1, diff);
    pairs[b * side + a] += cv::Vec2i(1, diff);
  };
  for (int y = 0; y + 1 < height_; ++y) {
    for (int x = 0; x + 1 < width_; ++x) {
      const int p = y * width_ + x;
      add(p, p + 1);
      add(p, p + width_);
    }
  }
  // Pairs that fail the border test below keep this value, which Merge treats as no link.
  distance_.setTo(kNotMergeable);
  const int n = std::min(map.superpixelCount, side);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const cv::Vec2i& pair = pairs[i * side + j];
      // Needs at least 4 border pairs with an average colour step of 90 or less: 5 pairs summing
      // to 400 average 80 and pass, 3 pairs fail whatever their colours. Testing the count first
      // also keeps the division away from zero.
      if (pair[0] < 4 || static_cast<float>(pair[1]) / static_cast<float>(pair[0]) > 90.0f) continue;
      const float d = MeanDistance(map.records[i], map.records[j]);
      distance_.at<float>(i, j) = d;
      distance_.at<float>(j, i) = d;
    }
  }
}

// Converts both means as a two-pixel image and accepts them if either hue term plus the saturation
// and value differences is strictly below the threshold.
bool SuperpixelClustering::HueClose(const std::array<float, 3>& a, const std::array<float, 3>& b,
                                    float threshold) const {
  uint8_t bgr[6], hsv[6];
  for (int c = 0; c < 3; ++c) {
    bgr[c] = static_cast<uint8_t>(std::clamp(a[c] + 0.5f, 0.0f, 255.0f));
    bgr[3 + c] = static_cast<uint8_t>(std::clamp(b[c] + 0.5f, 0.0f, 255.0f));
  }
  const cv::Mat in(1, 2, CV_8UC3, bgr);
  cv::Mat out(1, 2, CV_8UC3, hsv);
  cv::cvtColor(in, out, cv::COLOR_BGR2HSV);
  // OpenCV's 8-bit hue runs 0..179; the factor is 255 / 180, which stretches it to 0..253, closer
  // to the range of the other two channels.
  const int ha = static_cast<int>(hsv[0] * 1.4166666666666667), hb = static_cast<int>(hsv[3] * 1.4166666666666667);
  const int rest = std::abs(hsv[1] - hsv[4]) + std::abs(hsv[2] - hsv[5]);
  // The second term is the one the merge has always used, not a circular hue difference.
  return static_cast<float>(std::abs(ha - hb) + rest) < threshold ||
         static_cast<float>(std::abs((255 - ha) - hb) + rest) < threshold;
}

// Greedy agglomeration: repeatedly joins the closest linked pair, updates the distances of the
// survivor, and finally renumbers labels and records without gaps. Needs the distances from
// BuildAdjacency for the current labels, and it alters them as it goes.
int SuperpixelClustering::Merge(SuperpixelsMap& map, int threshold) {
  // Capping the limit here, together with the strict comparison in the search, keeps unlinked
  // pairs out whatever threshold is passed.
  const float limit = std::min(static_cast<float>(threshold), kNotMergeable);
  const int count = std::min({map.superpixelCount, distance_.cols, kMaxLabels});
  if (count < 1) return map.superpixelCount;
  // Surviving labels in ascending order. Since removal keeps that order, u is always below t, so
  // parents point to lower labels and the root search later ends.
  std::array<uint8_t, kMaxLabels> active{};
  int activeCount = count;
  for (int i = 0; i < count; ++i) active[i] = static_cast<uint8_t>(i);
  auto dist = [&](int i, int j) -> float& { return distance_.at<float>(i, j); };
  while (activeCount > 1) {
    float best = limit;
    int u = -1, t = -1, tAt = -1;
    for (int a = 0; a < activeCount; ++a) {
      for (int b = a + 1; b < activeCount; ++b) {
        const float d = dist(active[a], active[b]);
        if (d < best) {
          best = d;
          u = active[a];
          t = active[b];
          tAt = b;
        }
      }
    }
    if (u < 0) break;
    SuperpixelRecord& ru = map.records[u];
    const SuperpixelRecord& rt = map.records[t];
    // Pairs in the upper half of the range, 30 or more for a threshold of 60, must also agree in
    // hue. A refusal ends the whole merge rather than skipping to the next pair.
    if (best >= limit / 2 && hueCheck_ && !HueClose(ru.meanColor, rt.meanColor, limit)) break;
    std::copy(active.begin() + tAt + 1, active.begin() + activeCount, active.begin() + tAt);
    --activeCount;
    map.records[t].parent = static_cast<uint8_t>(u);
    dist(u, t) = dist(t, u) = kNotMergeable;
    ru.pixelCount += rt.pixelCount;
    for (int c = 0; c < 3; ++c) ru.colorSum[c] += rt.colorSum[c];
    ru.UpdateMean();
    // The survivor inherits the links of t, taking the smaller distance, so it can later join a
    // label that it did not border itself. Entries in the row of t may remain, which is harmless
    // because t has left the active list.
    for (int a = 0; a < activeCount; ++a) {
      const int k = active[a];
      if (dist(t, k) >= kNotMergeable) continue;
      dist(u, k) = dist(k, u) = std::min(dist(t, k), dist(u, k));
      dist(k, t) = kNotMergeable;
    }
    // Runs after the links are inherited so that these are refreshed too. The minimum means a
    // distance can shrink but not grow: a link at 40 stays at 40 even if the new means are 55
    // apart.
    for (int a = 0; a < activeCount; ++a) {
      const int k = active[a];
      if (dist(u, k) >= kNotMergeable) continue;
      dist(u, k) = dist(k, u) = std::min(dist(u, k), MeanDistance(ru, map.records[k]));
    }
  }
  // Relabel: roots numbered in ascending order of their old label.
  int roots = 0;
  // With parents 0, 1, 0, 1, 4 the roots 0, 1 and 4 become 0, 1 and 2, and a pixel labelled 3 ends
  // as 1. newIndex_ is filled for roots alone, so it must be read through rootOf_.
  for (int l = 0; l < count; ++l) {
    int r = l;
    while (map.records[r].parent != r) r = map.records[r].parent;
    rootOf_[l] = static_cast<uint8_t>(r);
    if (r == l) newIndex_[l] = static_cast<uint8_t>(roots++);
  }
  std::vector<SuperpixelRecord> merged;
  merged.reserve(roots);
  for (int l = 0; l < count; ++l) {
    if (rootOf_[l] != l) continue;
    SuperpixelRecord r = map.records[l];
    r.label = r.parent = newIndex_[l];
    merged.push_back(r);
  }
  uint8_t* lab = labelMap_.ptr<uint8_t>();
  for (int p = 0; p < pixelCount_; ++p)
    if (lab[p] < count) lab[p] = newIndex_[rootOf_[lab[p]]];
  // Replaced last, because the root search and the copying above still index the records by old
  // label.
  map.records = std::move(merged);
  map.superpixelCount = roots;
  return roots;
}

// Hands the pixels of regions under minSize to nearby kept regions, working on connected regions
// rather than labels, so a small island of a large label is cleared as well.
int SuperpixelClustering::AbsorbSmallRegions(SuperpixelsMap& map, int minSize) {
  const int n = components_.LabelEqualRegions(labelMap_);
  if (n < 2) return 0;
  std::vector<uint8_t> small(n);
  bool any = false;
  for (int l = 0; l < n; ++l) {
    // The size is read at the root entry, and the result is stored per provisional label so that
    // the pixel loop needs no root search.
    small[l] = components_.Table()[components_.FindRoot(l)].size < minSize;
    any = any || small[l];
  }
  if (!any) return 0;
  BeginDeltaPass(map);
  const int32_t* prov = components_.ProvisionalLabels().ptr<int32_t>();
  const uint8_t* img = map.colorPatch.ptr<uint8_t>();
  uint8_t* lab = labelMap_.ptr<uint8_t>();
  const int rings = std::max(width_, height_);
  int moved = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const int p = y * width_ + x;
      if (!small[prov[p]]) continue;
      const uint8_t* bgr = img + 3 * p;
      int best = -1;
      float bestDistance = kNotMergeable;
      uint32_t seen = 0;
      auto consider = [&](int qx, int qy) {
        if (qx < 0 || qy < 0 || qx >= width_ || qy >= height_) return;
        const int q = qy * width_ + qx;
        // Pixels of small regions are never candidates, even once they have been relabelled. The
        // labels read here therefore do not change during the pass, and the result does not depend
        // on the scan order.
        if (small[prov[q]]) return;
        const int l = lab[q];
        if (seen & Bit(l)) return;
        seen |= Bit(l);
        if (l >= kMaxLabels) return;
        const float d = PassDistance(l, bgr);
        // There is no colour cap as in AssignPass: the start value is far above the largest
        // possible distance of 765, so the first kept neighbour always qualifies.
        if (d < bestDistance) {
          best = l;
          bestDistance = d;
        }
      };
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx != 0 || dy != 0) consider(x + dx, y + dy);
      // If the 8 neighbours offer nothing, the search widens along the row and column alone and
      // stops after the first distance with a candidate; the four pixels at that distance still
      // compete by colour.
      for (int k = 2; best < 0 && k <= rings; ++k) {
        consider(x, y - k);
        consider(x, y + k);
        consider(x - k, y);
        consider(x + k, y);
      }
      // Reached when no kept region lies on the pixel's row or column, for example when every
      // region is small; the pixel then keeps its label.
      if (best < 0) continue;
      const int own = lab[p];
      lab[p] = static_cast<uint8_t>(best);
      // best may equal own when an island lies near a kept region of the same label; the two
      // bookings then cancel, though the pixel still counts as moved.
      MoveDelta(own, best, bgr);
      ++moved;
    }
  }
  ApplyDeltas(map);
  return moved;
}

// Renumbers by connected region, so one working label in two separate places becomes two
// superpixels and the count can grow past the 30 working labels. Records are rebuilt from nothing
// because their old indices no longer apply.
void SuperpixelClustering::Finalise(SuperpixelsMap& map, int minSize) {
  map.labels.create(height_, width_, CV_32S);
  int regions = 1;
  bool split = false;
  if (map.superpixelCount > 1) {
    const int n = components_.LabelEqualRegions(labelMap_);
    std::vector<int32_t> number(n, -1);
    int roots = 0;
    for (int l = 0; l < n; ++l)
      if (components_.FindRoot(l) == l) number[l] = roots++;
    if (roots >= 2) {
      // Can run in place: a root maps to itself, so its number is unchanged whenever it is read.
      for (int l = 0; l < n; ++l) number[l] = number[components_.FindRoot(l)];
      const int32_t* prov = components_.ProvisionalLabels().ptr<int32_t>();
      for (int y = 0; y < height_; ++y) {
        int32_t* out = map.labels.ptr<int32_t>(y);
        for (int x = 0; x < width_; ++x) out[x] = number[prov[y * width_ + x]];
      }
      regions = roots;
      split = true;
    }
  }
  if (!split) map.labels.setTo(0);
  map.superpixelCount = regions;
  map.records.resize(regions);
  for (int i = 0; i < regions; ++i) map.records[i] = SuperpixelRecord::Fresh(i);
  // The order matters: confidence needs the counts and means accumulated here, and accumulation
  // needs the fresh zero records.
  AccumulateLabels(map);
  ComputeConfidence(map, minSize);
  DrawBoundaries(map);
}

namespace {

// Rows of the map's integer labels with each label checked against the record count, so that a
// map filled by hand cannot index outside the records.
template <typename Body>
void ForLabels(const SuperpixelsMap& map, const char* who, const Body& body) {
  const int n = map.superpixelCount;
  if (static_cast<int>(map.records.size()) != n || map.labels.size() != map.colorPatch.size() ||
      map.labels.type() != CV_32S)
    Refuse(std::string(who) + ": labels and records do not match the patch");
  for (int y = 0; y < map.labels.rows; ++y) {
    const int32_t* lab = map.labels.ptr<int32_t>(y);
    const uint8_t* bgr = map.colorPatch.ptr<uint8_t>(y);
    for (int x = 0; x < map.labels.cols; ++x) {
      // The unsigned cast turns a negative label into a huge value, so one comparison covers both
      // ends of the range.
      if (static_cast<uint32_t>(lab[x]) >= static_cast<uint32_t>(n))
        Refuse(std::string(who) + ": label " + std::to_string(lab[x]) + " outside the records");
      body(y, x, lab[x], bgr + 3 * x);
    }
  }
}

}  // namespace

// Gathers four 64-bit totals per label, the count and then B, G and R, and adds them to the
// records. Calling it twice without fresh records would count the pixels twice.
void SuperpixelClustering::AccumulateLabels(SuperpixelsMap& map) {
  std::vector<int64_t> totals(4 * static_cast<size_t>(map.superpixelCount), 0);
  ForLabels(map, "AccumulateLabels", [&](int, int, int l, const uint8_t* bgr) {
    int64_t* t = &totals[4 * static_cast<size_t>(l)];
    ++t[0];
    t[1] += bgr[0];
    t[2] += bgr[1];
    t[3] += bgr[2];
  });
  for (int l = 0; l < map.superpixelCount; ++l) {
    SuperpixelRecord& r = map.records[l];
    const int64_t* t = &totals[4 * static_cast<size_t>(l)];
    r.pixelCount += static_cast<int32_t>(t[0]);
    for (int c = 0; c < 3; ++c) r.colorSum[c] += static_cast<float>(t[1 + c]);
    r.UpdateMean();
  }
}

void SuperpixelClustering::ComputeConfidence(SuperpixelsMap& map, int minSize) {
  // At least 1, so the division below is defined when minSize is 0 or negative.
  const int floor = std::max(minSize, 1);
  std::vector<float> weight(map.superpixelCount);
  std::vector<double> sum(map.superpixelCount, 0.0);
  for (int l = 0; l < map.superpixelCount; ++l) {
    const int count = map.records[l].pixelCount;
    // Superpixels below the size floor are scaled down in proportion: 50 pixels against a floor of
    // 200 give a weight of 0.25.
    weight[l] = count < floor ? static_cast<float>(count) / static_cast<float>(floor) : 1.0f;
  }
  map.confidence.create(map.labels.rows, map.labels.cols, CV_32F);
  ForLabels(map, "ComputeConfidence", [&](int y, int x, int l, const uint8_t* bgr) {
    const std::array<float, 3>& m = map.records[l].meanColor;
    const float g = std::abs(m[0] - bgr[0]) + std::abs(m[1] - bgr[1]) + std::abs(m[2] - bgr[2]);
    const float w = weight[l];
    // Falls linearly from the weight at the mean colour to 0 at a distance of 120: a distance of
    // 60 gives 0.5 for weight 1 and 0.125 for weight 0.25.
    const float c = g <= kConfidenceRange ? w - g * (w / kConfidenceRange) : 0.0f;
    map.confidence.at<float>(y, x) = c;
    sum[l] += c;
  });
  for (int l = 0; l < map.superpixelCount; ++l) {
    const int count = map.records[l].pixelCount;
    map.records[l].meanConfidence = count > 0 ? static_cast<float>(sum[l] / count) : 0.0f;
  }
}

void SuperpixelClustering::DrawBoundaries(SuperpixelsMap& map) {
  const int rows = map.labels.rows, cols = map.labels.cols;
  map.boundary.create(rows, cols, CV_8U);
  map.boundary.setTo(0);
  if (rows < 1 || cols < 1) return;
  // The patch frame is drawn as 1 first, so that label changes, drawn as 255 afterwards, overwrite
  // it where both meet.
  for (int x = 0; x < cols; ++x) map.boundary.at<uint8_t>(0, x) = map.boundary.at<uint8_t>(rows - 1, x) = 1;
  for (int y = 0; y < rows; ++y) map.boundary.at<uint8_t>(y, 0) = map.boundary.at<uint8_t>(y, cols - 1) = 1;
  for (int y = 0; y + 1 < rows; ++y) {
    const int32_t* lab = map.labels.ptr<int32_t>(y);
    const int32_t* below = map.labels.ptr<int32_t>(y + 1);
    uint8_t* b = map.boundary.ptr<uint8_t>(y);
    uint8_t* bBelow = map.boundary.ptr<uint8_t>(y + 1);
    for (int x = 0; x + 1 < cols; ++x) {
      // Both sides of a label change are marked, which makes these lines two pixels wide.
      if (lab[x] != lab[x + 1]) b[x] = b[x + 1] = 255;
      if (lab[x] != below[x]) b[x] = bBelow[x] = 255;
    }
  }
}

int SuperpixelIterate(SuperpixelClustering& engine, SuperpixelsMap& map, int maxPasses, int minSize,
                      int mergeAfter) {
  engine.CheckMap(map);
  engine.SeedGrid(map);
  // The latest pass for the merge: mergeAfter 2 with 10 passes gives 4, while a maxPasses of 3
  // brings it down to 3 so that the merge still takes place.
  const int mergeLimit = std::min(std::max(mergeAfter, 4), maxPasses);
  bool merged = false;
  int peak = 0;
  for (int pass = 1; pass <= maxPasses; ++pass) {
    const int moved = engine.AssignPass(map);
    // Merges early once movement dies down, to a tenth of the busiest pass or less: a peak of 500
    // and 50 moved gives 10. Testing moved == 0 first protects the division.
    if (!merged && (pass == mergeLimit || moved == 0 || peak / moved >= 10)) {
      engine.BuildAdjacency(map);
      const int count = engine.Merge(map, SuperpixelClustering::kMergeThreshold);
      merged = true;
      peak = std::max(peak, moved);
      if (count == 1) break;
      // Goes on even if nothing moved in this pass, because the merged means can set pixels moving
      // again; the stop on no movement applies from the next pass.
      continue;
    }
    peak = std::max(peak, moved);
    if (moved == 0) break;
  }
  if (minSize > 0 && map.superpixelCount >= 2) engine.AbsorbSmallRegions(map, minSize);
  // Runs even when maxPasses is below 1, in which case the seeded cells themselves become the
  // result.
  engine.Finalise(map, minSize);
  return map.superpixelCount;
}
