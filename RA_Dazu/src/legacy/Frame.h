// Frame (global namespace, exported): the legacy stages' view of a frame as plain raw and computed planes.
#pragma once

#include <memory>

#include "frames/ComputedFrame.h"
#include "legacy/RawFrame.h"

struct UE_Config;

namespace vmo {
class Frame;
}

class Frame {
public:
  // Sizes -1, no records.
  Frame();
  Frame(int width, int height, int depthWidth, int depthHeight, const UE_Config* config);
  // Wraps a vmo::LegacyFrame; any other frame leaves the wrapper as Frame() does.
  explicit Frame(vmo::Frame* frame);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame();

  // Owning records for the sizes; the processing size is the size >> downscaleShift when the
  // configuration asks to downscale. Throws std::invalid_argument for a bad size or shift.
  void setup(int width, int height, int depthWidth, int depthHeight, const UE_Config* config);

  int procWidth = -1;
  int procHeight = -1;
  int width = -1;
  int height = -1;
  int depthWidth = -1;
  int depthHeight = -1;
  std::unique_ptr<RawFrame> raw;
  std::unique_ptr<ComputedFrame> computed;
};
