// The control block of the test camera plug-in: how its factory behaves and what it saw.
#pragma once

#include <string>

struct TestCamControl {
  // 0 opens an enabled camera, 1 the factory fails (builds, destroys, returns null),
  // 2 the camera is not enabled, 3 the factory throws a std::runtime_error("boom"), 4 it throws an int.
  int mode = 0;
  int created = 0;
  int destroyed = 0;
  int queried = 0;
  int updates = 0;
  int exposure = 10;
  // The last openCamera arguments.
  std::string recordingPath, calibrationPath;
  int openMode = -1, index = -1, width = -1, height = -1, extra = -1;
  std::wstring name;
  bool vertical = false;
};

using TestCamControlFunc = TestCamControl* (*)();
