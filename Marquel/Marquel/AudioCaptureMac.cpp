// ALSA back end of the microphone capture: device names, hardware set-up and the capture thread.
#include "AudioCaptureMac.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vmolog.h"

namespace {
// Reads interleaved PCM from an ALSA device on a thread of its own and passes whole periods,
// stamped with a monotonic time, to HandleInputBuffer. InitializeMic checks the name, agrees a
// format with the device and fills pcm_, description_ and periodFrames_. captureLoop reads those
// three without a lock, so the thread is joined before they are replaced. Start launches the
// thread only after a successful InitializeMic. capturing_ ends the loop, and paceCond_ cuts its
// timed wait short.
vmo::logapi::Logger gAudioCaptureMacLog("AudioCapture");

// Guards gDefaultName, which all instances share.
std::mutex gDefaultLock;
std::string gDefaultName;

constexpr unsigned kRequestedRate = 44100;
constexpr unsigned kRequestedChannels = 2;
constexpr unsigned kPeriods = 3;
constexpr unsigned kMaxBufferBytes = 0x50000;

uint64_t monotonic100ns() {
  using namespace std::chrono;
  // Counts in units of 100 ns, so one second is 10,000,000. The steady clock does not jump when
  // the system time is set.
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100);
}
}  // namespace

void CAudioCaptureMac::PcmCloser::operator()(_snd_pcm* pcm) const {
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
}

CAudioCaptureMac::CAudioCaptureMac(bool flag) : CAudioCapture(flag) {}

CAudioCaptureMac::~CAudioCaptureMac() {
  // The thread uses pcm_ and members of the base class, so it must be joined before either goes
  // away.
  stopCapture();
  stopSinkThread();
  pcm_.reset();
}

void CAudioCaptureMac::SetDefaultSourceName(const std::string& name) {
  std::lock_guard<std::mutex> g(gDefaultLock);
  gDefaultName = name;
}

bool CAudioCaptureMac::GetDefSourceName(std::string& name) {
  std::lock_guard<std::mutex> g(gDefaultLock);
  name = gDefaultName.empty() ? "default" : gDefaultName;
  return true;
}

std::vector<std::string> CAudioCaptureMac::inputPcmNames() {
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) {
    std::printf("Unable to get number of audio devices. Error: %d", -1);
    return names;
  }
  // ALSA ends the hint list with a null pointer.
  for (void** h = hints; *h; ++h) {
    // ALSA allocates each returned string with malloc, so the loop frees both, and freeing a null
    // one does nothing.
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // No IOID means the PCM works both ways.
    if (name && (!io || std::strcmp(io, "Input") == 0)) names.emplace_back(name);
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

bool CAudioCaptureMac::GetSourcesCount(unsigned* count) {
  if (!count) return false;
  *count = unsigned(inputPcmNames().size());
  return true;
}

bool CAudioCaptureMac::GetSourceName(int index, std::string& name) {
  // The list is built afresh on each call, so an index can mean another device once one is plugged
  // in or removed.
  const std::vector<std::string> names = inputPcmNames();
  if (index < 0 || size_t(index) >= names.size()) return false;
  name = names[size_t(index)];
  return true;
}

bool CAudioCaptureMac::nameAllowed(const std::string& name) {
  // Only names the system lists: a caller's text never reaches ALSA's plugin argument parser.
  std::string def;
  GetDefSourceName(def);
  if (name == "default" || name == def) return true;
  for (const std::string& n : inputPcmNames())
    if (n == name) return true;
  return false;
}

bool CAudioCaptureMac::IsMuted(bool* muted) {
  if (muted && !initialised()) *muted = true;
  return true;
}

bool CAudioCaptureMac::InitializeMic(std::string name) {
  // Cleared first, so that after any early return below Start will not launch the thread.
  setInitialised(false);
  bufferHigh_ = false;
  bufferHighVal_ = std::numeric_limits<double>::min();
  if (name.empty()) return false;
  if (!nameAllowed(name)) {
    VMOLOG(gAudioCaptureMacLog, 4, "InitializeMic: \"" << name << "\" is not an input device");
    return false;
  }
  // The old PCM is closed before the new one is opened, as hardware may refuse a second open of
  // the same device.
  stopCapture();
  pcm_.reset();

  snd_pcm_t* raw = nullptr;
  int err = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_CAPTURE, 0);
  if (err < 0) {
    VMOLOG(gAudioCaptureMacLog, 4, "InitializeMic: cannot open \"" << name << "\": " << snd_strerror(err));
    return false;
  }
  // Owns the handle from here on, so each failure return below closes the device.
  std::unique_ptr<_snd_pcm, PcmCloser> pcm(raw);

  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = kRequestedRate;
  unsigned channels = kRequestedChannels;
  unsigned periods = kPeriods;
  // Frames in one period: a duration of 100 ms would give 44100 * 100 / 1000 = 4410.
  snd_pcm_uframes_t period = kRequestedRate * bufferDurationMs() / 1000;
  int dir = 0;
  // The first call loads every configuration the device supports and each later one narrows it, so
  // it must come first. err keeps the code of the step that failed, for the log.
  if ((err = snd_pcm_hw_params_any(raw, hw)) < 0 ||
      (err = snd_pcm_hw_params_set_access(raw, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      // 16-bit samples, or failing that the one other sample type the resampler converts.
      ((err = snd_pcm_hw_params_set_format(raw, hw, SND_PCM_FORMAT_S16_LE)) < 0 &&
       (err = snd_pcm_hw_params_set_format(raw, hw, SND_PCM_FORMAT_U8)) < 0) ||
      (err = snd_pcm_hw_params_set_channels_near(raw, hw, &channels)) < 0) {
    VMOLOG(gAudioCaptureMacLog, 4, "InitializeMic: \"" << name << "\" refuses 16-bit or 8-bit interleaved capture: " << snd_strerror(err));
    return false;
  }
  // These three are wishes, so their results are not checked: a device fixed at 48000 Hz gives
  // 48000, and the real values are read back below.
  snd_pcm_hw_params_set_rate_near(raw, hw, &rate, &dir);
  snd_pcm_hw_params_set_period_size_near(raw, hw, &period, &dir);
  snd_pcm_hw_params_set_periods_near(raw, hw, &periods, &dir);
  if ((err = snd_pcm_hw_params(raw, hw)) < 0) {
    VMOLOG(gAudioCaptureMacLog, 4, "InitializeMic: \"" << name << "\" hardware set-up failed: " << snd_strerror(err));
    return false;
  }

  // What the device agreed to is the input format.
  snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
  snd_pcm_hw_params_get_format(hw, &format);
  snd_pcm_hw_params_get_channels(hw, &channels);
  snd_pcm_hw_params_get_rate(hw, &rate, &dir);
  snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  const int bits = snd_pcm_format_physical_width(format);
  if (bits <= 0 || channels == 0 || rate == 0 || period == 0) {
    VMOLOG(gAudioCaptureMacLog, 4, "InitializeMic: \"" << name << "\" reports no usable format");
    return false;
  }
  AudioStreamBasicDescription d;
  d.mSampleRate = rate;
  d.mChannelsPerFrame = channels;
  d.mBitsPerChannel = unsigned(bits);
  // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes a frame.
  d.mBytesPerFrame = d.mBytesPerPacket = channels * unsigned(bits) / 8;
  d.mFramesPerPacket = 1;
  // Caps the read buffer at 327680 bytes: with 4-byte frames, at most 81920 frames are read at a
  // time.
  if (uint64_t(period) * d.mBytesPerFrame > kMaxBufferBytes) period = kMaxBufferBytes / d.mBytesPerFrame;

  // Comes before the members are set, so a refused format leaves pcm_ null and the local owner
  // closes the device.
  if (!setInputFormat(CoreAudioWaveFormatToSpWaveFormat(d))) {
    VMOLOG(gAudioCaptureMacLog, 4, "InitializeMic: no conversion from \"" << name << "\"'s format");
    return false;
  }
  description_ = d;
  periodFrames_ = period;
  pcm_ = std::move(pcm);
  setInitialised(true);
  VMOLOG(gAudioCaptureMacLog, 2, "InitializeMic: \"" << name << "\" " << channels << " channels, " << bits << " bits, " << rate
                                        << " Hz, " << period << " frames a period");
  return true;
}

bool CAudioCaptureMac::Shutdown() {
  setInitialised(false);
  stopCapture();
  pcm_.reset();
  return true;
}

bool CAudioCaptureMac::Start() {
  CAudioCapture::Start();
  if (IsRunning() && initialised()) startCapture();
  return IsRunning();
}

bool CAudioCaptureMac::Stop() {
  CAudioCapture::Stop();
  // With silent_ set the capture thread goes on running and only the mixer is flushed.
  if (silent_) FlushMixer();
  else stopCapture();
  return true;
}

void CAudioCaptureMac::startCapture() {
  if (capturing_ || !pcm_) return;
  // A loop that ended by itself leaves a joinable thread, and assigning over one would terminate
  // the program.
  if (captureThread_.joinable()) captureThread_.join();
  // stopCapture drops the stream, and a dropped PCM must be prepared before it can be read again.
  snd_pcm_prepare(pcm_.get());
  // Set before the thread exists, otherwise the loop could see false and end at once.
  capturing_ = true;
  captureThread_ = std::thread([this] { captureLoop(); });
}

void CAudioCaptureMac::stopCapture() {
  {
    // Without the lock, the change could fall between the loop's test of capturing_ and its sleep,
    // and the wake-up would be lost.
    std::lock_guard<std::mutex> g(paceLock_);
    capturing_ = false;
  }
  paceCond_.notify_all();
  // The PCM is opened in blocking mode, so this can wait until the read in progress returns.
  if (captureThread_.joinable()) captureThread_.join();
  if (pcm_) snd_pcm_drop(pcm_.get());
}

void CAudioCaptureMac::captureLoop() {
  using namespace std::chrono;
  const size_t frameBytes = description_.mBytesPerFrame;
  std::vector<uint8_t> buffer(periodFrames_ * frameBytes);
  snd_pcm_t* pcm = pcm_.get();
  const double rate = description_.mSampleRate;
  const auto start = steady_clock::now();
  uint64_t framesRead = 0;
  snd_pcm_start(pcm);
  while (capturing_) {
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm, buffer.data(), periodFrames_);
    if (n == -EPIPE || n == -ESTRPIPE) {
      // Overrun or suspend: recover and read on.
      VMOLOG(gAudioCaptureMacLog, 3, "capture " << (n == -EPIPE ? "overrun" : "suspended") << ", recovering");
      if (snd_pcm_recover(pcm, int(n), 1) < 0) break;
      snd_pcm_start(pcm);
      continue;
    }
    if (n < 0) {
      if (n == -EAGAIN || n == -EINTR) continue;
      VMOLOG(gAudioCaptureMacLog, 4, "capture read failed: " << snd_strerror(int(n)));
      break;
    }
    if (snd_pcm_uframes_t(n) != periodFrames_) continue;  // a short read delivers nothing
    HandleInputBuffer(buffer.data(), int(buffer.size()), monotonic100ns());
    // Plugins without a clock of their own (null, file) deliver at once: keep to the stream's rate.
    framesRead += uint64_t(n);
    // Reckoned from the start and the total frames, so rounding does not add up: three periods of
    // 4410 frames at 44100 Hz are due at 300 ms. If that time has passed, the wait returns at
    // once.
    const auto due = start + duration_cast<steady_clock::duration>(duration<double>(double(framesRead) / rate));
    std::unique_lock<std::mutex> lock(paceLock_);
    paceCond_.wait_until(lock, due, [this] { return !capturing_; });
  }
  // Also reached after a failed read, so that startCapture can launch a new thread.
  capturing_ = false;
}
