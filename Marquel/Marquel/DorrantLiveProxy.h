// Callback interface through which the engine reports to its host.
#pragma once

#include <cstdint>
#include <string>

// No virtual destructor: the host owns its implementation and never deletes it through this.
class DorrantLiveProxy {
public:
  virtual void UpdateSubtitles(const std::string& text) = 0;
  virtual void BroadcastStarted(std::string streamId) = 0;
  virtual void BroadcastEnded() = 0;
  virtual void UpdateMicListProxy() = 0;
  virtual bool GetLastUeUpdateTime(int64_t* time) = 0;
  virtual bool UeConnected() = 0;
  virtual void UploadProgress(int64_t progress) = 0;
  virtual void UploadSuccess() = 0;
  virtual void SaveSuccess() = 0;
  virtual void UploadError(std::string error) = 0;
  virtual void RecordError(std::string error) = 0;
  virtual void AudioInputError(std::string error) = 0;
  virtual void BroadcastError(std::string error) = 0;
  virtual void LowBitrateWarning() = 0;
  virtual void LowDiskWarning() = 0;
  virtual void NoDiskSpaceError(bool fatal) = 0;
  virtual void DesktopOverlayOpen() = 0;
  virtual void LowFrameRateWarning() = 0;
  virtual void BadAudioWarning(std::string warning) = 0;
  virtual void DummyWarning() = 0;
  virtual void DummyFatalError() = 0;
  virtual void StopEvent() = 0;

protected:
  ~DorrantLiveProxy() = default;
};
