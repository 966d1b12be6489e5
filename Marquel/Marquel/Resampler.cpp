// Resampling pipeline: sample type into buffer A, channels into buffer B, rate into the output.
#include "Resampler.h"

#include <speex/speex_resampler.h>

#include "ResampleConverters.h"
#include "vmolog.h"

namespace {
// Converts audio packets to another format in three stages, each reading the buffer the one before
// it filled. Init has to succeed first: it allocates the buffers, picks the converter table
// indexes and creates the speexdsp state. Resample then runs type, channels and rate in that
// order, so the rate stage sees samples already in the output's type and layout. The speexdsp
// state lives on between calls, so successive packets are treated as one continuous stream.
vmo::logapi::Logger gResamplerLog("AudioCapture");

// Any other width gives -1, which Init accepts and Resample later refuses.
int sampleTypeIndex(int bits) {
  if (bits == 8) return kSampleU8;
  if (bits == 16) return kSampleS16;
  return -1;
}

// The input rate and the output frame size are divisors in Resample, so zeros must be stopped
// here.
bool usable(const SpWaveFormat& f) {
  return f && f->nChannels > 0 && f->wBitsPerSample > 0 && f->nSamplesPerSec > 0;
}
}  // namespace

void CResampler::SpeexDeleter::operator()(SpeexResamplerState_* s) const { speex_resampler_destroy(s); }

CResampler::CResampler() = default;
CResampler::~CResampler() = default;

bool CResampler::Init(const SpWaveFormat& in, const SpWaveFormat& out, int, int quality) {
  // Cleared before any check, so a failed Init leaves an object that refuses to resample instead
  // of one running on old settings.
  speex_.reset();
  inType_ = outType_ = channelMode_ = -1;
  if (!usable(in) || !usable(out)) {
    VMOLOG(gResamplerLog, 4, "CResampler::Init: a format without channels, bits or rate");
    return false;
  }
  // Only mono to many, many to mono and equal layouts have a channel converter.
  if (in->nChannels > 1 && out->nChannels > 1 && in->nChannels != out->nChannels) {
    VMOLOG(gResamplerLog, 4, "CResampler::Init: no conversion from " << in->nChannels << " to " << out->nChannels
                                                              << " channels");
    return false;
  }
  inFormat_ = DupWaveFormatEx(in);
  outFormat_ = DupWaveFormatEx(out);
  if (!inFormat_ || !outFormat_) return false;

  // Left uninitialized, since each stage writes before the next one reads. With 327680 bytes per
  // buffer, 8-bit mono to 16-bit stereo grows fourfold and takes at most 81920 input bytes.
  bufA_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  bufASize_ = kBufferSize;
  bufB_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  bufBSize_ = kBufferSize;
  out_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  outSize_ = kBufferSize;

  inType_ = sampleTypeIndex(in->wBitsPerSample);
  outType_ = sampleTypeIndex(out->wBitsPerSample);
  // Stereo to mono gives 0, mono to stereo 1 and stereo to stereo 2; the check above has already
  // excluded differing multi-channel layouts.
  if (in->nChannels == 1) channelMode_ = out->nChannels == 1 ? 2 : 1;
  else channelMode_ = out->nChannels == 1 ? 0 : 2;

  int error = 0;
  // Takes the output's channel count because the rate stage runs after the channel stage.
  speex_.reset(speex_resampler_init(out->nChannels, in->nSamplesPerSec, out->nSamplesPerSec, quality, &error));
  if (!speex_) {
    VMOLOG(gResamplerLog, 4, "CResampler::Init: speex_resampler_init failed: " << speex_resampler_strerror(error));
    return false;
  }
  return true;
}

bool CResampler::Resample(const uint8_t* data, int bytes, uint8_t** outData, int* outBytes) {
  if (inType_ == -1 || outType_ == -1 || channelMode_ == -1 || !speex_) return false;
  if (!data || bytes < 0 || !outData || !outBytes) return false;
  // The rate step exists for 16-bit samples only.
  if (outType_ != kSampleS16) return false;

  // Holds the capacity going in and the bytes written coming out, which are the next stage's input
  // length.
  int lenA = bufASize_;
  if (!g_resample_type[inType_][outType_](data, bytes, bufA_.get(), &lenA)) {
    VMOLOG(gResamplerLog, 3, "CResampler::Resample: " << bytes << " bytes do not fit the work buffer");
    return false;
  }
  int lenB = bufBSize_;
  const int channels = channelMode_ == 0 ? inFormat_->nChannels : outFormat_->nChannels;
  if (!g_resample_channels[outType_][channelMode_](bufA_.get(), lenA, bufB_.get(), &lenB, channels)) {
    VMOLOG(gResamplerLog, 3, "CResampler::Resample: " << bytes << " bytes do not fit the work buffer");
    return false;
  }

  const int frameBytes = outFormat_->wBitsPerSample * outFormat_->nChannels / 8;
  spx_uint32_t outFrames = spx_uint32_t(outSize_ / frameBytes);
  spx_uint32_t inFrames = spx_uint32_t(lenB / frameBytes);
  // Input the output buffer cannot take would be silently lost.
  const uint64_t expected = uint64_t(inFrames) * outFormat_->nSamplesPerSec / inFormat_->nSamplesPerSec + 16;
  // 480 frames from 48000 to 44100 Hz give 441, plus a margin of 16 frames.
  if (expected > outFrames) {
    VMOLOG(gResamplerLog, 3, "CResampler::Resample: " << bytes << " bytes exceed the output buffer");
    return false;
  }
  // speexdsp overwrites both counts with the frames it consumed and produced, so the given count
  // is kept for comparison.
  const spx_uint32_t inGiven = inFrames;
  speex_resampler_process_interleaved_int(speex_.get(), reinterpret_cast<const spx_int16_t*>(bufB_.get()), &inFrames,
                                          reinterpret_cast<spx_int16_t*>(out_.get()), &outFrames);
  if (inFrames != inGiven) VMOLOG(gResamplerLog, 3, "CResampler::Resample: " << inGiven - inFrames << " frames not consumed");
  *outData = out_.get();
  *outBytes = int(outFrames) * frameBytes;
  return true;
}
