// Microphone format settings.
#include "MicSettingsMac.h"

#include <new>

// Allocates the format record that the setters write through, throwing instead of leaving it null.
CMicSettingsMac::CMicSettingsMac() : format_(NewWaveFormat(0)) {
  if (!format_) throw std::bad_alloc();
}

void CMicSettingsMac::SetSampleSize(int bytes) {
  // The limit is 8191 bytes, since 8191 * 8 = 65528 still fits the 16-bit field.
  if (bytes < 0 || bytes > 0xFFFF / 8) return;
  SetWaveFormatbps(format_, bytes * 8);
}

void CMicSettingsMac::setFormat(int channels, int bits, int rate) {
  SetWaveFormatChannels(format_, channels);
  SetWaveFormatbps(format_, bits);
  SetWaveFormatFreq(format_, rate);
}
