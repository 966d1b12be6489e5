// BinaryMedianFilter: majority filter of a byte mask, whole, inside margins or in marked blocks, over an IntegralImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/IntegralImage.h"

// A pixel becomes 255 when more than `threshold` pixels of the (2r + 1)^2 box around it share a
// bit with the mask, else 0. A threshold of -1 stands for half the box (integer division).
class BinaryMedianFilter {
public:
  // Throws std::invalid_argument for a size without area (see IntegralImage::Create).
  void Init(int width, int height);
  void Release();

  // Whole plane; pixels nearer than r to an edge end up 0. The plane holds width x height bytes.
  // Throws std::invalid_argument for a negative radius, std::logic_error before Init.
  void Apply(uint8_t* plane, uint8_t mask, int radius, int threshold);
  // Only the inside of the row and column margins (and at least r + 1 from the top and left
  // edges) is filtered; everything else ends up 0.
  void ApplyInside(uint8_t* plane, uint8_t mask, int radius, int threshold, int top, int bottom, int left,
                   int right);
  // Only blocks of 2^shift pixels whose region byte has bit value 2 are filtered, leaving the
  // first block row and column alone; other pixels keep their values. The region map holds one
  // byte per block of the grid inside the margins, row after row; no byte at or beyond
  // regionBytes is read. Throws std::invalid_argument for a negative margin.
  void ApplyInBlocks(uint8_t* plane, uint8_t mask, int radius, int threshold, const uint8_t* region,
                     size_t regionBytes, int shift, int top, int bottom, int left, int right);

  // The threshold a value of -1 stands for.
  static int MajorityThreshold(int radius);

private:
  // Builds the table from the plane and resolves the threshold; checks the arguments.
  int Prepare(const uint8_t* plane, uint8_t mask, int radius, int threshold);

  std::unique_ptr<IntegralImage> integral_;
  int width_ = 0;
  int height_ = 0;
};
