// Chromakey: encodes an extracted picture as planar YUV 4:2:0 with the background keyed out.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

namespace vmo {

class Chromakey {
public:
  enum class Path { Auto, Vector, Scalar };
  // A pixel belongs to the user when its alpha is at least this; both paths use this one rule,
  // so they give the same bytes for every alpha.
  static constexpr uint8_t kForegroundAlpha = 128;
  // Largest picture accepted (pixels).
  static constexpr int64_t kMaxPixels = int64_t(1) << 26;

  Chromakey() = default;

  // Writes Y (width x height), U and V ((width/2) x (height/2)) from 8-bit BGR `bgr` and one-channel
  // `alpha`, both width x height (any row steps), then the key into the top-left marker block.
  // Refused (false, nothing written): odd or non-positive sizes, mismatched images, null planes,
  // a marker outside 0..min(width, height).
  bool run(const cv::Mat& bgr, uint8_t* y, uint8_t* u, uint8_t* v, const cv::Mat& alpha, int markerSize, int width,
           int height, Path path = Path::Auto) const;

  // Whether the processor has the vector path's instructions.
  static bool VectorAvailable();

  uint8_t keyY() const { return keyY_; }
  uint8_t keyU() const { return keyU_; }
  uint8_t keyV() const { return keyV_; }

private:
  void RunVector(const cv::Mat& bgr, uint8_t* y, uint8_t* u, uint8_t* v, const cv::Mat& alpha, int width,
                 int height) const;
  void RunScalar(const cv::Mat& bgr, uint8_t* y, uint8_t* u, uint8_t* v, const cv::Mat& alpha, int width,
                 int height) const;
  void WriteMarker(uint8_t* y, uint8_t* u, uint8_t* v, int markerSize, int width) const;

  const uint8_t keyY_ = 0;
  const uint8_t keyU_ = 0;
  const uint8_t keyV_ = 0;
};

namespace detail {
// One row pair of the vector path from column x0 (even) on, pixel by pixel.
void ChromakeyPairScalar(const uint8_t* bgr0, const uint8_t* bgr1, const uint8_t* a0, const uint8_t* a1, uint8_t* y0,
                         uint8_t* y1, uint8_t* u, uint8_t* v, int x0, int width, uint8_t keyY, uint8_t keyU,
                         uint8_t keyV);
// The same sixteen pixels at a time with SSE4.2; only called when the processor has it.
void ChromakeyPairSse(const uint8_t* bgr0, const uint8_t* bgr1, const uint8_t* a0, const uint8_t* a1, uint8_t* y0,
                      uint8_t* y1, uint8_t* u, uint8_t* v, int width, uint8_t keyY, uint8_t keyU, uint8_t keyV);
}  // namespace detail

}  // namespace vmo
