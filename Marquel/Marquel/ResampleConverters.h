// Sample-format and channel-layout converters used by the resampler.
#pragma once

#include <cstdint>

// Sample types of the converter tables, in table order.
enum ResampleSampleType { kSampleU8 = 0, kSampleS16 = 1, kSampleS32 = 2, kSampleFloat = 3 };

// Converts `inLen` bytes into `out`; *outLen holds the output capacity on entry and the bytes
// written on return. False (nothing written) for null buffers, a negative length or output that
// does not fit. A trailing partial input sample is ignored.
using ResampleTypeFn = bool (*)(const uint8_t* in, int inLen, uint8_t* out, int* outLen);
// Same contract; `channels` is the channel count of the interleaved side.
using ResampleChannelFn = bool (*)(const uint8_t* in, int inLen, uint8_t* out, int* outLen, int channels);

// [input type][output type].
extern const ResampleTypeFn g_resample_type[4][4];
// [sample type][ManyToMono, MonoToMany, res_channel_noop].
extern const ResampleChannelFn g_resample_channels[4][3];
