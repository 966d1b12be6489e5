// Test helper: a camera with property values and ranges that records every property call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CameraPropertyAccess.h"

class FakeCamera : public vmo::CameraPropertyAccess {
public:
  struct Range {
    int min;
    int max;
  };

  // The depth camera's answers: desired value 220, exposure 1..33, gain 100..1000.
  static FakeCamera Depth() {
    FakeCamera c;
    c.values = {{kExposure, 33}, {kGain, 500}, {kAutoExposure, 1}, {kDesiredValue, 220}};
    c.ranges = {{kExposure, {1, 33}}, {kGain, {100, 1000}}, {kDesiredValue, {0, 500}}};
    return c;
  }
  // A camera that refuses every property, like colour cameras without controls.
  static FakeCamera Refusing() { return FakeCamera(); }

  bool GetCameraProp(int prop, int& value) override {
    calls.push_back("get " + std::to_string(prop));
    auto it = values.find(prop);
    if (it == values.end()) return false;
    value = it->second;
    return true;
  }
  bool GetRangeCameraProp(int prop, int& min, int& max) override {
    calls.push_back("range " + std::to_string(prop));
    auto it = ranges.find(prop);
    if (it == ranges.end()) return false;
    min = it->second.min;
    max = it->second.max;
    return true;
  }
  bool SetCameraProp(int prop, int value) override {
    calls.push_back("set " + std::to_string(prop) + " " + std::to_string(value));
    auto it = values.find(prop);
    if (it == values.end()) return false;
    it->second = value;
    return true;
  }
  // Only the setter calls, in order.
  std::vector<std::string> sets() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("set ", 0) == 0) out.push_back(c);
    return out;
  }

  std::map<int, int> values;
  std::map<int, Range> ranges;
  std::vector<std::string> calls;
};
