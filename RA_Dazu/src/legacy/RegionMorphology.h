// RegionMorphology: grows and shrinks the regions of an 8-bit legacy label map along rows, then columns, by four reaches.
#pragma once

#include <cstdint>
#include <span>

// Pixel counts of one operation, each 0 or more: up (toward row 0), down, left (toward
// column 0), right.
struct MorphReach {
  int32_t up = 0;
  int32_t down = 0;
  int32_t left = 0;
  int32_t right = 0;
};

// Maps are width x height bytes in row order, changed in place. A pixel carries region bits
// when value & mask is not 0 and other bits when value & ~mask is not 0 (0 carries neither);
// it is protected when value & protect is not 0. Rectangles are first row, end row, first
// column, end column, ends exclusive. Every operation throws std::invalid_argument, touching
// nothing, for a map smaller than width x height, a negative reach or a rectangle that leaves
// the map; an empty rectangle changes nothing.
class RegionMorphology {
public:
  RegionMorphology() = default;
  RegionMorphology(int width, int height) { Init(width, height); }
  // Throws std::invalid_argument for a negative size.
  void Init(int width, int height);

  // Runs of `label` grow by right / down after their end and by left + 1 / up + 1 before their
  // start, into unprotected pixels.
  void DilateLabel(std::span<uint8_t> map, uint8_t label, uint8_t protect, MorphReach reach) const;
  // Pixels carrying region bits grow the same way, writing `value` into unprotected pixels.
  void DilateRegionInRect(std::span<uint8_t> map, uint8_t value, uint8_t protect, uint8_t regionMask,
                          MorphReach reach, int firstRow, int endRow, int firstColumn, int endColumn) const;
  // Where region bits meet other bits, region pixels become `value`: right / down of them at a
  // region's start, left + 1 / up + 1 at its end. An edge against 0 stays.
  void ErodeRegion(std::span<uint8_t> map, uint8_t regionMask, uint8_t value, MorphReach reach) const;
  void ErodeRegionInRect(std::span<uint8_t> map, uint8_t regionMask, uint8_t value, MorphReach reach, int firstRow,
                         int endRow, int firstColumn, int endColumn) const;
  // Only the edges facing the centre: starts at or right of / below it, ends at or left of / above it.
  void ErodeRegionFacingCentre(std::span<uint8_t> map, uint8_t regionMask, uint8_t value, MorphReach reach,
                               int firstRow, int endRow, int firstColumn, int endColumn, int centreColumn,
                               int centreRow) const;

  int Width() const { return width_; }
  int Height() const { return height_; }

private:
  struct Rect {
    int firstRow, endRow, firstColumn, endColumn;
  };
  void Check(std::span<uint8_t> map, MorphReach reach, const Rect& rect) const;

  int32_t width_ = 0;
  int32_t height_ = 0;
};
