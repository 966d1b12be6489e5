// Video switch: named inputs and outputs, the frame pool and the input and output threads.
#include "VideoSwitch.h"

#include <chrono>

#include "AppInfoInstance.h"
#include "AppStatistics.h"
#include "AudioCaptureMac.h"
#include "IBrevastStreamClock.h"
#include "NotificationCenter.h"
#include "QdRenderFrame.h"
#include "RecordSettings.h"
#include "clockUtil.h"
#include "vmolog.h"

namespace {
// Carries frames round a loop: the input thread borrows one from the free pool if the input wants
// it, has it filled, checks its stamps and queues it; the output thread writes it out and returns
// it once a newer one arrives. When no frame comes in time, the output thread sends the last
// picture again with raised stamps. Calls go in order: setSettings() builds the pool, inputs and
// outputs are registered and selected, then run() initialises them and starts both threads. stop()
// joins the threads before it writes out what is left and cleans up.
vmo::logapi::Logger gVideoSwitchLog("VideoSwitch");

// Registers `obj` under a free name and names it so.
template <typename T>
bool registerNamed(std::map<std::string, T*>& map, const std::string& name, T* obj) {
  // The first object under a name keeps it; a second one is refused, as is null. The map stores
  // the bare pointer, so the caller must keep the object alive while it is registered.
  if (!obj || map.count(name)) return false;
  map[name] = obj;
  obj->setName(name);
  return true;
}

template <typename T>
bool lookupNamed(const std::map<std::string, T*>& map, const std::string& name, T** out) {
  auto it = map.find(name);
  if (it == map.end() || !out) return false;
  *out = it->second;
  return true;
}

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Indexed directly with state_, so the order must match the State enum: kStopped is 2 and gives
// "stopped".
const char* const CVideoSwitch::states[4] = {"starting", "running", "stopped", "paused"};

CVideoSwitch::CVideoSwitch() : loopStart_(steadyMs()), qualityMonitor_(GetAppInfoInstace()) { commonConstruct(); }

CVideoSwitch::~CVideoSwitch() {
  // An owner that forgot stop() must not leave threads running over freed frames.
  if (state_ == kRunning) stop();
  // The threads are joined by now and have put back or queued what they held, so the three lists
  // contain the frames to delete.
  releaseQueue();
}

void CVideoSwitch::commonConstruct() {
  VMOLOG(gVideoSwitchLog, 0, "+CVideoSwitch::commonConstruct()");
  videoMuted_ = false;
  inputRunning_ = true;
  outputRunning_ = true;
  curInput_ = nullptr;
  curOutput_ = nullptr;
  output2_ = nullptr;
  state_ = kStopped;
  rateNum_ = 30;
  rateDen_ = 1;
  settings_ = nullptr;
  lastTimeStamp_ = 0;
  lastIndex_ = 0;
  poolLevel_.reset();
  qualityMonitor_.reset();
  messageQueue_.start();
  engine_ = GetAppInfoInstace();
  // Gives null when the engine is null or does not implement the clock interface, so users of
  // streamClock() must check.
  streamClock_ = dynamic_cast<_IBrevastStreamClock*>(engine_);
}

std::string CVideoSwitch::getState() { return states[state_]; }

void CVideoSwitch::logWrongState(const char* text, int line) {
  VMOLOG(gVideoSwitchLog, 4, text << states[state_] << ". (" << __FILE_NAME__ << ":" << line << ")");
}

// --- settings and selection -------------------------------------------------------------------

bool CVideoSwitch::setSettings(CRecordSettings* settings) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (state_ == kRunning || state_ == kPaused || state_ == kStarting) return false;
  // Only the pointer is kept, and the getters below read through it later, so the settings object
  // must outlive its use here.
  settings_ = settings;
  // A stopped switch holds every frame in its lists: the pool is rebuilt for the new size
  // rather than grown at each engine start.
  releaseQueue();
  // With null settings allocQueue() returns at once, so the pool stays empty and
  // requestFreeFrame() fails.
  allocQueue(kPoolFrames);
  return true;
}

void CVideoSwitch::allocQueue(int n) {
  if (!settings_) return;
  const int w = settings_->encoderSettings().width, h = settings_->encoderSettings().height;
  // One scoped_lock over all three uses the standard library's deadlock avoidance, so this cannot
  // lock up against requestFreeFrame(), which takes poolLock_ and then secondLock_.
  std::scoped_lock g(poolLock_, readyLock_, secondLock_);
  for (int i = 0; i < n; ++i) {
    auto* f = new QdRenderFrame(w, h, QdRenderFrame::RGB32);
    // The frame object can exist without its pixel buffer. Frames already added stay, so if the
    // fourth of five fails the pool holds three.
    if (!f->buffer) {
      VMOLOG(gVideoSwitchLog, 4, "cannot allocate a frame of " << w << "x" << h);
      delete f;
      return;
    }
    freePool_.push_back(f);
  }
}

// Deletes just the frames that are in a list. One held by a thread would be missed and come back
// later at the old size, so the threads must not be running.
void CVideoSwitch::releaseQueue() {
  std::scoped_lock g(poolLock_, readyLock_, secondLock_);
  for (QdRenderFrame* f : freePool_) delete f;
  for (QdRenderFrame* f : readyQueue_) delete f;
  for (QdRenderFrame* f : secondQueue_) delete f;
  freePool_.clear();
  readyQueue_.clear();
  secondQueue_.clear();
}

bool CVideoSwitch::setInput(std::string name, CVideoSwitchInputBase* input) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return registerNamed(inputs_, name, input);
}

bool CVideoSwitch::setOutput(std::string name, CVideoSwitchOutputBase* output) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return registerNamed(outputs_, name, output);
}

bool CVideoSwitch::getInput(std::string name, CVideoSwitchInputBase** input) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return lookupNamed(inputs_, name, input);
}

bool CVideoSwitch::getOutput(std::string name, CVideoSwitchOutputBase** output) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return lookupNamed(outputs_, name, output);
}

bool CVideoSwitch::removeInput(std::string name) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  // While running, the input thread holds a raw pointer to its input, so nothing may be
  // unregistered until stop() has joined it.
  if (state_ != kStopped) return false;
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return false;
  // Clears the selection too, or the next run() would start an input that the caller may have
  // deleted since.
  if (curInput_ == it->second) curInput_ = nullptr;
  inputs_.erase(it);
  return true;
}

bool CVideoSwitch::removeOutput(std::string name) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (state_ != kStopped) return false;
  auto it = outputs_.find(name);
  if (it == outputs_.end()) return false;
  if (curOutput_ == it->second) curOutput_ = nullptr;
  if (output2_ == it->second) output2_ = nullptr;
  outputs_.erase(it);
  return true;
}

bool CVideoSwitch::removeAllInputs() {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (state_ != kStopped) return false;
  inputs_.clear();
  curInput_ = nullptr;
  return true;
}

bool CVideoSwitch::removeAllOutputs() {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (state_ != kStopped) return false;
  outputs_.clear();
  curOutput_ = nullptr;
  output2_ = nullptr;
  return true;
}

bool CVideoSwitch::selectInput(std::string name) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  // A running switch has a thread bound to the old input, so the change needs the full handover.
  // switchToInput() locks switchLock_ again, which works because it is recursive.
  if (state_ == kRunning) return switchToInput(name);
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return false;
  curInput_ = it->second;
  it->second->SetInputRect(recordingRect_);
  return true;
}

bool CVideoSwitch::switchToInput(std::string name) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  auto it = inputs_.find(name);
  if (it == inputs_.end()) return false;
  if (state_ != kRunning) {
    logWrongState("Err: Expecting running but in ", __LINE__);
    return false;
  }
  inputRunning_ = false;
  // The old thread must end before its input is flushed and cleaned up, as it may be inside
  // readFrame(). switchLock_ is held during the join, so code on the input thread must not wait
  // for that lock. The output thread keeps running and repeats its last picture if the gap is
  // long.
  if (inputThread_.joinable()) inputThread_.join();
  if (CVideoSwitchInputBase* old = curInput_) {
    old->flush();
    old->cleanup();
  }
  curInput_ = it->second;
  it->second->SetInputRect(recordingRect_);
  it->second->init();
  inputRunning_ = true;
  // A new thread is needed because inputThread() reads curInput_ once, at its start. It also
  // zeroes the last stamp and index, so isValidFrame() lets the new input start its own count
  // lower.
  inputThread_ = std::thread(&CVideoSwitch::inputThread, this);
  return true;
}

bool CVideoSwitch::selectOutput(std::string name) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  CVideoSwitchOutputBase* out = nullptr;
  if (!lookupNamed(outputs_, name, &out)) return false;
  curOutput_ = out;
  return true;
}

bool CVideoSwitch::selectOutput2(std::string name) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  CVideoSwitchOutputBase* out = nullptr;
  if (!lookupNamed(outputs_, name, &out)) return false;
  output2_ = out;
  return true;
}

void CVideoSwitch::SetRecordingRect(const tagRECT& rect) {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  // Kept as well as passed on, so that an input selected later receives the same rectangle.
  recordingRect_ = rect;
  if (CVideoSwitchInputBase* in = curInput_) in->SetInputRect(rect);
}

bool CVideoSwitch::setFrameRate(qdrational rate) {
  // A zero or negative rate would make the input period meaningless (or divide by zero).
  if (rate.num <= 0 || rate.den <= 0) return false;
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  rateNum_ = rate.num;
  rateDen_ = rate.den;
  return true;
}

qdrational CVideoSwitch::getFrameRate() {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  return qdrational{rateNum_, rateDen_};
}

// --- values from the settings and the engine --------------------------------------------------

int CVideoSwitch::getFrameWidth() { return settings_ ? settings_->encoderSettings().width : 0; }
int CVideoSwitch::getFrameHeight() { return settings_ ? settings_->encoderSettings().height : 0; }
// Matches the RGB32 frames that allocQueue() creates.
int CVideoSwitch::getFrameDepth() { return settings_ ? 32 : 0; }
int CVideoSwitch::getAudioSamplingRate() { return settings_ ? settings_->micSettings()->SamplingFrequency() : 0; }
int CVideoSwitch::getAudioSampleSize() { return settings_ ? settings_->micSettings()->SampleSize() : 0; }
int CVideoSwitch::getAudioNumberChannels() { return settings_ ? settings_->micSettings()->Channels() : 0; }
SpWaveFormat CVideoSwitch::getAudioFormat() { return settings_ ? settings_->micSettings()->GetAudioFormat() : nullptr; }

std::string CVideoSwitch::getMicName() {
  if (!settings_) return {};
  auto* mic = dynamic_cast<CMicSettingsMac*>(settings_->micSettings());
  return mic ? mic->name() : std::string();
}

std::string CVideoSwitch::getVideoOutputFilename() {
  return settings_ ? settings_->videoTempPath().string() : std::string();
}

std::string CVideoSwitch::getAudioOutputFilename() {
  return settings_ ? settings_->audioTempPath().string() : std::string();
}

std::string CVideoSwitch::getCurInputName() {
  // One load into a local makes the null test and the call use the same pointer, even if the
  // selection changes in between.
  CVideoSwitchInputBase* in = curInput_;
  return in ? in->name() : std::string();
}

std::string CVideoSwitch::getCurOutputName() {
  CVideoSwitchOutputBase* out = curOutput_;
  return out ? out->name() : std::string();
}

bool CVideoSwitch::IsBroadcasting() { return engine_ && engine_->IsBroadcasting(); }
unsigned CVideoSwitch::GetMicrophoneCount() { return engine_ ? engine_->GetMicrophoneCount() : 0; }
void CVideoSwitch::AddMicSink(IAudioCapture* sink) {
  if (engine_) engine_->AddMicSink(sink);
}
void CVideoSwitch::RemoveMicSink(IAudioCapture* sink) {
  if (engine_) engine_->RemoveMicSink(sink);
}
void CVideoSwitch::BroadcastError(std::string error) {
  if (engine_) engine_->BroadcastError(std::move(error));
}
std::string CVideoSwitch::GetLiveStreamServer() { return engine_ ? engine_->GetLiveStreamServer() : std::string(); }
std::string CVideoSwitch::GetLiveStreamApplication() {
  return engine_ ? engine_->GetLiveStreamApplication() : std::string();
}
std::string CVideoSwitch::GetLiveStreamInstance() { return engine_ ? engine_->GetLiveStreamInstance() : std::string(); }
std::string CVideoSwitch::GetLiveAudioCodecName() { return engine_ ? engine_->GetAudioCodecName() : std::string(); }

bool CVideoSwitch::SetOutputFormat(SpWaveFormat format) {
  // The shared_ptr copy keeps the capture object alive for the length of the call; without an
  // engine or microphone the result is false.
  std::shared_ptr<CAudioCaptureMac> mic = engine_ ? engine_->getMic() : nullptr;
  return mic && mic->SetOutputFormat(std::move(format));
}

SpWaveFormat CVideoSwitch::GetOutputFormat() {
  std::shared_ptr<CAudioCaptureMac> mic = engine_ ? engine_->getMic() : nullptr;
  return mic ? mic->GetOutputFormat() : nullptr;
}

// --- run and stop -----------------------------------------------------------------------------

bool CVideoSwitch::run() {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  droppedFrames_ = 0;
  invalidFrames_ = 0;
  getNotificationCenter()->Reset();
  if (state_ != kStopped) {
    logWrongState("Err: In wrong state ", __LINE__);
    return false;
  }
  // Set before the init() calls, so getState() reports "starting" while they run and setSettings()
  // is refused if called from within them.
  state_ = kStarting;
  CVideoSwitchInputBase* in = curInput_;
  CVideoSwitchOutputBase* out = curOutput_;
  CVideoSwitchOutputBase* out2 = output2_;
  bool inOk = false, outOk = false, out2Ok = false;
  if (in) {
    in->SetInputRect(recordingRect_);
    inOk = in->init();
  }
  if (inOk && out) {
    outOk = out->init();
    if (outOk && out2) out2Ok = out2->init();
  }
  // A missing second output is fine, a failing one is not. A missing input or first output leaves
  // its flag false, so run() fails.
  const bool ok = inOk && outOk && (!out2 || out2Ok);
  {
    // Before the threads start: the output thread checks quality from its first frame.
    std::lock_guard<std::mutex> p(poolLock_);
    poolLevel_.reset();
  }
  qualityMonitor_.reset();
  if (ok) {
    inputRunning_ = true;
    outputRunning_ = true;
    inputThread_ = std::thread(&CVideoSwitch::inputThread, this);
    outputThread_ = std::thread(&CVideoSwitch::outputThread, this);
    state_ = kRunning;
  } else {
    VMOLOG(gVideoSwitchLog, 4, "cannot start: input " << (in ? "" : "missing ") << inOk << ", output "
                                           << (out ? "" : "missing ") << outOk);
    // Undoes just the init() calls that succeeded, so a retry does not meet a half-open input or
    // output.
    if (inOk) in->cleanup();
    if (outOk) out->cleanup();
    if (out2Ok) out2->cleanup();
    state_ = kStopped;
  }
  return state_ == kRunning;
}

bool CVideoSwitch::stop() {
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (state_ == kRunning) {
    inputRunning_ = false;
    outputRunning_ = false;
    {
      // Wakes the output thread early. If the notice falls between its flag check and its wait,
      // the wait still ends after kOutputWaitMs, so the join below is delayed but not blocked.
      std::lock_guard<std::mutex> r(readyLock_);
      readyCond_.notify_all();
    }
    if (inputThread_.joinable()) inputThread_.join();
    if (outputThread_.joinable()) outputThread_.join();
    // flush() calls writeFrame() on this thread, so it must come after the output thread has ended
    // and before the output's cleanup().
    flush();
    if (CVideoSwitchInputBase* in = curInput_) in->cleanup();
    if (CVideoSwitchOutputBase* out = curOutput_) out->cleanup();
    if (CVideoSwitchOutputBase* out2 = output2_) out2->cleanup();
    state_ = kStopped;
    getNotificationCenter()->Reset();
  } else if (inputRunning_ || outputRunning_) {
    logWrongState("Err: In wrong state ", __LINE__);
  }
  return true;
}

void CVideoSwitch::flush() {
  CVideoSwitchInputBase* in = curInput_;
  CVideoSwitchOutputBase* out = curOutput_;
  std::list<QdRenderFrame*> queued;
  {
    std::lock_guard<std::mutex> r(readyLock_);
    // Called with readyLock_ held, so an input's flush() must not queue frames or ask for the
    // queue size: the mutex is not recursive.
    if (in) in->flush();
    // Swapping empties the queue at once and lets the writes below run without readyLock_.
    queued.swap(readyQueue_);
  }
  for (QdRenderFrame* f : queued) {
    if (out) {
      out->writeFrame(f);
      out->postProcess();
    }
    returnFreeFrame(f);
  }
  if (out) out->flush();
}

// --- threads ----------------------------------------------------------------------------------

void CVideoSwitch::inputThread() {
  pthread_setname_np(pthread_self(), "VS input");
  lastTimeStamp_ = 0;
  lastIndex_ = 0;
  CVideoSwitchInputBase* in = curInput_;
  while (inputRunning_) {
    loopStart_ = steadyMs();
    QdRenderFrame* frame = nullptr;
    if (!in) break;
    if (in->needsFrameAllocation() && !requestFreeFrame(&frame)) {
      VMOLOG(gVideoSwitchLog, 0, "m_switch->requestFreeFrame");
      ++droppedFrames_;
      continue;
    }
    in->preProcess();
    if (!in->readFrame(&frame)) {
      // A borrowed frame must go back even when the read fails, or the pool would lose one each
      // time and run dry after five.
      if (frame) returnFreeFrame(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // A read that claims success without a frame has nothing to check or queue.
    if (!frame || !isValidFrame(frame, true)) {
      ++invalidFrames_;
      if (frame) returnFreeFrame(frame);
      continue;
    }
    getAppStatisticsInstance()->AddFpsSample(MS_INVS, uint64_t(frame->timeStamp));
    if (in->isMuted()) {
      // A muted input is still read, checked and paced, so its stamps move on; only the hand-over
      // is skipped.
      returnFreeFrame(frame);
    } else {
      // The second output is not fed: one pool frame in two queues would come back to the pool
      // twice (used twice at once, freed twice).
      queueFrame(frame);
    }
    // Time per frame in whole milliseconds: a rate of 30/1 gives 33.33, cut to 33. If the read
    // took 10 ms, the thread sleeps 23; if it took 40, it goes straight on and does not make up
    // the loss.
    const int64_t period = int64_t(double(rateDen_) / double(rateNum_) * 1000.0);
    const int64_t elapsed = steadyMs() - loopStart_;
    if (period - elapsed > 0) std::this_thread::sleep_for(std::chrono::milliseconds(period - elapsed));
  }
}

void CVideoSwitch::sendFrame(QdRenderFrame* frame) {
  getAppStatisticsInstance()->AddFpsSample(MS_OUTVS, uint64_t(frame->timeStamp));
  if (CVideoSwitchOutputBase* out = curOutput_) {
    out->writeFrame(frame);
    out->postProcess();
  }
  qualityMonitor_.check();
}

void CVideoSwitch::outputThread() {
  pthread_setname_np(pthread_self(), "VS output");
  // The newest frame is kept back from the pool so that it can be repeated. From the first frame
  // on, one of the five pool frames is therefore tied up here.
  QdRenderFrame* last = nullptr;
  // The last frame handed to the output (repeats included) and the last real one received.
  int64_t sentTs = 0, sentIndex = 0, realTs = 0, realIndex = 0;
  while (outputRunning_) {
    QdRenderFrame* frame = nullptr;
    if (!unqueueFrame(&frame, kOutputWaitMs)) {
      // There is nothing to repeat before the first frame has come; after a stop, the loop
      // condition ends the loop.
      if (!last || !outputRunning_) continue;
      // Keep the output's cadence with the last picture.
      last->index += 1;
      last->timeStamp += kRepeatStepMs;
      sentTs = last->timeStamp;
      sentIndex = last->index;
      sendFrame(last);
      continue;
    }
    // Only now is the previous picture finished with. It goes back before `last` is overwritten,
    // or the pool would lose it.
    if (last) returnFreeFrame(last);
    last = frame;
    if (!outputRunning_) break;
    if (frame->timeStamp <= realTs || frame->index <= realIndex) {
      // Not newer than the last real frame: it only carries the cadence on.
      frame->timeStamp = sentTs;
      frame->index = sentIndex;
      continue;
    }
    // Keeps the stamps as received, apart from the ones sent. After a real frame 1000/10, two
    // timeouts send 1033/11 and 1066/12. A real frame 1050/11 is then newer than 1000/10, so it is
    // accepted, and goes out as 1067/13.
    realTs = frame->timeStamp;
    realIndex = frame->index;
    // Repeats may have run ahead of the real stamps: send at once, just above them.
    if (frame->timeStamp <= sentTs) frame->timeStamp = sentTs + 1;
    if (frame->index <= sentIndex) frame->index = sentIndex + 1;
    sentTs = frame->timeStamp;
    sentIndex = frame->index;
    sendFrame(frame);
  }
  // Puts the kept frame back, so that the next run has the full pool and releaseQueue() can find
  // it.
  if (last) returnFreeFrame(last);
}

void CVideoSwitch::outputThread2() {
  while (outputRunning_) {
    QdRenderFrame* frame = nullptr;
    if (!unqueueFrame2(&frame)) continue;
    VMOLOG(gVideoSwitchLog, 0, "[vs] outTh2 out: " << readyQueueSize() << " out2: " << [this] {
      std::lock_guard<std::mutex> s(secondLock_);
      return secondQueue_.size();
    }());
    if (CVideoSwitchOutputBase* out2 = output2_) {
      out2->writeFrame(frame);
      out2->postProcess();
    }
    returnFreeFrame(frame);
  }
}

// --- pool and queues --------------------------------------------------------------------------

bool CVideoSwitch::requestFreeFrame(QdRenderFrame** frame) {
  std::lock_guard<std::mutex> p(poolLock_);
  if (freePool_.empty() && output2_) {
    std::lock_guard<std::mutex> s(secondLock_);
    if (!secondQueue_.empty()) {
      freePool_.push_back(secondQueue_.front());
      secondQueue_.pop_front();
    }
  }
  if (freePool_.empty()) {
    // An empty pool counts as a sample of 0, so the mean in the statistics drops when frames run
    // short.
    poolLevel_.addSample(0);
    return false;
  }
  *frame = freePool_.front();
  freePool_.pop_front();
  poolLevel_.addSample(double(freePool_.size()));
  return true;
}

void CVideoSwitch::returnFreeFrame(QdRenderFrame* frame) {
  if (!frame) {
    VMOLOG(gVideoSwitchLog, 4, "p is null");
    return;
  }
  std::lock_guard<std::mutex> p(poolLock_);
  // Added at the back while requestFreeFrame() takes from the front, so the buffer returned
  // longest ago is reused first.
  freePool_.push_back(frame);
}

void CVideoSwitch::queueFrame(QdRenderFrame* frame) {
  std::lock_guard<std::mutex> r(readyLock_);
  readyQueue_.push_back(frame);
  VMOLOG(gVideoSwitchLog, 0, "ReadyPool = " << readyQueue_.size());
  readyCond_.notify_all();
}

void CVideoSwitch::queueFrame2(QdRenderFrame* frame) {
  std::lock_guard<std::mutex> s(secondLock_);
  secondQueue_.push_back(frame);
  secondCond_.notify_all();
}

bool CVideoSwitch::unqueueFrame(QdRenderFrame** frame, int timeoutMs) {
  std::unique_lock<std::mutex> r(readyLock_);
  if (readyQueue_.empty()) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    // The wait has no condition of its own, so an early wake with an empty queue also counts as a
    // timeout. A frame found only after the full time stays queued for the next call.
    readyCond_.wait_until(r, deadline);
    if (readyQueue_.empty() || std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs))
      return false;
  }
  *frame = readyQueue_.front();
  readyQueue_.pop_front();
  return true;
}

bool CVideoSwitch::unqueueFrame2(QdRenderFrame** frame) {
  std::unique_lock<std::mutex> s(secondLock_);
  secondCond_.wait(s, [this] { return !secondQueue_.empty(); });
  *frame = secondQueue_.front();
  secondQueue_.pop_front();
  return true;
}

bool CVideoSwitch::isValidFrame(QdRenderFrame* frame, bool update) {
  if (!frame) return false;
  // A stamp of 0 counts as not set, so it is refused even for the first frame.
  if (frame->timeStamp == 0 || frame->timeStamp == lastTimeStamp_) {
    VMOLOG(gVideoSwitchLog, 3, "Ignoring Duplicated ts: " << frame->timeStamp);
    return false;
  }
  if (frame->index == 0 || frame->index == lastIndex_) {
    VMOLOG(gVideoSwitchLog, 3, "Ignoring Duplicated index: " << frame->index);
    return false;
  }
  VMOLOG(gVideoSwitchLog, 0, "TS: " << frame->timeStamp);
  if (frame->timeStamp < lastTimeStamp_) {
    VMOLOG(gVideoSwitchLog, 3, "Ignoring-TS is LESS than prev: " << frame->timeStamp << " < " << lastTimeStamp_);
    return false;
  }
  // An index that runs backwards is repaired rather than refused, as long as the stamp is newer.
  // After 500/20, a frame 533/3 passes with index 21, while 490/21 is refused for its stamp. The
  // frame is changed even when `update` is false.
  if (frame->index < lastIndex_) frame->index = lastIndex_ + 1;
  if (update) {
    lastTimeStamp_ = frame->timeStamp;
    lastIndex_ = frame->index;
  }
  return true;
}

// --- statistics -------------------------------------------------------------------------------

size_t CVideoSwitch::freePoolSize() {
  std::lock_guard<std::mutex> p(poolLock_);
  return freePool_.size();
}

size_t CVideoSwitch::readyQueueSize() {
  std::lock_guard<std::mutex> r(readyLock_);
  return readyQueue_.size();
}

void CVideoSwitch::printQueuesLen() {
  // The two sizes are read under separate locks, one after the other, so the line may mix two
  // moments.
  const size_t pool = freePoolSize();
  VMOLOG(gVideoSwitchLog, 0, "freepool_: " << pool << " m_csReadyPool: " << readyQueueSize());
}

void CVideoSwitch::updateStats() {
  VideoSwitchStats s;
  {
    std::lock_guard<std::mutex> p(poolLock_);
    s.freeFrames = int32_t(freePool_.size());
    s.freeFramesMean = poolLevel_.mean();
  }
  s.readyFrames = int32_t(readyQueueSize());
  s.invalidFrames = invalidFrames_;
  s.droppedFrames = droppedFrames_;
  getAppStatisticsInstance()->UpdateVideoSwitchStats(s);
  // Holds off switchToInput() and stop(), so the selected input and output are not cleaned up
  // during the UpdateStats() calls.
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (CVideoSwitchInputBase* in = curInput_) in->UpdateStats();
  if (CVideoSwitchOutputBase* out = curOutput_) out->UpdateStats();
}
