// Microphone capture base: resampling, mixing, the sink thread and the VU meter.
#include "AudioCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "vmolog.h"

namespace {
// Takes captured microphone buffers, converts them to the output format, passes them through a
// mixer and delivers the result to registered sinks on a separate thread. HandleInputBuffer
// resamples under resampleLock_, then MixAudio and HandleSaveToDisk move the frame through the
// mixer into delivery_ under mixerLock_ and wake SinkThread. The two locks are taken one after the
// other and not nested. Initialize must succeed before Start, and Stop ends the thread only once
// the sinks are removed.
vmo::logapi::Logger gAudioCaptureLog("AudioCapture");

uint64_t steady100ns() {
  using namespace std::chrono;
  // Converts nanoseconds to units of 100 ns, so one millisecond counts as 10000. The clock is
  // monotonic and unaffected by changes to the system time.
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100);
}
}  // namespace

CAudioCapture::CAudioCapture(bool flag) : flag_(flag) {}

// Destroying a std::thread that is still joinable terminates the process, so the thread has to be
// joined first.
CAudioCapture::~CAudioCapture() { stopSinkThread(); }

// Must not be called with mixerLock_ held, nor from a sink callback, which runs on the very thread
// being joined. A second call is harmless, since the thread is no longer joinable.
void CAudioCapture::stopSinkThread() {
  {
    std::lock_guard<std::mutex> g(mixerLock_);
    // Changed under the lock so that the sink thread cannot test its wait condition, miss the
    // change and then sleep through the notification.
    running_ = false;
  }
  deliveryCond_.notify_all();
  if (sinkThread_.joinable()) sinkThread_.join();
}

bool CAudioCapture::Initialize(std::string name) {
  bad_ = false;
  badSmall_ = false;
  if (!InitializeMic(name)) return false;
  micName_ = name;
  std::lock_guard<std::mutex> g(mixerLock_);
  // Initialising again would otherwise add new streams next to the old ones; micStream_ must name
  // the stream that MixAudio writes to.
  mixer_.DeleteAllStreams();
  micStream_ = unsigned(mixer_.AddStream());
  if (desktopAvailable_) desktopStream_ = unsigned(mixer_.AddStream());
  return true;
}

bool CAudioCapture::setInputFormat(SpWaveFormat input) {
  SpWaveFormat mixerFormat;
  bool ok;
  {
    std::lock_guard<std::mutex> g(resampleLock_);
    micFormat_ = std::move(input);
    // The first input format also becomes the output format, and later ones do not change it. If
    // the first device runs at 48000 Hz and the next at 44100 Hz, the second is converted to 48000
    // Hz.
    if (!outFormat_ && micFormat_) mixerFormat = outFormat_ = DupWaveFormatEx(micFormat_);
    ok = micResampler_.Init(micFormat_, outFormat_, bufferDurationMs_, 5);
  }
  if (mixerFormat) {
    std::lock_guard<std::mutex> g(mixerLock_);
    mixer_.SetFormat(mixerFormat);
  }
  return ok;
}

// Hands out a duplicate, so the caller cannot change the format the resampler works with; null
// until the device is initialised.
SpWaveFormat CAudioCapture::GetOutputFormat() {
  if (!initialised_) return nullptr;
  std::lock_guard<std::mutex> g(resampleLock_);
  return DupWaveFormatEx(outFormat_);
}

SpWaveFormat CAudioCapture::GetInputFormat() {
  if (!initialised_) return nullptr;
  std::lock_guard<std::mutex> g(resampleLock_);
  return DupWaveFormatEx(micFormat_);
}

bool CAudioCapture::SetOutputFormat(SpWaveFormat format) {
  SpWaveFormat copy = DupWaveFormatEx(format);
  bool ok;
  {
    std::lock_guard<std::mutex> g(resampleLock_);
    outFormat_ = copy;
    ok = micResampler_.Init(micFormat_, outFormat_, bufferDurationMs_, 5);
    if (desktopAvailable_) ok = desktopResampler_.Init(desktopFormat_, outFormat_, bufferDurationMs_, 5) && ok;
  }
  if (ok) {
    std::lock_guard<std::mutex> g(mixerLock_);
    mixer_.SetFormat(copy);
  }
  return ok;
}

bool CAudioCapture::Start() {
  if (!initialised_) {
    VMOLOG(gAudioCaptureLog, 3, "Start" << ":" << 164 << " - !m_bInit");
    return false;
  }
  if (running_) return true;
  if (sinkThread_.joinable()) sinkThread_.join();  // a thread that ended on its own
  // Set before the thread starts, because SinkThread tests it at once and would return immediately
  // if it were still false.
  running_ = true;
  sinkThread_ = std::thread([this] { SinkThread(); });
  return running_;
}

bool CAudioCapture::Stop() {
  // With sinks registered the sink thread keeps delivering.
  if (running_ && !hasSinks()) stopSinkThread();
  return true;
}

bool CAudioCapture::hasSinks() {
  std::lock_guard<std::mutex> g(mixerLock_);
  return !sinks_.empty();
}

bool CAudioCapture::AddSink(IAudioCapture* sink) {
  if (!sink) return false;
  std::lock_guard<std::mutex> g(mixerLock_);
  // Adding the same sink twice succeeds without a second entry, so it does not get each frame
  // twice. A seventh distinct sink is refused.
  if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end()) return true;
  if (sinks_.size() >= kMaxSinks) return false;
  sinks_.push_back(sink);
  return true;
}

// Delivery holds the same lock, so once this returns no callback to the sink is in progress and
// none will follow.
bool CAudioCapture::RemoveSink(IAudioCapture* sink) {
  if (!sink) return false;
  std::lock_guard<std::mutex> g(mixerLock_);
  auto it = std::find(sinks_.begin(), sinks_.end(), sink);
  if (it == sinks_.end()) return false;
  sinks_.erase(it);
  return true;
}

bool CAudioCapture::MixDesktopAudio(bool mix) {
  if (!desktopAvailable_) return false;
  if (desktopOn_ != mix) {
    desktopOn_ = mix;
    std::lock_guard<std::mutex> g(mixerLock_);
    mixer_.Flush(int(desktopStream_));
  }
  return true;
}

bool CAudioCapture::EnableEchoCancelation(bool) {
  if (!desktopAvailable_) return false;
  if (desktopOn_) MixDesktopAudio(false);
  return true;
}

// Takes ownership of the frame in every case, including when it is dropped.
void CAudioCapture::MixAudio(audioFrame* frame) {
  std::unique_ptr<audioFrame> owned(frame);
  if (!owned || muted_ || desktopOn_) return;
  // Both the capture thread and the sink thread (silent mode) write, so writes take the lock.
  std::lock_guard<std::mutex> g(mixerLock_);
  // A successful write passes the frame to the mixer, so ownership is released; after a failed one
  // the unique_ptr deletes it.
  if (mixer_.Write(int(micStream_), owned.get())) (void)owned.release();
}

bool CAudioCapture::HandleSaveToDisk() {
  {
    std::lock_guard<std::mutex> g(mixerLock_);
    if (sinks_.empty()) {
      // Nobody to deliver to: mixed frames are not kept.
      CAudioMixer::FrameList dropped;
      mixer_.ReadOutput(dropped);
      return false;
    }
    mixer_.ReadOutput(delivery_);
  }
  deliveryCond_.notify_all();
  return true;
}

// Empties all three places where audio can wait: the mixer streams, the mixed output and the
// delivery queue.
bool CAudioCapture::FlushMixer() {
  std::lock_guard<std::mutex> g(mixerLock_);
  mixer_.FlushAll();
  CAudioMixer::FrameList dropped;
  mixer_.ReadOutput(dropped);
  delivery_.clear();
  return true;
}

void CAudioCapture::HandleInputBuffer(const uint8_t* data, int bytes, uint64_t timestamp100ns) {
  // Without sinks the buffer is not even resampled, so the level meter stays at its last value
  // too.
  if (!hasSinks()) return;
  std::unique_ptr<audioFrame> frame;
  {
    std::lock_guard<std::mutex> g(resampleLock_);
    uint8_t* out = nullptr;
    int outBytes = 0;
    if (!micResampler_.Resample(data, bytes, &out, &outBytes)) return;  // the buffer is dropped
    // The meter reads the converted data, so its format is the output format. With 4 bytes per
    // block, 1920 bytes are 480 sample frames; the lower bound of 1 prevents a division by zero.
    if (outFormat_) ComputeVUMeter(out, uint32_t(outBytes) / std::max<uint32_t>(1, outFormat_->nBlockAlign), outFormat_);
    // Built before the lock is released, so a format change cannot re-initialise the resampler
    // while its output is being read.
    frame = std::make_unique<audioFrame>(timestamp100ns, out, uint32_t(outBytes));
  }
  MixAudio(frame.release());
  HandleSaveToDisk();
}

void CAudioCapture::ComputeVUMeter(const uint8_t* data, uint32_t sampleFrames, const SpWaveFormat& format) {
  if (!data || !format) return;
  const size_t values = size_t(sampleFrames) * format->nChannels;
  if (format->wBitsPerSample == 32) {
    const float start = std::numeric_limits<float>::min();
    float peak = start;
    for (size_t i = 0; i < values; ++i) {
      float v;
      // Copying byte by byte avoids reading a float through a pointer that may not be aligned for
      // it.
      std::memcpy(&v, data + 4 * i, 4);
      peak = std::max(peak, std::fabs(v));
    }
    if (peak != start) vu_ = double(peak);
  } else if (format->wBitsPerSample == 16) {
    int peak = 0;
    for (size_t i = 0; i < values; ++i) {
      int16_t v;
      std::memcpy(&v, data + 2 * i, 2);
      // Widening to int first matters for -32768, whose magnitude does not fit in 16 bits. A peak
      // of 16384 gives about 0.5.
      peak = std::max(peak, std::abs(int(v)));
    }
    vu_ = double(peak) / 32767.0;
  } else {
    VMOLOG(gAudioCaptureLog, 4, "Can't get max VU for this data type");
  }
}

double CAudioCapture::CheckMicBufferOveruse(double use) {
  // The comparison is strict: 0.8 is not yet high, 0.81 is.
  bufferHigh_ = use > 0.8;
  return use;
}

void CAudioCapture::SinkThread() {
  using namespace std::chrono;
  while (running_) {
    if (silent_) {
      const uint64_t now = steady100ns();
      lastSilence_ = now;
      MixAudio(new audioFrame(now, silence_, kSilenceBytes));
      HandleSaveToDisk();
      std::unique_lock<std::mutex> lock(mixerLock_);
      // Paces the silent frames at roughly 30 ms, and ends early only on stop. The wait releases
      // mixerLock_, so other threads can write meanwhile.
      deliveryCond_.wait_for(lock, milliseconds(30), [this] { return !running_; });
    }
    std::unique_lock<std::mutex> lock(mixerLock_);
    // Switching silent mode on does not notify this thread, so an idle wait may last up to 200 ms
    // before the loop notices.
    const auto deadline = steady_clock::now() + milliseconds(silent_ ? 40 : 200);
    // Frames queued before the wait count: the predicate sees them without a new notification.
    deliveryCond_.wait_until(lock, deadline, [this] { return !delivery_.empty() || !running_; });
    // Frames still queued when the thread is stopped are delivered before the loop ends.
    while (!delivery_.empty()) {
      std::shared_ptr<audioFrame> frame = std::move(delivery_.front());
      delivery_.pop_front();
      if (!frame) continue;
      // Sinks run with mixerLock_ held, so a callback must not add or remove sinks, which would
      // deadlock, and a slow one holds up the capture thread.
      for (IAudioCapture* sink : sinks_) sink->OnAudioFrame(frame);
    }
  }
}
