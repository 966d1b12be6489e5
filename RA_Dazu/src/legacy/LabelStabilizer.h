// LabelStabilizer: gives an undecided border pixel whose colour hardly changed its previous label
// back, damping flicker of the legacy colour cut between frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct UE_Config;

class LabelStabilizer {
public:
  // config is not owned and must outlive the stabilizer; the radius is copied now. Throws
  // std::invalid_argument for no record, a width or height below 1, a plane too large or a
  // negative radius.
  LabelStabilizer(int width, int height, const UE_Config* config);
  LabelStabilizer(const LabelStabilizer&) = delete;
  LabelStabilizer& operator=(const LabelStabilizer&) = delete;

  // The frame's labels before the cut (width x height bytes; std::invalid_argument otherwise).
  void SetRegionLabels(std::span<const uint8_t> labels);
  // colour: width x height pixels of 3 bytes; labels: the frame's final labels, changed in
  // place. Sizes as above, checked before anything changes. The first call only stores the frame.
  void Stabilize(std::span<const uint8_t> colour, std::span<uint8_t> labels);

  bool HasPrevious() const { return hasPrevious_; }

private:
  std::unique_ptr<uint8_t[]> regionLabels_;
  std::unique_ptr<uint8_t[]> previousLabels_;
  std::unique_ptr<uint8_t[]> previousColour_;
  std::unique_ptr<uint8_t[]> currentLabels_;
  bool hasPrevious_ = false;
  int32_t radius_ = 0;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
