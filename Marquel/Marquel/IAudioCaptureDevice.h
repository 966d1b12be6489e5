// The microphone capture interface (slot order is part of it).
#pragma once

#include <string>

#include "QDWaveFormat.h"

// Abstract contract between the engine and a microphone capture: choosing and initializing a
// device, agreeing on formats, starting and stopping, and feeding registered sinks. It also covers
// level and mute control, buffer load, and device state flags that can be both read and set. Sinks
// and the event listener pass as plain pointers, so forward declarations are enough here.
class IAudioCapture;
class IAudioCaptureEvents;

// No virtual destructor: the owner deletes the concrete class.
class IAudioCaptureDevice {
public:
  // Calls are dispatched by slot, so inserting or moving a method requires implementers and
  // callers to be rebuilt together.
  virtual bool GetDefSourceName(std::string& name) = 0;
  virtual bool GetSourceName(int index, std::string& name) = 0;
  virtual bool GetSourcesCount(unsigned* count) = 0;
  virtual bool Initialize(std::string name) = 0;
  virtual bool InitializeVirtualMic() = 0;
  virtual bool Shutdown() = 0;
  virtual SpWaveFormat GetOutputFormat() = 0;
  virtual SpWaveFormat GetInputFormat() = 0;
  virtual bool SetOutputFormat(SpWaveFormat format) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool AddSink(IAudioCapture* sink) = 0;
  virtual bool RemoveSink(IAudioCapture* sink) = 0;
  virtual double GetMicVU() = 0;
  virtual bool SetLevel(float level) = 0;
  virtual bool GetLevel(float* level) = 0;
  virtual bool IsMuted() = 0;
  virtual bool IsMuted(bool* muted) = 0;
  virtual bool Mute(bool mute) = 0;
  virtual bool MixDesktopAudio(bool mix) = 0;
  virtual bool EnableEchoCancelation(bool enable) = 0;
  virtual void EnableSilentAudio(bool enable) = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsBufferUtilizationHigh() = 0;
  virtual bool IsDesktopBufferUtilizationHigh() = 0;
  virtual double BufferUtilizationHighVal() = 0;
  virtual double DesktopBufferUtilizationHighVal() = 0;
  virtual bool IsDeviceRemoved() = 0;
  virtual void SetDeviceRemoval(bool removed) = 0;
  virtual bool IsBad() = 0;
  virtual void SetBad(bool bad) = 0;
  virtual bool IsBadSmall() = 0;
  virtual void SetBadSmall(bool bad) = 0;
  virtual void SetEventListener(IAudioCaptureEvents* listener) = 0;
  virtual void SetMicId(std::string id) = 0;
  virtual bool InitializeMic(std::string name) = 0;
  virtual double ComputeMicBufferUse() = 0;

protected:
  // Protected, so deleting through an IAudioCaptureDevice pointer does not compile; without a
  // virtual destructor it would be undefined behaviour.
  ~IAudioCaptureDevice() = default;
};
