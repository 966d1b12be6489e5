// What an encoder of the engine's output needs: encoder and microphone settings, the
// recordings folder and temporary file names.
#pragma once

#include <filesystem>
#include <memory>

#include "EncoderSettings.h"
#include "MicSettingsMac.h"

class CRecordSettings {
public:
  CRecordSettings();

  // Default settings; the recordings folder under the current directory, created when missing.
  void loadDefaults();
  // New random audio, video and metadata temporary names in the recordings folder.
  void genTempNames();

  CEncoderSettings& encoderSettings() { return encoder_; }
  IMicSettings* micSettings() { return mic_.get(); }
  const std::filesystem::path& recordingsPath() const { return recordings_; }
  const std::filesystem::path& audioTempPath() const { return audioTemp_; }
  const std::filesystem::path& videoTempPath() const { return videoTemp_; }
  const std::filesystem::path& metadataTempPath() const { return metadataTemp_; }

  // <current directory>/Velmora/Recordings
  static std::filesystem::path getNewEncodingPath();
  // <temporary directory>/DorrantTmp
  static std::filesystem::path getOldEncodingPath();

private:
  CEncoderSettings encoder_;
  std::unique_ptr<CMicSettingsMac> mic_;
  std::filesystem::path recordings_;
  std::filesystem::path audioTemp_;
  std::filesystem::path videoTemp_;
  std::filesystem::path metadataTemp_;
};
