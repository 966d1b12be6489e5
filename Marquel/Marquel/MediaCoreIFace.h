// The engine interface: what the host and the engine's own parts may ask of the engine object.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DorrantLiveProxy;
class IAudioCapture;
class IVideoSwitch;
class CAudioCaptureMac;

// The operations the host drives. Slot order is part of the interface; no virtual destructor
// (the engine object lives as long as the library).
class MediaCoreIFace {
public:
  virtual bool InitMarquel() = 0;
  virtual bool CleanupMarquel() = 0;
  virtual void RegisterCallbackInterface(DorrantLiveProxy* proxy) = 0;
  virtual void SetControlPanelHwnd(int hwnd) = 0;
  virtual void SetCameraName(std::string& name) = 0;
  virtual int getState() = 0;
  virtual bool IsBroadcasting() = 0;
  virtual bool IsRecording() = 0;
  virtual bool PrepareToBroadcast() = 0;
  virtual bool Start() = 0;
  virtual bool Stop(bool force) = 0;
  virtual bool StartBroadcast(bool withVideo) = 0;
  virtual void StopBroadcast(bool force) = 0;
  virtual void setVideoMute(bool mute) = 0;
  virtual void setAudioMute(bool mute) = 0;
  virtual void SetLiveStreamID(std::string streamId) = 0;
  virtual void SetLiveInfo(std::string viewerUrl, std::string streamId, std::string chatServer,
                           std::string streamServer, std::string streamApp) = 0;
  virtual void GetViewerURL(std::string& url) = 0;
  virtual void setUE_FPS(double sinceStart, double lastSecond) = 0;
  virtual void UpdateSubtitles(const std::string& text) = 0;
  virtual std::string GetCameraName() = 0;
  virtual unsigned GetMicrophoneCount() = 0;
  virtual void AddMicSink(IAudioCapture* sink) = 0;
  virtual void RemoveMicSink(IAudioCapture* sink) = 0;
  virtual std::string GetAudioCodecName() = 0;
  virtual std::shared_ptr<CAudioCaptureMac> getMic() = 0;
  virtual std::string GetLiveStreamServer() = 0;
  virtual std::string GetLiveStreamInstance() = 0;
  virtual std::string GetLiveStreamApplication() = 0;
  virtual std::string GetLiveStreamId() = 0;
  virtual int getPanelWindowId() = 0;

protected:
  ~MediaCoreIFace() = default;
};

// The operations only the engine's own parts call: reports from the notification centre,
// camera capabilities and the video switch.
class InternalMediaCoreIFace : public MediaCoreIFace {
public:
  virtual void BroadcastError(std::string error) = 0;
  virtual void BroadcastConnectFailed(std::string error) = 0;
  virtual void BroadcastDisconnected(std::string error) = 0;
  virtual void LowBitrateWarning() = 0;
  virtual void LowDiskWarning() = 0;
  virtual void NoDiskSpaceError(bool fatal) = 0;
  virtual void AudioInputError(std::string error) = 0;
  virtual void LowFrameRateWarning() = 0;
  virtual void BadAudioWarning(std::string warning) = 0;
  virtual void RecordError(std::string error) = 0;
  virtual void StopEvent() = 0;
  virtual void GetCameraResolCaps(std::string camera, std::vector<std::string>& caps) = 0;
  virtual IVideoSwitch* getVideoSwitch() = 0;

protected:
  ~InternalMediaCoreIFace() = default;
};
