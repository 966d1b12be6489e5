// Scaling and aspect-ratio modes a virtual device carries and a video frame applies.
#pragma once

#include <cstdint>

namespace Zorvid {

// Plain enumerations: they travel as integers in the protocol and log as their values.
enum Scaling : int32_t {
  ScalingNearest = 0,
  ScalingLinear = 1,
};

enum AspectRatio : int32_t {
  AspectRatioStretch = 0,  // fill the target, proportions ignored
  AspectRatioFit = 1,      // largest centred rectangle with the source's proportions
  AspectRatioFill = 2,     // fill the target with the source's proportions, cutting evenly
};

}  // namespace Zorvid
