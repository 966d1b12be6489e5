// PrepareMorphModule: pinwheel fill and speck removal over one integral image, then the uncertain dilation.
#include "legacy/PrepareMorphModule.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "data/BufferReadyGuard.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "modules/IntegralImage.h"
#include "ue/UE_Config.h"

PrepareMorphModule::PrepareMorphModule(UE_Data_Factory* factory, const char* inputName, const char* outputName) {
  if (!factory || !inputName || !outputName)
    throw std::invalid_argument("PrepareMorphModule: null factory or buffer name");
  const UE_Config defaults;
  fillEnable = defaults.prepare_fill_enable;
  dilateEnable = defaults.prepare_band_enable;
  fillRadius = defaults.prepare_fill_radius;
  const auto& grow = defaults.prepare_band_grow;  // up, down, left, right
  reach = {grow[0], grow[1], grow[2], grow[3]};
  inputName_ = inputName;
  outputName_ = outputName;
  factory->AddBuffer(outputName, factory->GetBufferDescription(inputName));
}

void PrepareMorphModule::Run(UE_Data* current, UE_Data*) {
  if (!current) throw std::invalid_argument("PrepareMorphModule: no buffer set");
  UE_Buffer* out = current->GetBuffer(outputName_.c_str());
  BufferReadyGuard ready(out);
  auto* dst = static_cast<uint8_t*>(out->DataNoWait());
  UE_Buffer* in = current->GetBuffer(inputName_.c_str());
  const void* src = in->Data();
  const int64_t width = out->Width(), height = out->Height();
  if (in->Size() != out->Size() || in->Width() != width || in->Height() != height || out->Size() < width * height)
    throw std::invalid_argument("PrepareMorphModule: \"" + inputName_ + "\" and \"" + outputName_ +
                                "\" differ in size");
  std::memcpy(dst, src, size_t(out->Size()));
  const std::span<uint8_t> map(dst, size_t(width * height));
  if (fillEnable && width > 0 && height > 0) FillEnclosed(map, int(width), int(height), kForeground, fillRadius);
  if (dilateEnable) RegionMorphology(int(width), int(height)).DilateLabel(map, kUncertain, kForeground, reach);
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
