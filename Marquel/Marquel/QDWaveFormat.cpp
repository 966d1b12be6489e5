// Audio format records: allocation, copies, field setters and time conversions.
#include "QDWaveFormat.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>

namespace {

// Builds and edits wave format records and converts between byte counts and time. Each record is
// one C-heap block, the fixed header followed by cbSize extra bytes, so copies go by recordSize
// and shared records are released with free. The channel, bit and rate setters keep the derived
// byte rate and block align in step, and the time conversions depend on that through
// bytesPerSecond, which turns away inconsistent records.
constexpr size_t kBaseSize = sizeof(QDWAVEFORMAT);

// Trusts cbSize, so the block must really hold that many extra bytes.
size_t recordSize(const QDWAVEFORMAT* f) { return kBaseSize + f->cbSize; }

// Takes ownership of the block; the custom deleter is needed because it comes from malloc or
// calloc, not new.
SpWaveFormat share(QDWAVEFORMAT* f) {
  if (!f) return nullptr;
  return SpWaveFormat(f, [](QDWAVEFORMAT* p) { std::free(p); });
}

QDWAVEFORMAT* allocRecord(size_t extra) {
  return static_cast<QDWAVEFORMAT*>(std::calloc(1, kBaseSize + extra));
}

bool fitsU16(int v) { return v >= 0 && v <= 0xFFFF; }

// 2 channels of 16 bits at 44100 Hz give a block align of 4 and 176400 bytes per second. The
// product is formed in 64 bits and then cut to the 32-bit field.
void recompute(QDWAVEFORMAT* f) {
  f->nAvgBytesPerSec = static_cast<uint32_t>(uint64_t(f->nSamplesPerSec) * (f->wBitsPerSample / 8) * f->nChannels);
  f->nBlockAlign = static_cast<uint16_t>(uint32_t(f->wBitsPerSample) * f->nChannels / 8);
}

// Bytes per second of a record the time conversions accept, 0 otherwise.
uint64_t bytesPerSecond(const QDWAVEFORMAT* f) {
  if (!f) return 0;
  if (f->wFormatTag != kWaveFormatPcm && f->wFormatTag != kWaveFormatExtensible) return 0;
  if (f->nChannels == 0 || f->wBitsPerSample == 0 || f->nSamplesPerSec == 0) return 0;
  // A nonzero block align matching bits and channels also guarantees callers a nonzero divisor.
  if (f->nBlockAlign != uint32_t(f->wBitsPerSample) * f->nChannels / 8 || f->nBlockAlign == 0) return 0;
  return uint64_t(f->nBlockAlign) * f->nSamplesPerSec;
}

// floor(x + 0.5) as an unsigned count; values past its range saturate.
uint64_t roundToU64(double x) {
  const double r = std::floor(x + 0.5);
  // Written as a negation so that NaN also ends up as 0.
  if (!(r >= 0)) return 0;
  // As a double this constant is 2^64; casting a value that large to uint64_t would be undefined.
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

}  // namespace

SpWaveFormat NewWaveFormat(int extra) {
  if (!fitsU16(extra)) return nullptr;
  return share(allocRecord(size_t(extra)));
}

SpWaveFormat NewWaveFormat(int channels, int bits, int rate, bool leaveTagUnset) {
  if (!fitsU16(channels) || !fitsU16(bits) || rate < 0) return nullptr;
  SpWaveFormat f = NewWaveFormat(0);
  if (!f) return nullptr;
  // Each setter recomputes from the fields present so far; the derived values are complete once
  // the rate is in.
  SetWaveFormatChannels(f, channels);
  SetWaveFormatbps(f, bits);
  SetWaveFormatFreq(f, rate);
  if (!leaveTagUnset) f->wFormatTag = kWaveFormatPcm;
  return f;
}

SpWaveFormat NewWaveFormat(const QDWAVEFORMAT* format) {
  if (!format) return nullptr;
  // Extra bytes and the original tag are not carried over. The rate is capped because the
  // parameter is a signed int.
  return NewWaveFormat(format->nChannels, format->wBitsPerSample, int(std::min<uint32_t>(format->nSamplesPerSec, INT32_MAX)),
                       false);
}

QDWAVEFORMAT* DupWaveFormatEx(const QDWAVEFORMAT* format) {
  if (!format) return nullptr;
  auto* copy = static_cast<QDWAVEFORMAT*>(std::malloc(recordSize(format)));
  if (copy) std::memcpy(copy, format, recordSize(format));
  return copy;
}

SpWaveFormat NewWaveFormatEx(const QDWAVEFORMAT* format) { return share(DupWaveFormatEx(format)); }

SpWaveFormat DupWaveFormatEx(const SpWaveFormat& format) {
  if (!format) return nullptr;
  SpWaveFormat copy = NewWaveFormat(format->cbSize);
  if (copy) std::memcpy(copy.get(), format.get(), recordSize(format.get()));
  return copy;
}

bool CopyWaveFormatEx(QDWAVEFORMAT* destination, const QDWAVEFORMAT* source) {
  // The destination's own cbSize states its room, so unequal sizes are refused before anything is
  // written.
  if (!destination || !source || destination->cbSize != source->cbSize) return false;
  if (destination != source) std::memcpy(destination, source, recordSize(source));
  return true;
}

void SetWaveFormatChannels(QDWAVEFORMAT* format, int channels) {
  if (!format || !fitsU16(channels)) return;
  format->nChannels = static_cast<uint16_t>(channels);
  recompute(format);
}
void SetWaveFormatChannels(const SpWaveFormat& format, int channels) { SetWaveFormatChannels(format.get(), channels); }

void SetWaveFormatbps(QDWAVEFORMAT* format, int bits) {
  if (!format || !fitsU16(bits)) return;
  format->wBitsPerSample = static_cast<uint16_t>(bits);
  recompute(format);
}
void SetWaveFormatbps(const SpWaveFormat& format, int bits) { SetWaveFormatbps(format.get(), bits); }

void SetWaveFormatFreq(QDWAVEFORMAT* format, int rate) {
  if (!format || rate < 0) return;
  format->nSamplesPerSec = static_cast<uint32_t>(rate);
  // Block align does not depend on the rate, so only the byte rate is refreshed.
  format->nAvgBytesPerSec =
      static_cast<uint32_t>(uint64_t(format->nSamplesPerSec) * (format->wBitsPerSample / 8) * format->nChannels);
}
void SetWaveFormatFreq(const SpWaveFormat& format, int rate) { SetWaveFormatFreq(format.get(), rate); }

void SetWaveFormatTag(QDWAVEFORMAT* format, int type) {
  if (!format) return;
  if (type == 3) {
    // The extensible form keeps a 16-bit value and the channel mask in its extra bytes.
    if (format->cbSize < 6) return;
    format->wFormatTag = kWaveFormatExtensible;
    auto* extra = reinterpret_cast<uint8_t*>(format) + kBaseSize;
    uint32_t mask = 0;
    // Mask 3 is front left plus front right, 4 is front center. Other channel counts leave the
    // stored mask as it was.
    if (format->nChannels == 2) mask = 3;
    else if (format->nChannels == 1) mask = 4;
    // Skips the 16-bit value; memcpy avoids a typed write into raw bytes.
    if (mask) std::memcpy(extra + 2, &mask, sizeof mask);
  } else if (type == 1) {
    format->wFormatTag = kWaveFormatPcm;
  }
}
void SetWaveFormatTag(const SpWaveFormat& format, int type) { SetWaveFormatTag(format.get(), type); }

SpWaveFormat CoreAudioWaveFormatToSpWaveFormat(const AudioStreamBasicDescription& d) {
  const double r = d.mSampleRate;
  // Converting a NaN or out-of-range double to int is undefined, so such rates become 0, as do
  // oversized channel and bit counts below.
  const int rate = (std::isfinite(r) && r >= 0 && r <= double(INT32_MAX)) ? int(r) : 0;
  const int channels = d.mChannelsPerFrame <= 0xFFFF ? int(d.mChannelsPerFrame) : 0;
  const int bits = d.mBitsPerChannel <= 0xFFFF ? int(d.mBitsPerChannel) : 0;
  // The tag stays 0, so the time conversions reject this record until a tag is set.
  return NewWaveFormat(channels, bits, rate, true);
}

std::string WaveFormatToString(const SpWaveFormat&) { return {}; }

uint64_t SamplesToMS(uint64_t bytes, const QDWAVEFORMAT* format) {
  const uint64_t bps = bytesPerSecond(format);
  if (!bps) return std::numeric_limits<uint64_t>::max();
  return roundToU64(double(bytes) / double(bps) * 1000.0);
}

uint64_t SamplesTohNS(uint64_t bytes, const QDWAVEFORMAT* format) {
  const uint64_t bps = bytesPerSecond(format);
  if (!bps) return std::numeric_limits<uint64_t>::max();
  // Counts 100 ns units, 10,000,000 to the second.
  return roundToU64(double(bytes) / double(bps) * 10000000.0);
}

uint32_t MSToSamples(uint64_t ms, const QDWAVEFORMAT* format) {
  const uint64_t bps = bytesPerSecond(format);
  if (!bps) return std::numeric_limits<uint32_t>::max();
  // Despite the name the result is bytes, rounded down: 10 ms at 176400 bytes per second give
  // 1764.
  return static_cast<uint32_t>(ms * bps / 1000);
}

uint32_t hNSToSamples(uint64_t hns, const QDWAVEFORMAT* format) {
  const uint64_t bps = bytesPerSecond(format);
  if (!bps) return std::numeric_limits<uint32_t>::max();
  // Rounds to whole milliseconds first: 15000 units become 2 ms, which at 176400 bytes per second
  // is 352 bytes.
  const uint64_t ms = roundToU64(double(hns) / 10000.0);
  return static_cast<uint32_t>(ms * bps / 1000);
}
