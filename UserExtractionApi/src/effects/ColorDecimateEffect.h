// Colour decimation: the person drawn with an adaptive palette of 20 colours on white.
#pragma once

#include <array>
#include <cstdint>

#include "effects/VmoEffect.h"

class ColorDecimateEffect : public VmoEffect {
public:
  static constexpr unsigned kPaletteSize = 20;
  using Entry = std::array<float, 3>;  // blue, green, red

  int apply(const vmo::Frame& frame, cv::Mat picture) override;
  const std::array<Entry, kPaletteSize>& palette() const { return palette_; }
  unsigned nextSlot() const { return nextSlot_; }

private:
  std::array<Entry, kPaletteSize> palette_{};
  unsigned nextSlot_ = 0;
};
