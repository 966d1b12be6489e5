// Microphone format settings carried by the recording settings.
#pragma once

#include <string>

#include "QDWaveFormat.h"

// Abstract access to a microphone's sample size, sampling rate and channel count, with defaults, a
// validity check and the resulting wave format; implementers hold the values.
class IMicSettings {
public:
  virtual void loadDefaults() = 0;
  virtual bool SetMic(std::string name) = 0;
  virtual int SampleSize() = 0;
  virtual int SamplingFrequency() = 0;
  virtual int Channels() = 0;
  virtual SpWaveFormat GetAudioFormat() = 0;
  virtual void SetSampleSize(int bytes) = 0;
  virtual void SetSamplingFrequency(int rate) = 0;
  virtual void SetChannels(int channels) = 0;
  virtual bool areSettingsValid() = 0;

protected:
  ~IMicSettings() = default;
};
