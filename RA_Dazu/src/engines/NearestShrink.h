// Nearest-neighbour resizing with the source cells of each output row and column kept from call
// to call, so a frame's planes are resized without an allocation (cv::resize makes its tables anew).
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace vmo {

class NearestShrink {
public:
  // `dst` keeps its size and type; `src` must have the same type. The same cells as
  // cv::resize(INTER_NEAREST) are taken.
  void Run(const cv::Mat& src, cv::Mat& dst);

private:
  // Leading output pixels of a row taken in groups by byte permutes (128-byte windows) or byte
  // shuffles (16-byte windows) where those run: per group, the first source byte and the 64 (or 16)
  // byte positions (from there) of its output bytes.
  struct Groups {
    int count = 0, perGroup = 0;
    std::vector<int> from;
    std::vector<uint8_t> index;
  };
  int GroupsThatFit(int srcCols, size_t pixel, int perGroup, size_t window, size_t store) const;
  // `out` for the one of `sizes` (pixels per group) that covers the most output pixels; with
  // `wideStore` each group stores a whole window of bytes, so the groups end before the row does.
  void BuildGroups(int srcCols, size_t pixel, const int* sizes, size_t candidates, size_t window, bool wideStore,
                   Groups& out) const;

  cv::Size from_, to_;
  std::vector<int> cols_, rows_;  // source column and row per output column and row
  int wide3_ = 0;                  // leading output columns a three-byte pixel may move as four bytes
  Groups groups1_, groups3_;       // for one- and three-byte pixels, 128-byte permutes
  Groups narrow1_, narrow3_;       // the same for 16-byte shuffles
};

}  // namespace vmo
