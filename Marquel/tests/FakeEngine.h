// A stand-in engine object that counts the reports reaching it.
#pragma once

#include <atomic>

#include "AppInfoInstance.h"
#include "AudioCaptureMac.h"

// Implements the engine interface with fixed answers, so code that reports to or queries the
// engine can run in a test. Five of the warning and error callbacks add to counters; the other
// callbacks do nothing. The microphone, video switch and panel window id are plain members which
// the test fills and the getters return. Tests share the one object from Registered, so counts
// carry over until ResetCounts runs.
class FakeEngine : public InternalMediaCoreIFace {
public:
  // The counters are atomic so that reports may come from other threads while the test reads them.
  std::atomic<int> lowFrameRate{0};
  std::atomic<int> lowBitrate{0};
  std::atomic<int> badAudio{0};
  std::atomic<int> broadcastError{0};
  std::atomic<int> lowDisk{0};
  // The microphone getMic hands out; set before any thread asks for it.
  std::shared_ptr<CAudioCaptureMac> mic;
  // What getVideoSwitch and getPanelWindowId hand out.
  IVideoSwitch* videoSwitch = nullptr;
  int panelWindowId = 0;

  void ResetCounts() {
    // Clears the counts only: mic, videoSwitch and panelWindowId keep what an earlier test set.
    // The five stores are separate, so a report arriving in between may survive.
    lowFrameRate = lowBitrate = badAudio = broadcastError = lowDisk = 0;
  }

  // Registered once for the whole test program: the notification centre keeps the engine
  // it finds when it is first used.
  static FakeEngine& Registered() {
    // The static's initialiser runs once even with several threads calling, and the engine is
    // never deleted, so the registered pointer stays valid until the process ends.
    static FakeEngine* engine = [] {
      auto* e = new FakeEngine;
      RegisterAppInfoInstance(e);
      return e;
    }();
    return *engine;
  }

  bool InitMarquel() override { return true; }
  bool CleanupMarquel() override { return true; }
  void RegisterCallbackInterface(DorrantLiveProxy*) override {}
  void SetControlPanelHwnd(int) override {}
  void SetCameraName(std::string&) override {}
  int getState() override { return 0; }
  bool IsBroadcasting() override { return false; }
  bool IsRecording() override { return false; }
  bool PrepareToBroadcast() override { return false; }
  bool Start() override { return false; }
  bool Stop(bool) override { return false; }
  bool StartBroadcast(bool) override { return false; }
  void StopBroadcast(bool) override {}
  void setVideoMute(bool) override {}
  void setAudioMute(bool) override {}
  void SetLiveStreamID(std::string) override {}
  void SetLiveInfo(std::string, std::string, std::string, std::string, std::string) override {}
  void GetViewerURL(std::string&) override {}
  void setUE_FPS(double, double) override {}
  void UpdateSubtitles(const std::string&) override {}
  std::string GetCameraName() override { return {}; }
  unsigned GetMicrophoneCount() override { return 0; }
  void AddMicSink(IAudioCapture*) override {}
  void RemoveMicSink(IAudioCapture*) override {}
  std::string GetAudioCodecName() override { return {}; }
  // Returns a copy of the shared pointer, so the caller keeps the microphone alive even if the
  // test replaces mic.
  std::shared_ptr<CAudioCaptureMac> getMic() override { return mic; }
  std::string GetLiveStreamServer() override { return {}; }
  std::string GetLiveStreamInstance() override { return {}; }
  std::string GetLiveStreamApplication() override { return {}; }
  std::string GetLiveStreamId() override { return {}; }
  int getPanelWindowId() override { return panelWindowId; }
  void BroadcastError(std::string) override { ++broadcastError; }
  void BroadcastConnectFailed(std::string) override {}
  void BroadcastDisconnected(std::string) override {}
  void LowBitrateWarning() override { ++lowBitrate; }
  void LowDiskWarning() override { ++lowDisk; }
  void NoDiskSpaceError(bool) override {}
  void AudioInputError(std::string) override {}
  void LowFrameRateWarning() override { ++lowFrameRate; }
  void BadAudioWarning(std::string) override { ++badAudio; }
  void RecordError(std::string) override {}
  void StopEvent() override {}
  void GetCameraResolCaps(std::string, std::vector<std::string>&) override {}
  IVideoSwitch* getVideoSwitch() override { return videoSwitch; }
};
