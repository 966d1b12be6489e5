// Audio format record with the RIFF WAVE format-chunk layout, and its functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "AudioStreamBasicDescription.h"

#pragma pack(push, 1)
// 18 bytes followed by cbSize extra bytes in the same allocation (from malloc, freed with free).
struct QDWAVEFORMAT {
  uint16_t wFormatTag;       // 1 PCM, 0xFFFE extensible, 0 unset
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;      // bytes per sample frame
  uint16_t wBitsPerSample;
  uint16_t cbSize;           // extra bytes that follow
};
#pragma pack(pop)
static_assert(sizeof(QDWAVEFORMAT) == 18, "the format record is 18 bytes before its extra bytes");
static_assert(offsetof(QDWAVEFORMAT, nSamplesPerSec) == 4 && offsetof(QDWAVEFORMAT, nAvgBytesPerSec) == 8 &&
              offsetof(QDWAVEFORMAT, nBlockAlign) == 12 && offsetof(QDWAVEFORMAT, cbSize) == 16,
              "byte offsets of the format record");

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

// A shared record released with free.
using SpWaveFormat = std::shared_ptr<QDWAVEFORMAT>;

// Zero-filled record with room for `extra` bytes (cbSize left 0); null for a negative or
// over-65535 count or when memory runs out.
SpWaveFormat NewWaveFormat(int extra);
// 18-byte record with the derived fields computed; tag 1 unless `leaveTagUnset`.
SpWaveFormat NewWaveFormat(int channels, int bits, int rate, bool leaveTagUnset);
// PCM record with the channels, bits and rate of `format`; null for null.
SpWaveFormat NewWaveFormat(const QDWAVEFORMAT* format);
// Shared byte copy; null for null.
SpWaveFormat NewWaveFormatEx(const QDWAVEFORMAT* format);
SpWaveFormat DupWaveFormatEx(const SpWaveFormat& format);
// Unshared byte copy from malloc (caller frees); null for null.
QDWAVEFORMAT* DupWaveFormatEx(const QDWAVEFORMAT* format);
// Copies 18 + extra bytes when both exist and their extra sizes are equal.
bool CopyWaveFormatEx(QDWAVEFORMAT* destination, const QDWAVEFORMAT* source);

void SetWaveFormatChannels(QDWAVEFORMAT* format, int channels);
void SetWaveFormatChannels(const SpWaveFormat& format, int channels);
void SetWaveFormatbps(QDWAVEFORMAT* format, int bits);
void SetWaveFormatbps(const SpWaveFormat& format, int bits);
void SetWaveFormatFreq(QDWAVEFORMAT* format, int rate);
void SetWaveFormatFreq(const SpWaveFormat& format, int rate);
// Type 3: extensible with a channel mask (needs 6 extra bytes, else nothing changes);
// type 1: PCM; other types change nothing.
void SetWaveFormatTag(QDWAVEFORMAT* format, int type);
void SetWaveFormatTag(const SpWaveFormat& format, int type);

SpWaveFormat CoreAudioWaveFormatToSpWaveFormat(const AudioStreamBasicDescription& description);
std::string WaveFormatToString(const SpWaveFormat& format);

// Conversions between byte counts and time. A record that is not PCM or extensible, whose block
// align disagrees with its bits and channels, or with no channels, bits or rate gives all bits set.
uint64_t SamplesToMS(uint64_t bytes, const QDWAVEFORMAT* format);
uint64_t SamplesTohNS(uint64_t bytes, const QDWAVEFORMAT* format);
uint32_t MSToSamples(uint64_t ms, const QDWAVEFORMAT* format);
uint32_t hNSToSamples(uint64_t hns, const QDWAVEFORMAT* format);
inline uint64_t SamplesToMS(uint64_t bytes, const SpWaveFormat& f) { return SamplesToMS(bytes, f.get()); }
inline uint64_t SamplesTohNS(uint64_t bytes, const SpWaveFormat& f) { return SamplesTohNS(bytes, f.get()); }
inline uint32_t MSToSamples(uint64_t ms, const SpWaveFormat& f) { return MSToSamples(ms, f.get()); }
inline uint32_t hNSToSamples(uint64_t hns, const SpWaveFormat& f) { return hNSToSamples(hns, f.get()); }
