// MedianFilterModule: the legacy alpha's majority filter as a named-buffer module, whole, inside margins or in marked blocks.
#pragma once

#include "modules/BufferCopyModule.h"

class UE_Data;
class UE_Data_Factory;

class MedianFilterModule : public BufferCopyModule {
public:
  // The region grid of the legacy region preparation, one byte per block.
  static constexpr const char* kRegionBuffer = "roi_prepareregions_output";

  // Registers the output under its name with the input's description. Throws
  // std::invalid_argument for a null factory or name.
  MedianFilterModule(UE_Data_Factory* factory, const char* inputName, const char* outputName);

  // Copies the input into the output and filters the whole output. The output is marked ready
  // on every exit, errors included.
  void Run(UE_Data* current, UE_Data* previous) override;
  // The same restricted by the region grid (waited for): inside the margins (wholeRegion set)
  // or only the blocks of 2^shift pixels that the grid marks uncertain (wholeRegion clear).
  void RunOnRegion(UE_Data* current, UE_Data* previous, int shift, int top, int bottom, int left, int right,
                   bool wholeRegion);
  void Free() override;

  // Half the filter box's side; the owner sets it from its configuration.
  int radius = 3;

protected:
  ~MedianFilterModule() override = default;
};
