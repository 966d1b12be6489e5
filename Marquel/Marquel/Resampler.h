// Audio format conversion: sample type, channel layout and rate (speexdsp).
#pragma once

#include <cstdint>
#include <memory>

#include "QDWaveFormat.h"

struct SpeexResamplerState_;

class CResampler {
public:
  static constexpr int kBufferSize = 0x50000;

  CResampler();
  virtual ~CResampler();
  CResampler(const CResampler&) = delete;
  CResampler& operator=(const CResampler&) = delete;

  // Prepares conversion from `in` to `out`; `quality` is speexdsp's 0..10. False for a record
  // without channels, bits or rate, for differing multi-channel layouts, or when speexdsp
  // refuses the rates.
  bool Init(const SpWaveFormat& in, const SpWaveFormat& out, int unused, int quality);
  // Converts `bytes` bytes of input. On success *outData points into the resampler's own output
  // buffer (valid until the next call) and *outBytes gives its length. Only 16-bit output can be
  // rate-converted; other outputs, input too large for the work buffers and null pointers fail
  // without output.
  bool Resample(const uint8_t* data, int bytes, uint8_t** outData, int* outBytes);

private:
  struct SpeexDeleter {
    void operator()(SpeexResamplerState_* s) const;
  };

  std::unique_ptr<uint8_t[]> bufA_;
  int bufASize_ = 0;
  std::unique_ptr<uint8_t[]> bufB_;
  int bufBSize_ = 0;
  std::unique_ptr<uint8_t[]> out_;
  int outSize_ = 0;
  SpWaveFormat inFormat_;
  SpWaveFormat outFormat_;
  int inType_ = -1;
  int outType_ = -1;
  int channelMode_ = -1;  // 0 many to mono, 1 mono to many, 2 unchanged
  std::unique_ptr<SpeexResamplerState_, SpeexDeleter> speex_;
};
