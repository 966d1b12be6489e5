// The engine facade: start-up, shut-down, broadcast state machine and report forwarding.
#include "AppInfoWin.h"

#include <cstring>

#include "AppInfoInstance.h"
#include "AppStatistics.h"
#include "DorrantLiveProxy.h"
#include "IMicSettings.h"
#include "QDWaveFormat.h"
#include "ScreenCaptureInput.h"
#include "vmolog.h"

namespace {
vmo::logapi::Logger gAppInfoWinLog("MediaCore");

// Runs `f` with the registered callback interface; reports are skipped while none is.
template <typename F>
void withProxy(F&& f) {
  // The pointer is loaded once, so the null test and the call use the same value even if
  // RegisterCallbackInterface() swaps it in between. The proxy is not owned here and must outlive
  // any call in progress.
  if (DorrantLiveProxy* p = g_pDorrantLiveProxy.load(std::memory_order_acquire)) f(*p);
}
}  // namespace

// Keep this above theApp: statics within one file are initialised in order of definition, and
// theApp's constructor assigns this rate.
qdrational AppInfoWin::_frameRate{1, 1};
std::atomic<DorrantLiveProxy*> g_pDorrantLiveProxy{nullptr};
// Other files' static objects (loggers) must be ready first: the build places this file last.
AppInfoWin theApp;

// Hands out theApp directly, without consulting the pointer behind GetAppInfoInstace().
InternalMediaCoreIFace* DefaultAppInfoInstance() { return &theApp; }

// Runs while globals are being initialised, well before InitMarquel(). The 25/1 rate holds only
// until InitMarquel() replaces it with 30/1.
AppInfoWin::AppInfoWin() {
  _frameRate = qdrational{25, 1};
  queue_.start();
}

AppInfoWin::~AppInfoWin() = default;

AppInfoWin& AppInfoWin::GetInstance() { return theApp; }

// The rate and the recording settings come first because initVideoSwith() passes both to the
// switch. Results of the init steps are not checked, so the engine also comes up without a usable
// microphone.
bool AppInfoWin::InitMarquel() {
  _frameRate = qdrational{30, 1};
  LoadRecordingSettings();
  LoadSubtitleSettings();
  initMicrophone();
  initVideoSwith();
  initSubtitles();
  // Both trims go back to -1 on each call, so values set earlier do not survive a new
  // initialisation.
  beginTrim_ = -1;
  endTrim_ = -1;
  return true;
}

// Defaults are loaded first so that the values below override them. One channel at 16000 matches
// the wave format given to the microphone in ConfigureMicrophone() and StartBroadcast(); change
// them together.
void AppInfoWin::LoadRecordingSettings() {
  VMOLOG(gAppInfoWinLog, 1, "+AppInfoWin::LoadRecordingSettings()");
  recordSettings_.loadDefaults();
  recordSettings_.micSettings()->SetChannels(1);
  recordSettings_.micSettings()->SetSamplingFrequency(16000);
  CEncoderSettings& enc = recordSettings_.encoderSettings();
  enc.bitrate = 1000;
  enc.width = 1280;
  enc.height = 720;
  VMOLOG(gAppInfoWinLog, 1, "record settings: " << enc.width << "x" << enc.height << " at " << enc.bitrate);
}

void AppInfoWin::LoadSubtitleSettings() { VMOLOG(gAppInfoWinLog, 1, "+AppInfoWin::LoadSubtitleSettings()"); }

// Returns false only when no default source can be named. mic_ stays set even then, so
// StartBroadcast() can look for a source again or fall back to the virtual microphone.
bool AppInfoWin::initMicrophone() {
  mic_ = std::make_shared<CAudioCaptureMac>(true);
  mic_->SetEventListener(this);
  std::string name;
  if (!mic_->GetDefSourceName(name)) return false;
  if (!ConfigureMicrophone(name)) VMOLOG(gAppInfoWinLog, 4, "failed to initialize mic");
  return true;
}

bool AppInfoWin::initVideoSwith() {
  VMOLOG(gAppInfoWinLog, 1, "+AppInfoWin::initVideoSwith()");
  videoSwitch_.setSettings(&recordSettings_);
  // This object keeps ownership of the input while the switch is given a raw pointer, which is why
  // shutdownVideoSwith() has to unregister it before releasing it.
  screenInput_ = std::make_shared<CScreenCaptureInput>(&videoSwitch_);
  videoSwitch_.setInput("screen", screenInput_.get());
  if (!videoSwitch_.setFrameRate(_frameRate)) {
    VMOLOG(gAppInfoWinLog, 4, "Failed to set frame rate in the video switch");
  }
  return true;
}

void AppInfoWin::initSubtitles() { VMOLOG(gAppInfoWinLog, 1, "+AppInfoWin::initSubtitles()"); }

// A running broadcast is ended first, while the microphone and switch it uses are still there.
// Microphone errors are logged and do not stop the rest of the shutdown.
bool AppInfoWin::CleanupMarquel() {
  VMOLOG(gAppInfoWinLog, 1, "+AppInfoWin::CleanupMarquel()");
  if (broadcasting_) StopBroadcast(false);
  if (mic_) {
    if (!mic_->Stop()) VMOLOG(gAppInfoWinLog, 4, "Error during microphone stop");
    if (!mic_->Shutdown()) VMOLOG(gAppInfoWinLog, 4, "Error during microphone shutdown");
  }
  VMOLOG(gAppInfoWinLog, 0, "Stopping video switch");
  shutdownVideoSwith();
  return true;
}

void AppInfoWin::shutdownVideoSwith() {
  VMOLOG(gAppInfoWinLog, 1, "+AppInfoWin::shutdownVideoSwith()");
  // The order matters: stop the switch, take the input out, then release it. Releasing
  // screenInput_ first could leave the switch with a dangling pointer.
  videoSwitch_.stop();
  videoSwitch_.removeInput("screen");
  screenInput_.reset();
  audioSink_.reset();
}

void AppInfoWin::RegisterCallbackInterface(DorrantLiveProxy* proxy) {
  g_pDorrantLiveProxy.store(proxy, std::memory_order_release);
}
void AppInfoWin::SetControlPanelHwnd(int hwnd) { panelWindowId_ = hwnd; }
void AppInfoWin::SetCameraName(std::string& name) { cameraName_ = name; }
int AppInfoWin::getState() { return state_; }
bool AppInfoWin::IsBroadcasting() { return broadcasting_; }
bool AppInfoWin::IsRecording() { return recording_; }

// Moves state_ from 0 (idle) to 3 (prepared) in one atomic step, so of two simultaneous callers
// only one gets true. In state 3 or 4 it returns false and changes nothing.
bool AppInfoWin::PrepareToBroadcast() {
  int idle = 0;
  return state_.compare_exchange_strong(idle, 3);
}

// Reverses the echo and desktop-audio settings made by StartBroadcast() before stopping the
// microphone, then stops the switch. Without a microphone only the switch is stopped.
void AppInfoWin::stopMicAndSwitch() {
  if (mic_) {
    mic_->EnableEchoCancelation(false);
    mic_->MixDesktopAudio(true);
    mic_->Stop();
    mic_->EnableSilentAudio(false);
  }
  if (!videoSwitch_.stop()) VMOLOG(gAppInfoWinLog, 4, "m_videoSwitch.stop() failed");
}

// Needs a successful PrepareToBroadcast() first. True means that a start was attempted; getState()
// then tells the outcome, 4 for live or 0 for a failed start.
bool AppInfoWin::Start() {
  if (state_ != 3) return false;
  if (broadcasting_.exchange(false)) stopMicAndSwitch();
  StartBroadcast(false);
  return true;
}

bool AppInfoWin::Stop(bool force) {
  const int s = state_;
  if (s != 3 && s != 4) return false;
  // Must run before state_ is reset, because StopBroadcast() does nothing unless state_ is 4. From
  // state 3 it returns at once, and only the flag and state below are reset.
  StopBroadcast(force);
  broadcasting_ = false;
  state_ = 0;
  return true;
}

// Takes state_ from 3 to 4 when the switch runs, or back to 0 when it does not. The microphone is
// set up and started before the switch; having no microphone does not prevent a broadcast.
bool AppInfoWin::StartBroadcast(bool withVideo) {
  if (state_ != 3) return false;
  VMOLOG(gAppInfoWinLog, 1, "Start mic");
  if (mic_) {
    std::string name;
    mic_->GetDefSourceName(name);
    if (!name.empty()) {
      mic_->Initialize(name);
    } else {
      // With no named source the virtual microphone stands in, using the same mono, 16-bit, 16000
      // format as a real one.
      mic_->InitializeVirtualMic();
      mic_->SetOutputFormat(NewWaveFormat(1, 16, 16000, false));
      if (audioSink_) mic_->RemoveSink(audioSink_.get());
    }
    mic_->MixDesktopAudio(false);
    mic_->EnableEchoCancelation(true);
    mic_->Start();
  }
  if (!withVideo) withProxy([](DorrantLiveProxy& p) { p.DesktopOverlayOpen(); });
  if (!broadcasting_.exchange(true)) VMOLOG(gAppInfoWinLog, 0, "Start broadcasting here!");
  videoSwitch_.selectInput("screen");
  videoSwitch_.selectOutput("live");
  // Without video the screen input stays selected but muted. Muting before run() means the switch
  // starts with the right setting.
  setVideoMute(!withVideo);
  const bool ok = videoSwitch_.run();
  getAppStatisticsInstance()->BeginPerformanceSampling();
  if (ok) {
    // The callback runs before state_ becomes 4, so a client that asks for the state inside
    // BroadcastStarted() still sees 3.
    const std::string id = streamId_;
    withProxy([&](DorrantLiveProxy& p) { p.BroadcastStarted(id); });
    state_ = 4;
    return true;
  }
  // A failed start is undone so that no microphone or sampling is left running.
  broadcasting_ = false;
  if (mic_) {
    mic_->EnableEchoCancelation(false);
    mic_->MixDesktopAudio(true);
    mic_->Stop();
    mic_->EnableSilentAudio(false);
  }
  // Sampling began before the result of run() was tested, so the failure path has to end it too.
  getAppStatisticsInstance()->EndPerformanceSampling();
  state_ = 0;
  return false;
}

// Acts only in state 4 and leaves state_ there; Stop() sets it to 0 afterwards. The exchange lets
// just one caller log and clear the stream id, which is logged before it is cleared.
void AppInfoWin::StopBroadcast(bool) {
  if (state_ != 4) return;
  if (broadcasting_.exchange(false)) {
    VMOLOG(gAppInfoWinLog, 1, "Stopping broadcast id: " << streamId_);
    streamId_.clear();
  }
  getAppStatisticsInstance()->EndPerformanceSampling();
  withProxy([](DorrantLiveProxy& p) { p.BroadcastEnded(); });
  stopMicAndSwitch();
}

// Teardown after a broadcast error, without notifying the client; BroadcastError() does that
// afterwards. Outside state 4 it does nothing.
void AppInfoWin::cleanAfterBroadcastError() {
  int live = 4;
  if (state_ != 4) return;
  if (broadcasting_.exchange(false)) VMOLOG(gAppInfoWinLog, 0, "Stopping recording here!");
  if (mic_) {
    mic_->EnableEchoCancelation(false);
    mic_->MixDesktopAudio(true);
    mic_->EnableSilentAudio(false);
    mic_->Stop();
  }
  getAppStatisticsInstance()->EndPerformanceSampling();
  if (!videoSwitch_.stop()) VMOLOG(gAppInfoWinLog, 4, "m_videoSwitch.stop() failed");
  // Goes to 0 only if state_ is still 4, so a change made by another thread during the teardown is
  // not overwritten.
  state_.compare_exchange_strong(live, 0);
}

void AppInfoWin::cleanAfterRecordError() {}

// Cleans up before reporting, so a client told of an error in a live broadcast normally finds the
// engine idle again. The report is sent even if nothing was live.
void AppInfoWin::BroadcastError(std::string error) {
  cleanAfterBroadcastError();
  withProxy([&](DorrantLiveProxy& p) { p.BroadcastError(error); });
}
void AppInfoWin::BroadcastConnectFailed(std::string error) { BroadcastError(std::move(error)); }
void AppInfoWin::BroadcastDisconnected(std::string error) { BroadcastError(std::move(error)); }

void AppInfoWin::setVideoMute(bool mute) {
  CVideoSwitchInputBase* input = nullptr;
  // After shutdownVideoSwith() has removed the input, the lookup is expected to find nothing and
  // the mute request is dropped.
  if (videoSwitch_.getInput("screen", &input) && input) input->setMuted(mute);
}
void AppInfoWin::setAudioMute(bool mute) {
  if (mic_) mic_->Mute(mute);
}

void AppInfoWin::SetLiveStreamID(std::string streamId) { theApp.streamId_ = std::move(streamId); }

void AppInfoWin::SetLiveInfo(std::string viewerUrl, std::string streamId, std::string chatServer,
                             std::string streamServer, std::string streamApp) {
  viewerUrl_ = std::move(viewerUrl);
  streamId_ = std::move(streamId);
  chatServer_ = std::move(chatServer);
  streamServer_ = std::move(streamServer);
  streamApp_ = std::move(streamApp);
  // Logged after the moves, so the text must come from the members; the parameters have been
  // emptied into them.
  VMOLOG(gAppInfoWinLog, 1, "Started event id: " << streamId_ << ", stream URL : " << GetLiveStreamUrl()
                                       << ", viewer URL: " << viewerUrl_);
}

void AppInfoWin::GetViewerURL(std::string& url) { url = std::move(viewerUrl_); }

void AppInfoWin::setUE_FPS(double sinceStart, double lastSecond) {
  getAppStatisticsInstance()->SetFps(MS_UE, sinceStart, lastSecond);
}

void AppInfoWin::UpdateSubtitles(const std::string& text) {
  withProxy([&](DorrantLiveProxy& p) { p.UpdateSubtitles(text); });
}

std::string AppInfoWin::GetCameraName() { return cameraName_; }

// Zero can mean no microphone object, a failed query or no sources. GetMicNames() tells the first
// two apart from the last by returning false.
unsigned AppInfoWin::GetMicrophoneCount() {
  unsigned count = 0;
  if (!mic_ || !mic_->GetSourcesCount(&count)) return 0;
  return count;
}
void AppInfoWin::AddMicSink(IAudioCapture* sink) {
  if (mic_) mic_->AddSink(sink);
}
void AppInfoWin::RemoveMicSink(IAudioCapture* sink) {
  if (mic_) mic_->RemoveSink(sink);
}
std::string AppInfoWin::GetAudioCodecName() { return "speex"; }
std::shared_ptr<CAudioCaptureMac> AppInfoWin::getMic() { return mic_; }
std::string AppInfoWin::GetLiveStreamServer() { return streamServer_; }
std::string AppInfoWin::GetLiveStreamInstance() { return GetLiveStreamId(); }
std::string AppInfoWin::GetLiveStreamApplication() { return streamApp_; }
std::string AppInfoWin::GetLiveStreamId() { return streamId_; }
int AppInfoWin::getPanelWindowId() { return panelWindowId_; }

void AppInfoWin::LowBitrateWarning() { withProxy([](DorrantLiveProxy& p) { p.LowBitrateWarning(); }); }
void AppInfoWin::LowDiskWarning() { withProxy([](DorrantLiveProxy& p) { p.LowDiskWarning(); }); }
void AppInfoWin::NoDiskSpaceError(bool fatal) {
  withProxy([&](DorrantLiveProxy& p) { p.NoDiskSpaceError(fatal); });
}
void AppInfoWin::AudioInputError(std::string error) {
  withProxy([&](DorrantLiveProxy& p) { p.AudioInputError(error); });
}
void AppInfoWin::LowFrameRateWarning() { withProxy([](DorrantLiveProxy& p) { p.LowFrameRateWarning(); }); }
void AppInfoWin::BadAudioWarning(std::string warning) {
  withProxy([&](DorrantLiveProxy& p) { p.BadAudioWarning(warning); });
}
void AppInfoWin::RecordError(std::string error) {
  withProxy([&](DorrantLiveProxy& p) { p.RecordError(error); });
}
void AppInfoWin::StopEvent() { withProxy([](DorrantLiveProxy& p) { p.StopEvent(); }); }
void AppInfoWin::GetCameraResolCaps(std::string, std::vector<std::string>&) {}
IVideoSwitch* AppInfoWin::getVideoSwitch() { return &videoSwitch_; }

void AppInfoWin::OnDeviceFailure(int) {}
// The device details are not passed on; the client is just told to refresh its list.
void AppInfoWin::OnDeviceAdded(std::string, std::string) {
  withProxy([](DorrantLiveProxy& p) { p.UpdateMicListProxy(); });
}
void AppInfoWin::OnDeviceRemoved(std::string, std::string) {
  withProxy([](DorrantLiveProxy& p) { p.UpdateMicListProxy(); });
}

bool AppInfoWin::GetLastRenderFrameTime(int64_t* time) {
  // Loads the pointer itself because withProxy() cannot return a result. With no proxy the answer
  // is false and `time` is left untouched.
  DorrantLiveProxy* p = g_pDorrantLiveProxy.load(std::memory_order_acquire);
  return p ? p->GetLastUeUpdateTime(time) : false;
}
bool AppInfoWin::UeConnected() {
  DorrantLiveProxy* p = g_pDorrantLiveProxy.load(std::memory_order_acquire);
  return p ? p->UeConnected() : false;
}
int AppInfoWin::UeFps() { return 15; }

unsigned AppInfoWin::GetMicCount() { return theApp.GetMicrophoneCount(); }
bool AppInfoWin::GetCurrentMic(std::string& name) {
  if (theApp.currentMicName_.empty()) return false;
  name = theApp.currentMicName_;
  return true;
}
bool AppInfoWin::GetDefaultMic(std::string& name) { return mic_ && mic_->GetDefSourceName(name); }
void AppInfoWin::TriggerMicLongPause() {}
void AppInfoWin::TriggerMicManyShortPause() {}
void AppInfoWin::onMessage(std::shared_ptr<Message>) {}

void AppInfoWin::UploadProgress(int64_t progress) {
  withProxy([&](DorrantLiveProxy& p) { p.UploadProgress(progress); });
}
void AppInfoWin::UploadSuccess() { withProxy([](DorrantLiveProxy& p) { p.UploadSuccess(); }); }
void AppInfoWin::UploadError(std::string error) {
  withProxy([&](DorrantLiveProxy& p) { p.UploadError(error); });
}
void AppInfoWin::SaveSuccess() { withProxy([](DorrantLiveProxy& p) { p.SaveSuccess(); }); }
void AppInfoWin::DummyWarning() { withProxy([](DorrantLiveProxy& p) { p.DummyWarning(); }); }
void AppInfoWin::DummyFatalError() { withProxy([](DorrantLiveProxy& p) { p.DummyFatalError(); }); }
void AppInfoWin::ShouldKeepUploadedVideo(bool) {}

std::string AppInfoWin::GetLiveStreamUrl() {
  return "rtmp://" + streamServer_ + "/" + streamApp_ + "/" + GetLiveStreamId();
}
std::string AppInfoWin::GetLiveViewerUrl() { return viewerUrl_; }
// Null is stored as an empty string, since building a std::string from a null pointer is
// undefined. The setters below follow the same rule.
void AppInfoWin::SetLiveStreamId(char* text) { streamId_ = text ? text : ""; }
void AppInfoWin::SetLiveViewerUrl(char* text) { viewerUrl_ = text ? text : ""; }
void AppInfoWin::SetLiveChatServer(char* text) { chatServer_ = text ? text : ""; }
void AppInfoWin::SetLiveStreamServer(char* text) { streamServer_ = text ? text : ""; }
void AppInfoWin::SetLiveStreamApp(char* text) { streamApp_ = text ? text : ""; }
void AppInfoWin::SetBeginTrim(int64_t trim) { beginTrim_ = trim; }
int64_t AppInfoWin::GetBeginTrim() { return beginTrim_; }
void AppInfoWin::SetEndTrim(int64_t trim) { endTrim_ = trim; }
int64_t AppInfoWin::GetEndTrim() { return endTrim_; }
CRecordSettings* AppInfoWin::GetRecordSettings() { return &recordSettings_; }
qdrational AppInfoWin::getFrameRate() { return _frameRate; }
int64_t AppInfoWin::RecordElapsedTime() { return 0; }
void AppInfoWin::printDroppedFrames() {}

// Appends to `names` without clearing it and skips sources whose name cannot be read. If source 1
// of 3 fails, sources 0 and 2 are added, so a position in the list is not a source index.
bool AppInfoWin::GetMicNames(std::vector<std::string>& names) {
  unsigned count = 0;
  if (!mic_ || !mic_->GetSourcesCount(&count)) return false;
  for (unsigned i = 0; i < count; ++i) {
    std::string name;
    if (mic_->GetSourceName(int(i), name)) names.push_back(name);
  }
  return true;
}

bool AppInfoWin::GetCurrentMicName(std::string& name) {
  if (currentMicName_.empty()) return false;
  name = currentMicName_;
  return true;
}

bool AppInfoWin::SetCurrentMic(std::string& name) {
  VMOLOG(gAppInfoWinLog, 0, "stopping and shutting down mic");
  VMOLOG(gAppInfoWinLog, 0, "Initializing new mic " << name);
  if (!mic_) return false;
  // Worked out before Stop(), which would change what IsRunning() reports. State 3 counts as well,
  // because a prepared broadcast is about to need the microphone.
  const bool mustRun = mic_->IsRunning() || recording_ || broadcasting_ || state_ == 3;
  if (!mic_->Stop()) return false;
  // On failure the microphone stays stopped, even if it was running before the call.
  if (!ConfigureMicrophone(name)) return false;
  currentMicName_ = name;
  return mustRun ? mic_->Start() : true;
}

bool AppInfoWin::GetDefaultMicName(std::string& name) { return mic_ && mic_->GetDefSourceName(name); }

void AppInfoWin::StartMic() {
  if (mic_) mic_->Start();
}

bool AppInfoWin::ConfigureMicrophone(std::string name, IMicSettings*) {
  if (!mic_) return false;
  // Recorded before the device is opened, so GetCurrentMicName() reports the requested name even
  // if Initialize() fails or the virtual microphone takes over.
  currentMicName_ = name;
  if (!mic_->Initialize(name)) {
    // A failed device is an error only when idle. During or just before a broadcast the virtual
    // microphone replaces it, so the switch to a new source can go on.
    if (!broadcasting_ && state_ != 3) return false;
    mic_->InitializeVirtualMic();
  }
  SpWaveFormat format = NewWaveFormat(1, 16, 16000, false);
  if (!format) return false;
  mic_->SetOutputFormat(format);
  // The sink is detached only when neither recording nor broadcasting, so changing microphones
  // midway does not cut it off.
  if (!recording_ && !broadcasting_ && audioSink_) mic_->RemoveSink(audioSink_.get());
  VMOLOG(gAppInfoWinLog, 1, "Using mic: " << name);
  return true;
}

std::string AppInfoWin::GetLastPerformanceStats() {
  IAppStatistics* s = getAppStatisticsInstance();
  return s->basicPCInfo() + "\n" + s->fpsInfo() + s->GetVideoSwitchStatsString();
}

// Allocates with new[], so the caller must release `out` with delete[]; an earlier buffer in `out`
// is not freed. The extra byte holds the terminator: "abc" takes 4 bytes.
void tstrToTchar(char*& out, const std::string& in) {
  out = new char[in.size() + 1];
  std::memcpy(out, in.c_str(), in.size() + 1);
}
