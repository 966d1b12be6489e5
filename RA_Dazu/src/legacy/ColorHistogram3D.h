// ColorHistogram3D: a blended 3-D colour histogram of the labelled pixels of a frame, one GrabCut colour model.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct UE_Config;

class ColorHistogram3D {
public:
  // Smallest value of a bin; every bin holds it after Init and Reset.
  static constexpr float kFloor = 1e-7f;

  // n bins per channel (1 .. 256; a count that does not divide 256 keeps the top colours in the
  // last bin). Throws std::invalid_argument for a bad size or bin count or no record (not owned).
  void Init(int width, int height, int n, const UE_Config* config);
  void Reset();
  void Release();

  // Pictures: colour width x height x 3 bytes (B, G, R), labels width x height; other sizes
  // throw std::invalid_argument and change nothing. A pixel counts when (label & mask) != 0.
  //
  // A full pass: 5 votes for the colour's bin, 1 for each axis neighbour; black and white left out.
  void Update(std::span<const uint8_t> color, std::span<const uint8_t> labels, uint8_t mask);
  // One of `slices` slices (at least 1) of a pass over a frame held from the cycle's start.
  void UpdateIncremental(std::span<const uint8_t> color, std::span<const uint8_t> labels, uint8_t mask, int slices);
  // A pass over rows [r0, r1) and columns [c0, c1) (clipped to the picture), one vote per pixel.
  void UpdateRegion(std::span<const uint8_t> color, std::span<const uint8_t> labels, uint8_t mask, int r0, int r1,
                    int c0, int c1);
  // The model's value for a colour packed B | G << 8 | R << 16.
  float Lookup(uint32_t color) const { return current_[BinOf(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff)]; }

  int Bins() const { return bins_; }
  // The bin of a colour.
  int32_t BinOf(uint32_t b, uint32_t g, uint32_t r) const {
    return ChannelBin(r) + ChannelBin(g) * bins_ + ChannelBin(b) * binsSquared_;
  }
  std::span<const float> Current() const { return {current_.get(), size_t(binCount_)}; }
  std::span<const float> Previous() const { return {previous_.get(), size_t(binCount_)}; }

private:
  int32_t ChannelBin(uint32_t v) const {
    const int32_t k = int32_t(v) / binWidth_;
    return k < bins_ ? k : bins_ - 1;
  }
  void CheckPictures(std::span<const uint8_t> color, std::span<const uint8_t> labels, const char* who) const;
  // 5 votes to the bin of p, 1 to each neighbour inside the cube; returns the votes cast.
  int64_t Vote(const uint8_t* p, float* bins) const;
  void Blend(float* target, const float* votes, int64_t total) const;
  void AllocateIncremental();

  const UE_Config* config_ = nullptr;
  int32_t bins_ = 0;
  int32_t binsSquared_ = 0;
  int32_t binCount_ = 0;
  int32_t binWidth_ = 1;
  int64_t total_ = 0;
  std::unique_ptr<float[]> current_;
  std::unique_ptr<float[]> previous_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
  int32_t cycleBegin_ = 0;
  int32_t cycleEnd_ = 0;
  std::unique_ptr<float[]> accumulator_;
  std::unique_ptr<uint8_t[]> heldColor_;
  std::unique_ptr<uint8_t[]> heldLabels_;
  int32_t sliceCount_ = 0;
};
