// Test support: the camera each registered depth engine class is fed by the family test and the
// family benchmark.
#pragma once

#include <opencv2/core/types.hpp>

#include <span>
#include <string>

#include "ue/AspectRatioType.h"

namespace engine_test {

struct FamilyCamera {
  std::string name;
  int family;
  const char* engineClass;
  AspectRatioType aspect;
  cv::Size colour;
  int depthScale;  // the camera's depth plane: the engine's depth working size times this
  int personMm;    // inside the family's depth range
};

// One row a registered depth engine class (13; families 13 and 15 run the engines of 12 and 14).
std::span<const FamilyCamera> FamilyCameras();

}  // namespace engine_test
