// vmo::FrameDs: the Ds family's frame: a full-HD colour picture is seen through its central window.
#pragma once

#include "frames/VmoFrame3D.h"

namespace vmo {

class FrameDs : public Frame3D {
public:
  using Frame3D::Frame3D;
  ~FrameDs() override;

  // 1920x1080: the central 1280x720; 1080x1920: the central 720x1280; otherwise the whole
  // plane. A header, no copy.
  cv::Mat CalcRawRoi() const override;
};

}  // namespace vmo
