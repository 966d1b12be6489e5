// Microphone capture from an ALSA PCM on a capture thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioCapture.h"
#include "AudioStreamBasicDescription.h"

struct _snd_pcm;

class CAudioCaptureMac : public CAudioCapture {
public:
  explicit CAudioCaptureMac(bool flag);
  // Joins the capture thread and closes the PCM.
  ~CAudioCaptureMac() override;

  // "default", unless the process-wide setting names another device.
  bool GetDefSourceName(std::string& name) override;
  // The index-th input PCM; false past the last.
  bool GetSourceName(int index, std::string& name) override;
  bool GetSourcesCount(unsigned* count) override;
  bool InitializeVirtualMic() override { return true; }
  bool Shutdown() override;
  bool Start() override;
  bool Stop() override;
  bool SetLevel(float) override { return true; }
  bool GetLevel(float*) override { return true; }
  using CAudioCapture::IsMuted;
  bool IsMuted(bool* muted) override;
  bool Mute(bool) override { return true; }
  // Opens `name` for capture when it is "default", the set default or a listed input PCM.
  bool InitializeMic(std::string name) override;
  double ComputeMicBufferUse() override { return 0; }

  // The process-wide default capture device name (empty restores "default").
  static void SetDefaultSourceName(const std::string& name);

private:
  struct PcmCloser {
    void operator()(_snd_pcm* pcm) const;
  };
  static std::vector<std::string> inputPcmNames();
  bool nameAllowed(const std::string& name);
  void startCapture();
  void stopCapture();
  void captureLoop();

  std::unique_ptr<_snd_pcm, PcmCloser> pcm_;
  AudioStreamBasicDescription description_{};
  unsigned long periodFrames_ = 0;
  std::thread captureThread_;
  std::atomic<bool> capturing_{false};
  std::mutex paceLock_;
  std::condition_variable paceCond_;
};
