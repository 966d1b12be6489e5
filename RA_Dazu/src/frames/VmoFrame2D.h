// vmo::Frame2D: the colour-only frame of the colour engine, with only the planes that engine uses.
#pragma once

#include "frames/VmoFrame.h"

namespace vmo {

class Frame2D : public Frame {
public:
  explicit Frame2D(const frame_sizes_t& sizes);
  Frame2D(const frame_sizes_t& sizes, cv::Size requested);
  ~Frame2D() override;

  // Nothing to clear: the colour engine overwrites every plane it uses.
  void Reset() override {}
  // Allocates colorWork, color, colorOut, alphaWork and alphaOut only.
  void Initialize(const frame_sizes_t& sizes) override;

  // Carried for the colour engine; nothing in the system reads them.
  bool enabled2D = true;
  int64_t stamp2DA = -1;
  int64_t stamp2DB = -1;
  cv::Size requestedSize;
  int32_t value2D = 0;
  cv::Mat mat2DA;
  cv::Mat mat2DB;
};

}  // namespace vmo
