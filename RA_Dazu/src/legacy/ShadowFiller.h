// ShadowFiller: fills the zero-depth shadows a depth camera leaves beside the edges of near objects with the far side's depth.
#pragma once

#include <cstdint>

struct UE_Config;
struct DepthView;

class ShadowFiller {
public:
  // Throws std::invalid_argument for no record (not owned) or a bad size.
  void Init(int width, int height, const UE_Config* config);
  // The whole picture.
  void Fill(DepthView& view) const;
  // Rows firstRow .. endRow - 1 and columns firstColumn .. endColumn - 1; false, changing
  // nothing, when the range reaches outside the picture. Both throw std::invalid_argument for a
  // view of another size and std::logic_error before Init.
  bool FillRange(DepthView& view, int firstRow, int endRow, int firstColumn, int endColumn) const;

private:
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
