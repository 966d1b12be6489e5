// RegionMorphology: one in-place scan per row and per column, jumping past each stretch it writes forward.
#include "legacy/RegionMorphology.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace {

// One edge rule over a line of pixels p[i * step], i from first to end - 1. At a forward edge
// (pixel i, pixel i + 1) the pixels i + 1 .. i + after that pass `target` get the value and the
// scan jumps to i + after + 1; at a backward edge pixels i down to i - before do. fwdFrom and
// bwdTo limit where each edge may act (the centre of the facing variant); elsewhere the scan
// moves on by one.
template <typename Forward, typename Backward, typename Target>
void ScanLine(uint8_t* p, ptrdiff_t step, int64_t first, int64_t end, int64_t before, int64_t after, uint8_t value,
              Forward forward, Backward backward, Target target, int64_t fwdFrom = INT64_MIN,
              int64_t bwdTo = INT64_MAX) {
  int64_t i = first;
  // A pair needs two pixels, so a range of one pixel or none is left alone.
  while (i < end - 1) {
    const uint8_t a = p[i * step], b = p[(i + 1) * step];
    if (forward(a, b)) {
      // An edge before the limit is passed by one step without writing, so later edges on the line
      // are still found.
      if (i < fwdFrom) {
        ++i;
        continue;
      }
      const int64_t last = std::min(i + after, end - 1);
      for (int64_t k = i + 1; k <= last; ++k)
        if (target(p[k * step])) p[k * step] = value;
      // The jump keeps a stretch just written from being read as a new edge, which would let a
      // dilation creep on to the end of the line. With i = 3 and after = 2, pixels 4 and 5 are
      // written and the scan goes on at 6. Protected pixels inside the stretch are jumped as well.
      i += after + 1;
    } else if (backward(a, b)) {
      if (i <= bwdTo) {
        // This writes before + 1 pixels, so a reach of 0 still changes pixel i. The writes lie at
        // or behind i, where the scan has already been, so a step of one is enough.
        const int64_t stop = std::max(first, i - before);
        for (int64_t k = i; k >= stop; --k)
          if (target(p[k * step])) p[k * step] = value;
      }
      ++i;
    } else {
      ++i;
    }
  }
}

// Rows of the rectangle with left/right, then its columns with up/down.
template <typename Forward, typename Backward, typename Target>
void ScanRect(uint8_t* map, int width, int firstRow, int endRow, int firstColumn, int endColumn, MorphReach reach,
              uint8_t value, Forward forward, Backward backward, Target target, int64_t centreColumn = INT64_MIN,
              int64_t centreRow = INT64_MIN) {
  // The column centre alone switches the facing variant on; INT64_MIN lies outside the int range,
  // so no real centre can be mistaken for it.
  const bool facing = centreColumn != INT64_MIN;
  // The columns read what the rows wrote, so corners fill in. Dilating a single labelled pixel
  // with all reaches 1 gives two pixels to the left and one to the right, then the four columns
  // grow two up and one down: a 4x4 block.
  for (int y = firstRow; y < endRow; ++y)
    ScanLine(map + ptrdiff_t(y) * width, 1, firstColumn, endColumn, reach.left, reach.right, value, forward,
             backward, target, facing ? centreColumn : INT64_MIN, facing ? centreColumn : INT64_MAX);
  for (int x = firstColumn; x < endColumn; ++x)
    ScanLine(map + x, width, firstRow, endRow, reach.up, reach.down, value, forward, backward, target,
             facing ? centreRow : INT64_MIN, facing ? centreRow : INT64_MAX);
}

}  // namespace

void RegionMorphology::Init(int width, int height) {
  if (width < 0 || height < 0)
    throw std::invalid_argument("RegionMorphology: bad size " + std::to_string(width) + "x" + std::to_string(height));
  width_ = width;
  height_ = height;
}

void RegionMorphology::Check(std::span<uint8_t> map, MorphReach reach, const Rect& r) const {
  // The product is formed in size_t, which Init's refusal of negative sizes makes valid.
  if (map.size() < size_t(width_) * size_t(height_))
    throw std::invalid_argument("RegionMorphology: map of " + std::to_string(map.size()) + " bytes, not " +
                                std::to_string(width_) + "x" + std::to_string(height_));
  if (reach.up < 0 || reach.down < 0 || reach.left < 0 || reach.right < 0)
    throw std::invalid_argument("RegionMorphology: negative reach");
  // Each bound is tested on its own, so a rectangle whose end lies before its start passes when
  // both are inside the map; the scans then do nothing.
  if (r.firstRow < 0 || r.firstColumn < 0 || r.endRow > height_ || r.endColumn > width_ || r.firstRow > height_ ||
      r.firstColumn > width_ || r.endRow < 0 || r.endColumn < 0)
    throw std::invalid_argument("RegionMorphology: rectangle rows " + std::to_string(r.firstRow) + ".." +
                                std::to_string(r.endRow) + " columns " + std::to_string(r.firstColumn) + ".." +
                                std::to_string(r.endColumn) + " leaves the map");
}

// The label is matched as a whole value, not by bits, so a pixel carrying the label's bits plus
// others is not part of the run.
void RegionMorphology::DilateLabel(std::span<uint8_t> map, uint8_t label, uint8_t protect, MorphReach reach) const {
  Check(map, reach, {0, height_, 0, width_});
  auto holds = [label](uint8_t v) { return v == label; };
  ScanRect(
      map.data(), width_, 0, height_, 0, width_, reach, label,
      [&](uint8_t a, uint8_t b) { return holds(a) && !holds(b); },
      [&](uint8_t a, uint8_t b) { return !holds(a) && holds(b); }, [protect](uint8_t v) { return !(v & protect); });
}

// If value carries region bits, the column pass also grows from pixels the row pass wrote; if it
// does not, those pixels count as outside the region. Region pixels beyond the rectangle start no
// growth, because both pixels of an edge must lie in it.
void RegionMorphology::DilateRegionInRect(std::span<uint8_t> map, uint8_t value, uint8_t protect, uint8_t regionMask,
                                          MorphReach reach, int firstRow, int endRow, int firstColumn,
                                          int endColumn) const {
  Check(map, reach, {firstRow, endRow, firstColumn, endColumn});
  auto region = [regionMask](uint8_t v) { return (v & regionMask) != 0; };
  ScanRect(
      map.data(), width_, firstRow, endRow, firstColumn, endColumn, reach, value,
      [&](uint8_t a, uint8_t b) { return region(a) && !region(b); },
      [&](uint8_t a, uint8_t b) { return !region(a) && region(b); }, [protect](uint8_t v) { return !(v & protect); });
}

namespace {
// One value can be both: with mask 8, 8 is region only, 4 is other only, 12 is both and 0 is
// neither.
struct Erosion {
  uint8_t mask;
  bool Region(uint8_t v) const { return (v & mask) != 0; }
  bool Other(uint8_t v) const { return (v & uint8_t(~mask)) != 0; }
};
}  // namespace

void RegionMorphology::ErodeRegion(std::span<uint8_t> map, uint8_t regionMask, uint8_t value, MorphReach reach) const {
  ErodeRegionInRect(map, regionMask, value, reach, 0, height_, 0, width_);
}

void RegionMorphology::ErodeRegionInRect(std::span<uint8_t> map, uint8_t regionMask, uint8_t value, MorphReach reach,
                                         int firstRow, int endRow, int firstColumn, int endColumn) const {
  Check(map, reach, {firstRow, endRow, firstColumn, endColumn});
  const Erosion e{regionMask};
  // Here the forward edge is a region's start, the reverse of dilation. With mask 8, value 2 and
  // right reach 2, the row 4 4 8 8 8 8 0 becomes 4 4 2 2 8 8 0; the end against 0 is no edge.
  ScanRect(
      map.data(), width_, firstRow, endRow, firstColumn, endColumn, reach, value,
      [e](uint8_t a, uint8_t b) { return e.Other(a) && e.Region(b); },
      [e](uint8_t a, uint8_t b) { return e.Region(a) && e.Other(b); }, [e](uint8_t v) { return e.Region(v); });
}

void RegionMorphology::ErodeRegionFacingCentre(std::span<uint8_t> map, uint8_t regionMask, uint8_t value,
                                               MorphReach reach, int firstRow, int endRow, int firstColumn,
                                               int endColumn, int centreColumn, int centreRow) const {
  Check(map, reach, {firstRow, endRow, firstColumn, endColumn});
  const Erosion e{regionMask};
  // With centreColumn 5, a start is eroded only when the pixel before it is at column 5 or later,
  // and an end only when its last region pixel is at column 5 or earlier.
  ScanRect(
      map.data(), width_, firstRow, endRow, firstColumn, endColumn, reach, value,
      [e](uint8_t a, uint8_t b) { return e.Other(a) && e.Region(b); },
      [e](uint8_t a, uint8_t b) { return e.Region(a) && e.Other(b); }, [e](uint8_t v) { return e.Region(v); },
      centreColumn, centreRow);
}
