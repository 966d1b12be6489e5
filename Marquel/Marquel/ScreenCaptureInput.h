// The video switch's screen input: captures the desktop into the switch's frames.
#pragma once

#include <cstdint>

#include "MarquelTypes.h"
#include "ScreenCaptureIFace.h"
#include "VideoSwitchInputBase.h"

// Declares the video switch input that owns a screen capturer and keeps the settings that init
// applies when it creates one.
class InternalMediaCoreIFace;
class _IBrevastStreamClock;

class CScreenCaptureInput : public CVideoSwitchInputBase {
public:
  static constexpr int32_t kDropAtStart = 10;

  explicit CScreenCaptureInput(CVideoSwitch* videoSwitch);
  ~CScreenCaptureInput() override;

  bool init() override;
  bool cleanup() override;
  bool readFrame(QdRenderFrame** frame) override;
  bool preProcess() override { return true; }
  void SetInputRect(const tagRECT& rect) override { inputRect_ = rect; }

  // 63 ms is about 16 frames a second. A running capturer is not told; init passes the value on
  // when it creates the next one.
  void ConfigCaptureRate() { captureIntervalMs_ = 63; }
  void setScreenCaptureType(qdImglib::CaptureType type) { captureType_ = type; }
  bool getScreenCaptureType(qdImglib::CaptureType& type);
  int captureIntervalMs() const { return captureIntervalMs_; }

private:
  // Owned, though a raw pointer: it comes from ScreenCaptureFactory and must go back there, which
  // cleanup does.
  qdImglib::ScreenCaptureIFace* capturer_ = nullptr;
  qdImglib::CaptureType captureType_ = qdImglib::CAPTURE_BEST;
  int captureIntervalMs_;
  int32_t framesToDrop_ = kDropAtStart;
  InternalMediaCoreIFace* engine_;
  _IBrevastStreamClock* clock_;
  tagRECT inputRect_;
  // One log line per 16 occurrences, each warning with its own count.
  unsigned noCapturerAtInit_ = 0, dropping_ = 0, noCapturer_ = 0;
};
