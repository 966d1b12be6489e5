// A source of frames for the video switch.
#pragma once

#include <atomic>
#include <string>

#include "MarquelTypes.h"

class CVideoSwitch;
class QdRenderFrame;

class CVideoSwitchInputBase {
public:
  explicit CVideoSwitchInputBase(CVideoSwitch* videoSwitch) : switch_(videoSwitch) {}
  virtual ~CVideoSwitchInputBase() = default;

  // Fills *frame (a pool frame when needsFrameAllocation) with the next picture.
  virtual bool readFrame(QdRenderFrame** frame) = 0;
  virtual bool preProcess() { return true; }
  virtual bool init() { return false; }
  virtual bool cleanup() { return false; }
  virtual bool needsFrameAllocation() { return true; }
  virtual void flush() {}
  virtual void UpdateStats() {}
  virtual void SetInputRect(const tagRECT&) {}

  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  bool isMuted() const { return muted_; }
  void setMuted(bool muted) { muted_ = muted; }

protected:
  std::string name_;
  CVideoSwitch* switch_;
  std::atomic<bool> muted_{false};
};
