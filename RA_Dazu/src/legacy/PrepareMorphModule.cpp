// PrepareMorphModule: pinwheel fill and speck removal over one integral image, then the uncertain dilation.
#include "legacy/PrepareMorphModule.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "modules/IntegralImage.h"
#include "ue/UE_Config.h"

PrepareMorphModule::PrepareMorphModule(UE_Data_Factory* factory, const char* inputName, const char* outputName)
    : BufferCopyModule(factory, inputName, outputName, "PrepareMorphModule") {
  const UE_Config defaults;
  fillEnable = defaults.prepare_fill_enable;
  dilateEnable = defaults.prepare_band_enable;
  fillRadius = defaults.prepare_fill_radius;
  const auto& grow = defaults.prepare_band_grow;  // up, down, left, right
  reach = {grow[0], grow[1], grow[2], grow[3]};
}

void PrepareMorphModule::Run(UE_Data* current, UE_Data*) {
  CopyThen(current, [&](Plane p) {
    const std::span<uint8_t> map(p.data, size_t(p.width) * size_t(p.height));
    if (fillEnable && p.width > 0 && p.height > 0) FillEnclosed(map, p.width, p.height, kForeground, fillRadius);
    if (dilateEnable) RegionMorphology(p.width, p.height).DilateLabel(map, kUncertain, kForeground, reach);
  });
}

void PrepareMorphModule::FillEnclosed(std::span<uint8_t> map, int width, int height, uint8_t foreground, int r) {
  if (width < 1 || height < 1 || map.size() < size_t(width) * size_t(height))
    throw std::invalid_argument("PrepareMorphModule: map smaller than " + std::to_string(width) + "x" +
                                std::to_string(height));
  if (r < 0) throw std::invalid_argument("PrepareMorphModule: negative fill radius");
  // Beyond the map's size a larger radius clamps to the same boxes; capping keeps x + r in range.
  r = std::min(r, std::max(width, height));
  IntegralImage counts;
  counts.Create(width, height);
  counts.BuildFromMask(map.data(), foreground);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = map.data() + size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      const uint8_t v = row[x];
      if (v == 1 || v == 2) {
        // The four quadrants tile the box around the pixel without the pixel itself. Where a
        // quadrant reaches row 0 or column 0 the clamped sum leaves that row or column out.
        if (counts.RectSum(x - r, y - r, x, y - 1) > 0 && counts.RectSum(x + 1, y - r, x + r, y) > 0 &&
            counts.RectSum(x - r, y, x - 1, y + r) > 0 && counts.RectSum(x, y + 1, x + r, y + r) > 0)
          row[x] = foreground;
      } else if (v == foreground) {
        if (counts.BoxSum(x, y, r) <= 3) row[x] = kBackground;
      }
    }
  }
}

void PrepareMorphModule::Free() { delete this; }
