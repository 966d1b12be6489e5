// UE_ColorRoi: the legacy engine's second stage: carries the depth stage's classes and users over
// into colour coordinates ("color_roi_in", the frame's computed planes and its user records).
#pragma once

#include <cstdint>

#include "legacy/UE_DepthRoi.h"

class Frame;
class UE_Data;
struct UE_Config;

namespace vmo {
class CameraDevice;
}

class UE_ColorRoi {
public:
  // Throws std::invalid_argument, after logging the reason, for no configuration, a camera whose
  // cached colour size is below 1, or crop margins and a downscale shift that leave no picture.
  // Neither is owned; the device is only asked here, Run takes it again.
  UE_ColorRoi(const UE_Config* config, const vmo::CameraDevice& device);

  // One frame: colourWidth x colourHeight is the colour stage's processing size. 0; -1 (logged)
  // when a buffer of the previous set or "depth_roi" never became ready, or the sizes no longer
  // fit; "color_roi_in" is then left all undecided (1) and still marked ready.
  int Run(vmo::CameraDevice& device, const DepthRoiOutput& depth, int colourWidth, int colourHeight, Frame& frame,
          UE_Data* current, UE_Data* previous);
  int Run(vmo::CameraDevice& device, const UE_DepthRoi& depth, int colourWidth, int colourHeight, Frame& frame,
          UE_Data* current, UE_Data* previous) {
    return Run(device, depth.Output(), colourWidth, colourHeight, frame, current, previous);
  }
  // Fills the set's "color_roi_in" with 0 and marks it ready; 0, or -1 for a set without it.
  int Reset(UE_Data* set);

  // The sizes, focal lengths and crop of the last run.
  int32_t depthWidth = 0;
  int32_t depthHeight = 0;
  int32_t colourWidth = 0;
  int32_t colourHeight = 0;
  int32_t cameraWidth = 0;
  int32_t cameraHeight = 0;
  bool downscale = false;
  bool crop = false;
  int32_t downscaleShift = 0;
  int32_t cropTop = 0;
  int32_t cropBottom = 0;
  int32_t cropLeft = 0;
  int32_t cropRight = 0;
  float depthFocalX = 0.0f;
  float depthFocalY = 0.0f;
  float colourFocalX = 0.0f;
  float colourFocalY = 0.0f;

private:
  struct Projection;

  bool TakeGeometry(vmo::CameraDevice& device, const DepthRoiOutput& depth, int width, int height);
  void ConvertUsers(const Projection& p, const DepthRoiOutput& depth, Frame& frame) const;
  void MarkClasses(const Projection& p, const DepthRoiOutput& depth, const uint8_t* depthRoi, Frame& frame,
                   uint8_t* map, int mapWidth, int mapHeight) const;
  // The processing position of colour camera point (u, v); false outside the cropped picture.
  bool Usable(int u, int v, int& x, int& y) const;
  // Half the colour length of depth length L at depth d.
  static int32_t HalfLength(int32_t length, int16_t d, float depthFocal, float colourFocal);

  const UE_Config* config_;
};
