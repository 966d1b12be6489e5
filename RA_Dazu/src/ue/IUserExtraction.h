// IUserExtraction: the interface through which the extractor drives every extraction engine.
#pragma once

#include <opencv2/core/types.hpp>

#include <memory>
#include <string>

#include "ue/UE_Baton.h"

class RegionProcess;

namespace vmo {
class CameraDevice;
class Frame;
struct FeedbackRecord;
struct SetupInfo;
struct UESignal;
}  // namespace vmo

// Calling order of the extractor: construct (aspect type, parameters); InitUE with the set-up
// record; SetInternalFlag as the options ask; per frame createFrame when the pool has no free
// frame, getBaton, IsResetNeeded / ResetWithFrame, run, getTriggerSignal, getFeedbackSignal;
// reset and destruction at the stop. run is called without extractor locks, possibly from
// several worker threads at once.
class IUserExtraction {
public:
  // Runs and empties the process-wide CleanupRegistry, also when a derived constructor throws.
  virtual ~IUserExtraction();

  virtual int InitUE(vmo::CameraDevice* device, const char* config) = 0;
  // 0 on success.
  virtual int InitUE(const vmo::SetupInfo& setup) = 0;
  // Extracts the user from a frame the camera has filled, in place.
  virtual int run(std::shared_ptr<vmo::Frame> frame, UE_Baton& baton) = 0;
  virtual int reset() = 0;
  // A new frame of the engine's class and sizes.
  virtual std::shared_ptr<vmo::Frame> createFrame() = 0;
  // Output width and height, the size of the frames' output planes.
  virtual cv::Size getOutSize() = 0;
  virtual UE_Baton getBaton() = 0;
  // A 32-byte record the worker copies onto the frame, or null.
  virtual const vmo::FeedbackRecord* getFeedbackSignal() = 0;
  virtual void setSingleUserMode(bool on) = 0;
  virtual bool isSingleUserMode() = 0;
  // Selects the user at an output-size image point.
  virtual void CheckUser(int x, int y) = 0;
  virtual void switchGPUPath(bool on) = 0;
  virtual bool IsRunningGPU() = 0;
  virtual int getTriggerSignal(const vmo::UESignal& signal) = 0;
  // True when the engine reset itself with this frame.
  virtual bool ResetWithFrame(std::shared_ptr<vmo::Frame> frame);
  // True when the engine asks to be reset on this frame.
  virtual bool IsResetNeeded(const std::shared_ptr<vmo::Frame>& frame);
  virtual void SetInternalFlag(const std::string& module, const std::string& flag, int value) = 0;
  // -1 for a flag the engine does not know.
  virtual int GetInternalFlag(const std::string& module, const std::string& flag) const = 0;
  virtual float getFocalLengthX() = 0;
  virtual float getFocalLengthY() = 0;
  virtual int getProcWidth() = 0;
  virtual int getProcHeight() = 0;
  // The engine's region stage (the engine keeps it), or null.
  virtual RegionProcess* getRegionProcess() = 0;
};
