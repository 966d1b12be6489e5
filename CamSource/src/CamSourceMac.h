// CamSourceMac: the colour camera of the plug-in libcamsource, fed by its capture object; each
// update hands on the latest picture once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CamSource.h"

class CamSourceMacWrapper;

class CamSourceMac : public CamSource {
public:
  // Without a new picture for this long after the last one, the camera has stalled.
  static constexpr int64_t kStallNs = 1'000'000'000;
  // Cameras take a moment to start streaming; without a first picture by then they have failed.
  static constexpr int64_t kFirstPictureWaitNs = 5'000'000'000;

  CamSourceMac();

  // Opens the named camera (empty: the first) at the size the height selects (0 or less:
  // 1280x720) and starts it. 0, or -1 when there is no such camera or it cannot stream.
  int open(int width, int height, std::wstring name);

  // 0 a picture not handed on before, -1 none yet or no newer one, -2 the camera is gone, has
  // stalled, or the frame's colour plane does not fit the picture (then left unwritten).
  int update(vmo::ICameraFrame* frame) override;
  int getName(wchar_t* buffer, int length) override;
  // Also asks the capture object for mirrored pictures, so that they reach the frame uncopied.
  bool setMirror(bool mirror) override;
  bool GetCameraProp(CameraProp prop, int& value, bool& autoMode, bool& manualMode) override;
  bool SetCameraProp(CameraProp prop, int value, bool autoMode, bool manualMode) override;
  bool GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool& autoMode,
                          bool& manualMode) override;
  int close() override;

protected:
  ~CamSourceMac() override;

private:
  int64_t frameCounter_ = 0;
  uint64_t lastSequence_ = 0;  // the picture the last successful update handed on
  bool lossLogged_ = false;
  std::unique_ptr<CamSourceMacWrapper> wrapper_;
};
