// MedianFilterModule: copy the input mask, filter it with BinaryMedianFilter, release readers through the ready flag.
#include "legacy/MedianFilterModule.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "data/BufferReadyGuard.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "modules/BinaryMedianFilter.h"

struct MedianFilterModule::Region {
  int shift, top, bottom, left, right;
  bool wholeRegion;
};

MedianFilterModule::MedianFilterModule(UE_Data_Factory* factory, const char* inputName, const char* outputName) {
  if (!factory || !inputName || !outputName)
    throw std::invalid_argument("MedianFilterModule: null factory or buffer name");
  inputName_ = inputName;
  outputName_ = outputName;
  factory->AddBuffer(outputName, factory->GetBufferDescription(inputName));
}

void MedianFilterModule::Run(UE_Data* current, UE_Data*) { Filter(current, nullptr); }

void MedianFilterModule::RunOnRegion(UE_Data* current, UE_Data*, int shift, int top, int bottom, int left, int right,
                                     bool wholeRegion) {
  const Region region{shift, top, bottom, left, right, wholeRegion};
  Filter(current, &region);
}

void MedianFilterModule::Filter(UE_Data* current, const Region* region) {
  if (!current) throw std::invalid_argument("MedianFilterModule: no buffer set");
  UE_Buffer* out = current->GetBuffer(outputName_.c_str());
  BufferReadyGuard ready(out);
  auto* dst = static_cast<uint8_t*>(out->DataNoWait());
  UE_Buffer* in = current->GetBuffer(inputName_.c_str());
  const void* src = in->Data();
  const int64_t width = out->Width(), height = out->Height();
  // The filter treats the output as one byte per pixel: the two buffers must match and hold that.
  if (in->Size() != out->Size() || in->Width() != width || in->Height() != height || out->Size() < width * height)
    throw std::invalid_argument("MedianFilterModule: \"" + inputName_ + "\" and \"" + outputName_ +
                                "\" differ in size");
  std::memcpy(dst, src, size_t(out->Size()));

  const uint8_t* grid = nullptr;
  size_t gridBytes = 0;
  if (region) {
    UE_Buffer* g = current->GetBuffer(kRegionBuffer);
    grid = static_cast<const uint8_t*>(g->Data());
    gridBytes = size_t(g->Size());
  }
  BinaryMedianFilter filter;
  filter.Init(int(width), int(height));
  if (!region)
    filter.Apply(dst, 255, radius, -1);
  else if (region->wholeRegion)
    filter.ApplyInside(dst, 255, radius, -1, region->top, region->bottom, region->left, region->right);
  else
    filter.ApplyInBlocks(dst, 255, radius, -1, grid, gridBytes, region->shift, region->top, region->bottom,
                         region->left, region->right);
}

void MedianFilterModule::Free() { delete this; }
