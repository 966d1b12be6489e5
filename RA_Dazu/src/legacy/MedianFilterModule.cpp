// MedianFilterModule: copy the input mask, filter it with BinaryMedianFilter, release readers through the ready flag.
#include "legacy/MedianFilterModule.h"

#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "modules/BinaryMedianFilter.h"

MedianFilterModule::MedianFilterModule(UE_Data_Factory* factory, const char* inputName, const char* outputName)
    : BufferCopyModule(factory, inputName, outputName, "MedianFilterModule") {}

void MedianFilterModule::Run(UE_Data* current, UE_Data*) {
  CopyThen(current, [&](Plane p) {
    // The filter is a local sized from the plane, so no filter state passes from one frame to the
    // next, and a changed radius applies from the next run.
    BinaryMedianFilter filter;
    filter.Init(p.width, p.height);
    filter.Apply(p.data, 255, radius, -1);
  });
}

void MedianFilterModule::RunOnRegion(UE_Data* current, UE_Data*, int shift, int top, int bottom, int left, int right,
                                     bool wholeRegion) {
  CopyThen(current, [&](Plane p) {
    // Fetched in both modes, though only ApplyInBlocks receives its bytes; the whole-region mode
    // works from the four margins alone.
    UE_Buffer* grid = current->GetBuffer(kRegionBuffer);
    const auto* region = static_cast<const uint8_t*>(grid->Data());
    BinaryMedianFilter filter;
    filter.Init(p.width, p.height);
    if (wholeRegion)
      filter.ApplyInside(p.data, 255, radius, -1, top, bottom, left, right);
    else
      filter.ApplyInBlocks(p.data, 255, radius, -1, region, size_t(grid->Size()), shift, top, bottom, left, right);
  });
}

// The module must have been created with new, and nobody may touch it after this call.
void MedianFilterModule::Free() { delete this; }
