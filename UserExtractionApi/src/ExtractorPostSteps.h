// ExtractorPostSteps: the extractor's per-frame post steps (gain and exposure, sunlight, gestures,
// user shift, drop shadow) and its key-colour encoder, plugged into the worker's stages.
#pragma once

#include <memory>

#include "Chromakey.h"
#include "GestureRecognizer.h"
#include "SunlightDetector.h"
#include "UserAutoGEFeature.h"
#include "UserShiftSmoother.h"

class VmoExtractor;

namespace vmo {

class ExtractorPostSteps {
public:
  ExtractorPostSteps() = default;
  ExtractorPostSteps(const ExtractorPostSteps&) = delete;
  ExtractorPostSteps& operator=(const ExtractorPostSteps&) = delete;

  // Sets the extractor's stages to this object's steps; the object must outlive the workers.
  void Install(VmoExtractor& extractor);

  UserAutoGEFeature autoGe;
  const Chromakey chromakey;

private:
  void OnStart(VmoExtractor& extractor);
  void OnStop();
  void Sunlight(Frame& frame);

  // Kept across stops and replaced by the next start that checks for sunlight.
  std::unique_ptr<SunlightDetector> sunlight_;
  // One per start; gone after a stop so that tracks and positions start afresh.
  std::unique_ptr<GestureRecognizer> gestures_;
  std::unique_ptr<UserShiftSmoother> userShift_;
};

}  // namespace vmo
