// ColorClassifyModule: brightness and chromaticity distortions against the learned thresholds, then small regions undecided.
#include "legacy/ColorClassifyModule.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "data/BufferReadyGuard.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "legacy/ColorHistoryBuffers.h"
#include "legacy/ColorHistoryStatistics.h"
#include "modules/RunLengthLabeler.h"

namespace {
// Splits each pixel's departure from the learned mean colour into a brightness gain and a
// remaining colour difference, scales both by that pixel's history and compares them with
// thresholds shared by the whole picture. The constructor takes the size from the registered
// colour image and registers the output; Run relies on both. Run reads the history from the model
// set, writes labels into the current set and finally clears small regions.
constexpr uint8_t kUndecided = 1;
constexpr uint8_t kMatches = 4;
constexpr uint8_t kDiffers = 8;
}  // namespace

ColorClassifyModule::ColorClassifyModule(UE_Data_Factory* factory, const char* outputName) {
  if (!factory || !outputName) throw std::invalid_argument("ColorClassifyModule: no factory or output name");
  const BufferDescription color = factory->GetBufferDescription(ColorHistoryBuffers::kColorName);
  if (color.width < 1 || color.height < 1)
    throw std::invalid_argument(std::string("ColorClassifyModule: ") + ColorHistoryBuffers::kColorName +
                                " is not registered");
  factory->AddBuffer(outputName, {color.width, color.height, 4});
  outputName_ = outputName;
  width_ = int(color.width);
  height_ = int(color.height);
}

void ColorClassifyModule::Run(UE_Data* current, UE_Data* model) {
  using B = ColorHistoryBuffers;
  UE_Buffer* outBuffer = B::Find(current, outputName_.c_str(), width_, height_, 1);
  // Created before the history lookups, so the output is marked ready even when one of them
  // throws.
  BufferReadyGuard ready(outBuffer);
  auto read = [&](int k) -> const void* {
    // The thresholds are one record for the whole picture, hence 1 x 1; the other history buffers
    // have an element per pixel.
    const bool record = k == B::kThreshold;
    return B::Find(model, B::kNames[size_t(k)], record ? 1 : width_, record ? 1 : height_, B::ElementBytes(k))
        ->Data();
  };
  const auto* color = static_cast<const uint8_t*>(B::Find(current, B::kColorName, width_, height_, 3)->Data());
  const auto* mean = static_cast<const uint8_t*>(read(B::kMean));
  const auto* inverse = static_cast<const float*>(read(B::kVarianceInverse));
  const auto* brightness = static_cast<const float*>(read(B::kBrightness));
  const auto* chromaticity = static_cast<const float*>(read(B::kChromaticity));
  const auto* confidence = static_cast<const float*>(read(B::kColorConfidence));
  const auto* valid = static_cast<const uint8_t*>(read(B::kValid));
  const ColorHistoryThresholds t = *static_cast<const ColorHistoryThresholds*>(read(B::kThreshold));

  auto* out = static_cast<uint8_t*>(outBuffer->DataNoWait());
  const size_t n = size_t(width_) * size_t(height_);
  for (size_t j = 0; j < n; ++j) {
    out[j] = kUndecided;
    // Written as a negated comparison so that a NaN confidence also leaves the pixel undecided.
    if (!valid[j] || !(confidence[j] > minConfidence)) continue;
    const uint8_t* p = color + 3 * j;
    const uint8_t* m = mean + 3 * j;
    const float* i = inverse + 3 * j;
    const float gain = color_history::Gain(p, m, i);
    // The floor stops a tiny learned spread from inflating the result: with 0.1 learned and a
    // floor of 0.55, a residual of 1.1 gives 2, not 11.
    const float cdn = color_history::Residual(p, m, i, gain) / std::max(chromaticityFloor, chromaticity[j]);
    // Colour is judged first; a pixel that fails here differs whatever its brightness.
    if (cdn > t.cd) {
      out[j] = kDiffers;
      continue;
    }
    const float an = (gain - 1.0f) / std::max(brightnessFloor, brightness[j]);
    // A margin of 1 beyond each limit stays undecided. With lo -2 and hi 2, a value of 0 matches,
    // 2.5 is undecided and 3.5 differs.
    if (an < t.lo - 1.0f || an > t.hi + 1.0f)
      out[j] = kDiffers;
    else if (an > t.lo && an < t.hi)
      out[j] = kMatches;
  }
  RunLengthLabeler labeler(width_, height_);
  // Runs after the loop because a region's size is known only once its pixels are labelled.
  labeler.Label(out, minRegionSize);
}

// The object deletes itself, so it must come from new and must not be used after this call.
void ColorClassifyModule::Free() { delete this; }
