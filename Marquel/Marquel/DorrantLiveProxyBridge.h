// Turns the engine's broadcast reports into calls of a live-event session's callback.
#pragma once

#include "DorrantLiveProxy.h"
#include "MediaCoreApi.h"

// Handles the start, end, error and stop reports of a broadcast for one session and ignores the
// other notifications, while both queries answer false.
class DorrantLiveProxyBridge : public DorrantLiveProxy {
public:
  explicit DorrantLiveProxyBridge(vmo_session* session) : session_(session) {}
  // Public here but protected in the base, so the object can be deleted as a bridge but not
  // through a DorrantLiveProxy pointer.
  virtual ~DorrantLiveProxyBridge() = default;

  void UpdateSubtitles(const std::string&) override {}
  void BroadcastStarted(std::string streamId) override;
  void BroadcastEnded() override;
  void UpdateMicListProxy() override {}
  // Leaves the time unwritten, so callers must check the result.
  bool GetLastUeUpdateTime(int64_t*) override { return false; }
  bool UeConnected() override { return false; }
  void UploadProgress(int64_t) override {}
  void UploadSuccess() override {}
  void SaveSuccess() override {}
  void UploadError(std::string) override {}
  void RecordError(std::string) override {}
  void AudioInputError(std::string) override {}
  void BroadcastError(std::string error) override;
  void LowBitrateWarning() override {}
  void LowDiskWarning() override {}
  void NoDiskSpaceError(bool) override {}
  void DesktopOverlayOpen() override {}
  void LowFrameRateWarning() override {}
  void BadAudioWarning(std::string) override {}
  void DummyWarning() override {}
  void DummyFatalError() override {}
  void StopEvent() override;

private:
  // Not owned: the destructor leaves it alone.
  vmo_session* session_;
};
