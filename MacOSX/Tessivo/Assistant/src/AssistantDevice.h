// One virtual device in the assistant's table.
#pragma once

#include <string>
#include <vector>

#include "zorvid/scaling.h"
#include "zorvid/video_format.h"

namespace Zorvid {

struct AssistantDevice {
  std::wstring description;
  std::vector<VideoFormat> formats;
  std::string broadcaster;             // port name, empty for none
  std::vector<std::string> listeners;  // in the order added, never twice
  bool horizontalMirror = false;
  bool verticalMirror = false;
  Scaling scaling = ScalingNearest;
  AspectRatio aspectRatio = AspectRatioStretch;
  bool swapRgb = false;
};

}  // namespace Zorvid
