// IntensityHistogram: lighting similarity of consecutive frames from their intensity histograms (exp of -KL x scale).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct UE_Config;

class IntensityHistogram {
public:
  // Reads the bin count from the record (not owned, must outlive the histogram); both
  // histograms start uniform and the similarity at 1. A picture of no pixels is allowed.
  // Throws std::invalid_argument for a negative or oversized picture, no record, or a bin
  // count outside 1 .. 256.
  void Init(int width, int height, const UE_Config* config);
  // bgr: width x height pixels of 3 bytes, contiguous (std::invalid_argument otherwise). The
  // last frame's histogram becomes the previous one; returns the score (1 for equal histograms) and keeps
  // it. A picture of no pixels scores 1 and leaves the histograms alone.
  float LightingSimilarity(std::span<const uint8_t> bgr);
  void Release();

  float Similarity() const { return similarity_; }
  int BinCount() const { return binCount_; }

private:
  int32_t binCount_ = 0;
  int32_t binWidth_ = 0;
  std::unique_ptr<float[]> current_;
  std::unique_ptr<float[]> previous_;
  float similarity_ = 1.0f;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
