// The microphone format record of the recording settings.
#pragma once

#include <string>

#include "IMicSettings.h"

// Keeps channels, bits and rate in one format record, which the getters read directly and the
// setters change through the wave format functions, so the derived fields follow. The getters
// dereference the record unchecked and rely on the constructor having allocated it.
class CMicSettingsMac : public IMicSettings {
public:
  CMicSettingsMac();

  // Touches only the level; the format record keeps its values.
  void loadDefaults() override { level_ = 1.0; }
  bool SetMic(std::string) override { return false; }
  // Whole bytes, rounded down: 16 bits give 2.
  int SampleSize() override { return format_->wBitsPerSample / 8; }
  int SamplingFrequency() override { return int(format_->nSamplesPerSec); }
  int Channels() override { return format_->nChannels; }
  // A new PCM record with the same channels, bits and rate.
  SpWaveFormat GetAudioFormat() override { return NewWaveFormat(format_.get()); }
  void SetSampleSize(int bytes) override;
  void SetSamplingFrequency(int rate) override { SetWaveFormatFreq(format_, rate); }
  void SetChannels(int channels) override { SetWaveFormatChannels(format_, channels); }
  bool areSettingsValid() override { return true; }

  void setFormat(int channels, int bits, int rate);
  double level() const { return level_; }
  const std::string& name() const { return name_; }

private:
  std::string name_;
  std::string id_;
  double level_ = 0;
  SpWaveFormat format_;
};
