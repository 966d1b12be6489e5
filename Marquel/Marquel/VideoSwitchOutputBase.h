// A consumer of the video switch's frames (an encoder and sender).
#pragma once

#include <string>

class IVideoSwitch;
class QdRenderFrame;

class CVideoSwitchOutputBase {
public:
  explicit CVideoSwitchOutputBase(IVideoSwitch* videoSwitch) : switch_(videoSwitch) {}
  virtual ~CVideoSwitchOutputBase() = default;

  // Consumes one frame; the switch keeps ownership.
  virtual void writeFrame(QdRenderFrame* frame) = 0;
  virtual bool postProcess() { return true; }
  virtual bool init() { return false; }
  virtual bool cleanup() { return false; }
  virtual void flush() {}
  virtual void UpdateStats() {}

  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

protected:
  std::string name_;
  IVideoSwitch* switch_;
};
