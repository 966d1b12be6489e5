// Module: the root of every graph-cut weight module (name, parameters, flags, learning hooks).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ue/ParamMap.h"

namespace vmo {
class Frame;
}

class Module {
public:
  // Bit 0 of flags: the list loops call the accelerated weight entry.
  static constexpr int32_t kAcceleratedFlag = 1;

  Module(const std::string& name, const ParamMap& params);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  virtual ~Module();

  // Learns from a frame whose extraction is complete (the previous frame).
  virtual void update(const vmo::Frame& frame);
  // Copies internal images into the frame's named matrices under `name`.
  virtual void DumpState(vmo::Frame& frame);
  // Forgets everything learned; flags, serial and gamma stay.
  virtual void Reset();
  virtual void SetInternalFlag(const std::string& flag, int value);
  // -1 for a flag the module does not know.
  virtual int GetInternalFlag(const std::string& flag);

  bool UsesAccelerated() const { return (flags.load(std::memory_order_relaxed) & kAcceleratedFlag) != 0; }
  // Many row workers may fall back at once, hence the atomic clear; the bit is never set again.
  void ClearAccelerated() { flags.fetch_and(~kAcceleratedFlag, std::memory_order_relaxed); }

  bool serial = true;
  float gamma = 1.0f;
  std::string name;
  ParamMap params;
  std::atomic<int32_t> flags{3};
};
