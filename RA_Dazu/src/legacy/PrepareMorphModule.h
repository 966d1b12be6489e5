// PrepareMorphModule: cleans a legacy region map before the colour stage: fills enclosed holes, drops specks, widens the uncertain band.
#pragma once

#include <cstdint>
#include <span>

#include "legacy/RegionMorphology.h"
#include "modules/BufferCopyModule.h"

class UE_Data;
class UE_Data_Factory;

class PrepareMorphModule : public BufferCopyModule {
public:
  // Region codes of the legacy maps.
  static constexpr uint8_t kForeground = 8;
  static constexpr uint8_t kUncertain = 2;
  static constexpr uint8_t kBackground = 1;

  // Registers the output under its name with the input's description; the settings start at
  // the tuning record's defaults. Throws std::invalid_argument for a null factory or name.
  PrepareMorphModule(UE_Data_Factory* factory, const char* inputName, const char* outputName);

  // Copies the input map into the output, then the fill and the uncertain dilation as switched.
  // The output, once found, is marked ready on every exit, errors included. Throws
  // std::invalid_argument when the two buffers differ in size or hold less than a byte a pixel.
  void Run(UE_Data* current, UE_Data* previous) override;
  void Free() override;

  // Pixels coded 1 or 2 with foreground in all four pinwheel quadrants within the radius become
  // foreground; foreground with at most 3 foreground pixels in its box becomes background.
  // Decided from the counts before any change. map holds width x height bytes
  // (std::invalid_argument otherwise).
  static void FillEnclosed(std::span<uint8_t> map, int width, int height, uint8_t foreground, int radius);

  bool fillEnable;
  bool dilateEnable;
  int32_t fillRadius;
  MorphReach reach;

protected:
  ~PrepareMorphModule() override = default;
};
