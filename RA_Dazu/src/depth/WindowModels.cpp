// WindowModels: one place that picks the window model kind.
#include "depth/WindowModels.h"

#include "depth/DepthModel.h"
#include "depth/IRModel.h"

// Builds the infrared or the depth window model over the given box and hands it to the caller, who
// owns it, behind the common Model interface.
std::unique_ptr<Model> MakeWindowModel(bool infrared, int imageWidth, int imageHeight, int top, int bottom, int left,
                                       int right) {
  if (infrared) return std::make_unique<IRModel>(imageWidth, imageHeight, top, bottom, left, right);
  return std::make_unique<DepthModel>(imageWidth, imageHeight, top, bottom, left, right);
}
