// ColorClassifyModule: labels each pixel as differing from (8), matching (4) or undecided against (1) the background colour history.
#pragma once

#include <string>

#include "modules/UE_Module.h"

class UE_Data;
class UE_Data_Factory;

class ColorClassifyModule : public UE_Module {
public:
  // Registers the output (one byte a pixel) with the size of "UEColor_rgb_in". Throws
  // std::invalid_argument for a null factory or name, or when the colour image is not registered.
  ColorClassifyModule(UE_Data_Factory* factory, const char* outputName);

  // Classifies current's "UEColor_rgb_in" against the history held in `model` (the set
  // UE_Module::Run passes second), then turns regions smaller than minRegionSize into 1. The
  // output is marked ready on every exit, errors included; a missing buffer raises the set's
  // lookup error, a buffer of another size std::invalid_argument.
  void Run(UE_Data* current, UE_Data* model) override;
  void Free() override;

  const std::string& OutputName() const { return outputName_; }

  // Tuning, set by the creator from its configuration.
  float minConfidence = 0.25f;
  float brightnessFloor = 0.2f;
  float chromaticityFloor = 0.55f;
  int minRegionSize = 8;

protected:
  ~ColorClassifyModule() override = default;

private:
  std::string outputName_;
  int width_;
  int height_;
};
