// Device-independent microphone capture: formats, resampling, mixing and delivery to sinks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioMixer.h"
#include "IAudioCapture.h"
#include "IAudioCaptureDevice.h"
#include "IAudioCaptureEvents.h"
#include "Resampler.h"
#include "audioFrame.h"

class CAudioCapture : public IAudioCaptureDevice {
public:
  static constexpr size_t kMaxSinks = 6;
  static constexpr uint32_t kSilenceBytes = 1066;

  explicit CAudioCapture(bool flag);
  // Joins the sink thread.
  virtual ~CAudioCapture();
  CAudioCapture(const CAudioCapture&) = delete;
  CAudioCapture& operator=(const CAudioCapture&) = delete;

  bool Initialize(std::string name) override;
  SpWaveFormat GetOutputFormat() override;
  SpWaveFormat GetInputFormat() override;
  bool SetOutputFormat(SpWaveFormat format) override;
  bool Start() override;
  bool Stop() override;
  bool AddSink(IAudioCapture* sink) override;
  bool RemoveSink(IAudioCapture* sink) override;
  double GetMicVU() override { return vu_.load(); }
  bool IsMuted() override { return muted_; }
  bool MixDesktopAudio(bool mix) override;
  bool EnableEchoCancelation(bool enable) override;
  void EnableSilentAudio(bool enable) override { silent_ = enable; }
  bool IsRunning() override { return running_; }
  bool IsBufferUtilizationHigh() override { return bufferHigh_; }
  bool IsDesktopBufferUtilizationHigh() override { return desktopBufferHigh_; }
  double BufferUtilizationHighVal() override { return bufferHighVal_; }
  double DesktopBufferUtilizationHighVal() override { return desktopBufferHighVal_; }
  bool IsDeviceRemoved() override { return deviceRemoved_; }
  void SetDeviceRemoval(bool removed) override { deviceRemoved_ = removed; }
  bool IsBad() override { return bad_; }
  void SetBad(bool bad) override { bad_ = bad; }
  bool IsBadSmall() override { return badSmall_; }
  void SetBadSmall(bool bad) override { badSmall_ = bad; }
  void SetEventListener(IAudioCaptureEvents* listener) override { listener_ = listener; }
  void SetMicId(std::string id) override { micId_ = std::move(id); }

  // Writes a frame to the microphone stream unless muted or mixing desktop audio (then it is dropped).
  void MixAudio(audioFrame* frame);
  // Moves the mixed output to the delivery queue and wakes the sink thread; false without sinks.
  bool HandleSaveToDisk();
  bool FlushMixer();
  // Converts one captured buffer in the input format and hands it on (the device's callback).
  void HandleInputBuffer(const uint8_t* data, int bytes, uint64_t timestamp100ns);
  void ComputeVUMeter(const uint8_t* data, uint32_t sampleFrames, const SpWaveFormat& format);
  double CheckMicBufferOveruse(double use);
  void WriteSilence(unsigned) {}

protected:
  bool hasSinks();
  void setInitialised(bool v) { initialised_ = v; }
  bool initialised() const { return initialised_; }
  // The input format the device found; the output format follows it when none is set yet.
  // False when the resampler cannot convert it to the output format.
  bool setInputFormat(SpWaveFormat input);
  int bufferDurationMs() const { return bufferDurationMs_; }
  void stopSinkThread();

  std::atomic<bool> muted_{false};
  std::atomic<bool> bad_{false};
  std::atomic<bool> badSmall_{false};
  std::atomic<bool> bufferHigh_{false};
  std::atomic<bool> desktopBufferHigh_{false};
  std::atomic<double> bufferHighVal_{std::numeric_limits<double>::min()};
  std::atomic<double> desktopBufferHighVal_{std::numeric_limits<double>::min()};
  std::atomic<bool> deviceRemoved_{false};
  std::atomic<bool> silent_{false};

private:
  void SinkThread();

  SpWaveFormat micFormat_;
  SpWaveFormat desktopFormat_;
  SpWaveFormat outFormat_;
  std::thread sinkThread_;
  int bufferDurationMs_ = 20;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> running_{false};
  bool flag_;
  std::vector<IAudioCapture*> sinks_;
  std::mutex resampleLock_;  // the capture thread resamples while the caller may re-initialise
  CResampler micResampler_;
  CResampler desktopResampler_;
  std::atomic<double> vu_{0.0};
  bool desktopAvailable_ = false;
  std::atomic<bool> desktopOn_{false};
  std::mutex mixerLock_;
  CAudioMixer mixer_;
  unsigned micStream_ = 0;
  unsigned desktopStream_ = 1;
  uint8_t silence_[kSilenceBytes] = {};
  std::string micName_;
  IAudioCaptureEvents* listener_ = nullptr;
  std::list<std::shared_ptr<audioFrame>> delivery_;
  std::condition_variable deliveryCond_;
  std::atomic<uint64_t> lastSilence_{0};
  std::string micId_;
};
