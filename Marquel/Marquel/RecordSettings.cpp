// Recording settings and temporary names.
#include "RecordSettings.h"

#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "debugUtil.h"

namespace {
// Every '%' of the pattern becomes a random hexadecimal digit.
std::string uniqueName(const char* pattern) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string name = pattern;
  for (char& c : name)
    if (c == '%') c = kHex[rd() & 0xF];
  return name;
}

std::filesystem::path currentDir() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  // Falls back to a relative path, so callers get a usable prefix without an exception.
  return ec ? std::filesystem::path(".") : p;
}
}  // namespace

// The microphone settings must exist first, because loadDefaults dereferences them.
CRecordSettings::CRecordSettings() : mic_(std::make_unique<CMicSettingsMac>()) { loadDefaults(); }

std::filesystem::path CRecordSettings::getNewEncodingPath() { return currentDir() / "Velmora" / "Recordings"; }

std::filesystem::path CRecordSettings::getOldEncodingPath() {
  return std::filesystem::path(debugUtil::getTempPath()) / "DorrantTmp";
}

void CRecordSettings::loadDefaults() {
  mic_->loadDefaults();
  encoder_.loadDefaults();
  recordings_ = getNewEncodingPath();
  // One level only: the parent must exist already.
  std::error_code ec;
  // An existing directory is not an error. Other failures are only printed, and recordings_ keeps
  // the path.
  std::filesystem::create_directory(recordings_, ec);
  if (ec) {
    std::fputs("Something went wrong creating temp dir\n", stdout);
    std::fflush(stdout);
  }
}

void CRecordSettings::genTempNames() {
  // Sets paths only and creates no files. They build on recordings_, which the constructor has
  // filled through loadDefaults; each call draws new names.
  audioTemp_ = recordings_ / uniqueName("au%%%%.tmp.wav");
  videoTemp_ = recordings_ / uniqueName("vd%%%%.tmp");
  metadataTemp_ = recordings_ / uniqueName("md%%%%.tmp");
}
