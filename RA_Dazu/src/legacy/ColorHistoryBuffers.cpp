// ColorHistoryBuffers: look-up with size checks, the carry-over copy from the previous set, ready flags on every exit.
#include "legacy/ColorHistoryBuffers.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "data/BufferTypeElementSize.h"
#include "data/FindSizedBuffer.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"

// Stores only the size; no buffer is held until Bind or BindAndCopy, and the pointers handed out
// by Planes, Thresholds and Color last only until Release or the next Bind.
ColorHistoryBuffers::ColorHistoryBuffers(int width, int height) : width_(width), height_(height) {}

ColorHistoryBuffers::~ColorHistoryBuffers() { Release(); }

int64_t ColorHistoryBuffers::ElementBytes(int index) { return BufferTypeElementSize(kTypes[size_t(index)]); }

UE_Buffer* ColorHistoryBuffers::Find(UE_Data* set, const char* name, int64_t width, int64_t height,
                                     int64_t elementBytes) {
  return FindSizedBuffer(set, name, width, height, elementBytes, "colour history");
}

// The threshold buffer is a single record, so it is looked up as 1 x 1 instead of the picture
// size. The slot is filled only after Find succeeds, so a throw leaves it null and Release skips
// it.
UE_Buffer* ColorHistoryBuffers::Take(UE_Data* set, int index) {
  const bool record = index == kThreshold;
  UE_Buffer* b = Find(set, kNames[size_t(index)], record ? 1 : width_, record ? 1 : height_, ElementBytes(index));
  taken_[size_t(index)] = b;
  return b;
}

void ColorHistoryBuffers::Bind(UE_Data* set) {
  // Hands back an earlier set first; otherwise its pointers would be overwritten and those buffers
  // never marked ready.
  Release();
  // All ten look-ups come before the first pointer is fetched, so a failing one leaves planes_
  // empty.
  for (int k = 0; k < kCount; ++k) Take(set, k);
  auto data = [&](int k) { return taken_[size_t(k)]->DataNoWait(); };
  planes_.mean = static_cast<uint8_t*>(data(kMean));
  planes_.meanSquare = static_cast<uint16_t*>(data(kMeanSquare));
  planes_.variance = static_cast<uint16_t*>(data(kVariance));
  planes_.varianceInverse = static_cast<float*>(data(kVarianceInverse));
  planes_.brightness = static_cast<float*>(data(kBrightness));
  planes_.chromaticity = static_cast<float*>(data(kChromaticity));
  planes_.colorConfidence = static_cast<float*>(data(kColorConfidence));
  planes_.lightingConfidence = static_cast<float*>(data(kLightingConfidence));
  planes_.valid = static_cast<uint8_t*>(data(kValid));
  thresholds_ = static_cast<ColorHistoryThresholds*>(data(kThreshold));
}

void ColorHistoryBuffers::BindAndCopy(UE_Data* current, UE_Data* previous) {
  Bind(current);
  // With one set on both sides the history is already in place, and waiting in Data() for a buffer
  // this object has just taken for writing could block.
  if (previous != current) {
    for (int k = 0; k < kCount; ++k) {
      UE_Buffer* to = taken_[size_t(k)];
      const bool record = k == kThreshold;
      UE_Buffer* from = Find(previous, kNames[size_t(k)], record ? 1 : width_, record ? 1 : height_, ElementBytes(k));
      std::memcpy(to->DataNoWait(), from->Data(), size_t(to->Size()));
    }
  }
  UE_Buffer* color = Find(current, kColorName, width_, height_, 3);
  color_ = static_cast<const uint8_t*>(color->Data());
  taken_[kCount] = color;  // only once its producer released it
}

void ColorHistoryBuffers::Zero() {
  for (int k = 0; k < kCount; ++k)
    if (UE_Buffer* b = taken_[size_t(k)]) std::memset(b->DataNoWait(), 0, size_t(b->Size()));
}

void ColorHistoryBuffers::Release() {
  // Empty slots are skipped and filled ones cleared, so a second call, such as the destructor's
  // after an explicit Release, does nothing.
  for (auto& b : taken_) {
    if (b) b->SetReady();
    b = nullptr;
  }
  planes_ = {};
  thresholds_ = nullptr;
  color_ = nullptr;
}
