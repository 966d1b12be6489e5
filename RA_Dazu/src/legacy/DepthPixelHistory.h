// DepthPixelHistory: per-pixel memory of the background's depth, with a stable depth and a confidence per pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct UE_Config;
namespace cv {
class Mat;
}

class DepthPixelHistory {
public:
  // Stores the size and the record (not owned, must outlive the history) and zeroes every
  // plane. Throws std::invalid_argument for a size below 1 or above kMaxPlanePixels, or no record.
  void Init(int width, int height, const UE_Config* config);
  // One frame: depth is 16-bit signed of the history's size, labels the matcher's per-pixel
  // labels (-1 no depth, 0 background, 1 unmatched foreground, 2+ a user). Throws
  // std::invalid_argument, changing nothing, when either has another size.
  void Update(const cv::Mat& depth, std::span<const int32_t> labels);
  // Forgets stable pixels near every pixel of rows r0 .. r1 - 1 and columns c0 .. c1 - 1 that
  // carries the label, when that pixel is at or behind their stable depth (within the
  // tolerance or farther). The window must lie inside the picture (std::invalid_argument).
  void ClearNearLabel(const cv::Mat& depth, std::span<const int32_t> labels, int32_t label, int r0, int r1, int c0,
                      int c1);
  void Clear();
  void Release();

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Planes of width x height, row by row.
  const int16_t* Depth() const { return depth_.get(); }
  const uint32_t* Count() const { return count_.get(); }
  const uint8_t* Valid() const { return valid_.get(); }
  const int16_t* StableDepth() const { return stableDepth_.get(); }
  const float* Confidence() const { return confidence_.get(); }
  const uint8_t* Stable() const { return stable_.get(); }

private:
  void Decay(size_t i);

  std::unique_ptr<int16_t[]> depth_;
  std::unique_ptr<uint32_t[]> count_;
  std::unique_ptr<uint8_t[]> valid_;
  std::unique_ptr<int16_t[]> stableDepth_;
  std::unique_ptr<float[]> confidence_;
  std::unique_ptr<uint8_t[]> stable_;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
