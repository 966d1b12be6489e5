// The engine facade: the one engine object, theApp, created when the library is loaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioCaptureMac.h"
#include "IAudioCaptureEvents.h"
#include "IBrevastStreamClock.h"
#include "MarquelTypes.h"
#include "MediaCoreIFace.h"
#include "Message.h"
#include "MessageQueue.h"
#include "RecordSettings.h"
#include "VideoSwitch.h"

// Puts the control calls, error reports, microphone events, clock queries and queued messages of a
// recording and live-streaming engine behind one class. Callers drive it through
// InternalMediaCoreIFace, while the other bases expose the same object to capture, clock and
// message code. The microphone, video switch, recording settings and stream details are held as
// members. The atomic flags and ids can be read from other threads without a lock; the strings and
// trim points are plain members with no mutex beside them.
class CScreenCaptureInput;
class IMicSettings;

class AppInfoWin : public InternalMediaCoreIFace,
                   public IAudioCaptureEvents,
                   public _IBrevastStreamClock,
                   public MessageHandler {
public:
  AppInfoWin();
  virtual ~AppInfoWin();
  // A copy would be a second engine with its own video switch and message queue, so copying is
  // refused.
  AppInfoWin(const AppInfoWin&) = delete;
  AppInfoWin& operator=(const AppInfoWin&) = delete;

  static AppInfoWin& GetInstance();

  bool InitMarquel() override;
  bool CleanupMarquel() override;
  void RegisterCallbackInterface(DorrantLiveProxy* proxy) override;
  void SetControlPanelHwnd(int hwnd) override;
  void SetCameraName(std::string& name) override;
  int getState() override;
  bool IsBroadcasting() override;
  bool IsRecording() override;
  bool PrepareToBroadcast() override;
  bool Start() override;
  bool Stop(bool force) override;
  bool StartBroadcast(bool withVideo) override;
  void StopBroadcast(bool force) override;
  void setVideoMute(bool mute) override;
  void setAudioMute(bool mute) override;
  void SetLiveStreamID(std::string streamId) override;
  // All five parameters are strings, so swapped arguments still compile; keep to the order viewer
  // URL, stream id, chat server, stream server, application.
  void SetLiveInfo(std::string viewerUrl, std::string streamId, std::string chatServer,
                   std::string streamServer, std::string streamApp) override;
  void GetViewerURL(std::string& url) override;
  // Average since start comes first and the last second's rate second, the same order as
  // CAppStatistics::SetFps; both are doubles, so the compiler cannot catch a swap.
  void setUE_FPS(double sinceStart, double lastSecond) override;
  void UpdateSubtitles(const std::string& text) override;
  std::string GetCameraName() override;
  unsigned GetMicrophoneCount() override;
  void AddMicSink(IAudioCapture* sink) override;
  void RemoveMicSink(IAudioCapture* sink) override;
  std::string GetAudioCodecName() override;
  // Returned as a shared_ptr, so a caller's copy keeps the capture object alive even if the facade
  // lets go of its own.
  std::shared_ptr<CAudioCaptureMac> getMic() override;
  std::string GetLiveStreamServer() override;
  std::string GetLiveStreamInstance() override;
  std::string GetLiveStreamApplication() override;
  std::string GetLiveStreamId() override;
  int getPanelWindowId() override;
  void BroadcastError(std::string error) override;
  void BroadcastConnectFailed(std::string error) override;
  void BroadcastDisconnected(std::string error) override;
  void LowBitrateWarning() override;
  void LowDiskWarning() override;
  void NoDiskSpaceError(bool fatal) override;
  void AudioInputError(std::string error) override;
  void LowFrameRateWarning() override;
  void BadAudioWarning(std::string warning) override;
  void RecordError(std::string error) override;
  void StopEvent() override;
  void GetCameraResolCaps(std::string camera, std::vector<std::string>& caps) override;
  // The statistics singleton calls this whenever it needs the switch and copes with null. It calls
  // without holding its own lock, because the switch reports back into it.
  IVideoSwitch* getVideoSwitch() override;

  void OnDeviceFailure(int error) override;
  void OnDeviceAdded(std::string name, std::string id) override;
  void OnDeviceRemoved(std::string name, std::string id) override;

  bool GetLastRenderFrameTime(int64_t* time) override;
  bool UeConnected() override;
  int UeFps() override;

  virtual unsigned GetMicCount();
  virtual bool GetCurrentMic(std::string& name);
  virtual bool GetDefaultMic(std::string& name);
  virtual void TriggerMicLongPause();
  virtual void TriggerMicManyShortPause();

  void onMessage(std::shared_ptr<Message> message) override;

  void UploadProgress(int64_t progress);
  void UploadSuccess();
  void UploadError(std::string error);
  void SaveSuccess();
  void DummyWarning();
  void DummyFatalError();
  void ShouldKeepUploadedVideo(bool keep);
  std::string GetLiveStreamUrl();
  std::string GetLiveViewerUrl();
  // Differs from SetLiveStreamID(std::string) only in the case of the last letter; they are two
  // separate functions.
  void SetLiveStreamId(char* text);
  void SetLiveViewerUrl(char* text);
  void SetLiveChatServer(char* text);
  void SetLiveStreamServer(char* text);
  void SetLiveStreamApp(char* text);
  void SetBeginTrim(int64_t trim);
  int64_t GetBeginTrim();
  void SetEndTrim(int64_t trim);
  int64_t GetEndTrim();
  // recordSettings_ is stored by value inside the facade, so a pointer to it must not be deleted
  // or used after the facade is gone.
  CRecordSettings* GetRecordSettings();
  static qdrational getFrameRate();
  static int64_t RecordElapsedTime();
  static void printDroppedFrames();
  bool GetMicNames(std::vector<std::string>& names);
  bool GetCurrentMicName(std::string& name);
  bool SetCurrentMic(std::string& name);
  bool GetDefaultMicName(std::string& name);
  void StartMic();
  bool ConfigureMicrophone(std::string name, IMicSettings* settings = nullptr);
  std::string GetLastPerformanceStats();

  // One value for the whole process, readable through the static getFrameRate without an instance.
  // It is not atomic, unlike the flags below.
  static qdrational _frameRate;

private:
  void LoadRecordingSettings();
  void LoadSubtitleSettings();
  bool initMicrophone();
  bool initVideoSwith();
  void initSubtitles();
  void shutdownVideoSwith();
  void cleanAfterBroadcastError();
  void cleanAfterRecordError();
  // Microphone and switch wind-down shared by the stop paths.
  void stopMicAndSwitch();

  // Each atomic is consistent by itself, but two of them read one after the other may reflect
  // different moments.
  std::atomic<int> panelWindowId_{0};
  std::atomic<bool> recording_{false};
  std::atomic<bool> broadcasting_{false};
  std::shared_ptr<CAudioCaptureMac> mic_;
  std::string currentMicName_;
  CRecordSettings recordSettings_;
  CVideoSwitch videoSwitch_;
  // A shared_ptr works with the forward declaration above, since the deleter is fixed where the
  // object is created; a unique_ptr would need the full type wherever it is destroyed.
  std::shared_ptr<CScreenCaptureInput> screenInput_;
  std::shared_ptr<IAudioCapture> audioSink_;
  std::string streamId_, viewerUrl_, chatServer_, streamServer_, streamApp_;
  int64_t beginTrim_ = 0;
  int64_t endTrim_ = 0;
  std::string cameraName_;
  std::atomic<int> state_{0};
  // Declared last and therefore destroyed first, while the switch, microphone and strings above
  // still exist.
  MessageQueue queue_;
};

// The facade, constructed at library load.
extern AppInfoWin theApp;

// Callback interface the facade reports to; null until registered.
extern std::atomic<DorrantLiveProxy*> g_pDorrantLiveProxy;

// Copies `in` into a new array (caller deletes with delete[]).
void tstrToTchar(char*& out, const std::string& in);
