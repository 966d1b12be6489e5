// Depth background: a recorded scene that hides the person wherever it is nearer than the user.
#pragma once

#include "effects/VmoEffect.h"
#include "utils/het_mem.h"

class DepthBackgroundEffect : public VmoEffect {
public:
  // Colour and depth of frame 0 of the recording ("RAW"/"BGR" and "RAW"/"Z"); null when the file does
  // not open, has no frame 0, lacks either plane or the two differ in size.
  static std::unique_ptr<DepthBackgroundEffect> Create(const char* path);
  // Recorded colour (FMT_8UC3) and depth (FMT_16SC1, mm, 0 no reading) of one size.
  DepthBackgroundEffect(vmo::HetMem color, vmo::HetMem depth) : color_(std::move(color)), depth_(std::move(depth)) {}

  // The recorded planes are not scaled: a picture of another size is refused with -3.
  int apply(const vmo::Frame& frame, cv::Mat picture) override;

private:
  vmo::HetMem color_;
  vmo::HetMem depth_;
};
