// RunLengthLabeler: 4-connected regions of equal value in a byte map, counted, with every region
// below a minimum size reset to 1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct LabelRegion {
  int32_t parent;  // own index for a root; never larger than the region's own index
  uint8_t value;
  int32_t count;   // exact for a root, frozen when joined
};

class RunLengthLabeler {
public:
  // Throws std::invalid_argument for a width or height below 1 or a map of more than 2^31 pixels.
  RunLengthLabeler(int width, int height);
  RunLengthLabeler(const RunLengthLabeler&) = delete;
  RunLengthLabeler& operator=(const RunLengthLabeler&) = delete;
  ~RunLengthLabeler();

  // map: width x height bytes, rows packed; changed in place. Afterwards Labels() holds every
  // pixel's root region index. A null map throws std::invalid_argument.
  void Label(uint8_t* map, int minimumSize);

  const int32_t* Labels() const { return labels_.get(); }
  const std::vector<LabelRegion>& Regions() const { return regions_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

private:
  // Follows parent links to the root, leaving the links as they are.
  int32_t Root(int32_t index) const;
  int32_t NewRegion(uint8_t value);

  std::vector<LabelRegion> regions_;
  std::unique_ptr<int32_t[]> labels_;
  int32_t width_;
  int32_t height_;
  int64_t pixels_;
};
