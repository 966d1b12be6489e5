// Plain per-sample loops; reads and writes go through memcpy so caller buffers need no alignment.
#include "ResampleConverters.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Converts raw audio buffers between sample types and channel layouts through functions picked
// from two tables. Each converter checks its arguments, works out the output size and compares it
// with the capacity in *outLen before it writes a byte. It then converts sample by sample, or
// copies whole when nothing changes, and replaces *outLen with the bytes written. On failure
// *outLen keeps the capacity, so a caller must test the result before using it as a length.
template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Zero lengths pass, so empty input converts successfully to empty output.
bool argsOk(const uint8_t* in, int inLen, const uint8_t* out, const int* outLen) {
  return in && out && outLen && inLen >= 0 && *outLen >= 0;
}

// Float to integer with truncation toward zero, limited to the target's range; NaN gives 0.
template <typename I>
I clampTrunc(double v) {
  // NaN goes first: it fails both range comparisons below, and casting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= double(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (t >= double(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(t);
}

// Declared without a body, so a type pair that has no specialization below breaks the build.
template <typename In, typename Out>
Out convertSample(In v);  // copies of one type go through memcpy instead

template <> int16_t convertSample(uint8_t v) { return v; }
template <> int32_t convertSample(uint8_t v) { return v; }
template <> float convertSample(uint8_t v) { return float(v) / 255.0f; }

template <> uint8_t convertSample(int16_t v) { return uint8_t(uint16_t(v) & 0xFF); }
template <> int32_t convertSample(int16_t v) { return v; }
template <> float convertSample(int16_t v) { return float(v) / 32767.0f; }

template <> uint8_t convertSample(int32_t v) { return uint8_t(uint32_t(v) & 0xFF); }
template <> int16_t convertSample(int32_t v) { return int16_t(uint16_t(uint32_t(v) & 0xFFFF)); }
// Scaled in double because a float cannot hold every 32-bit value; 2147483647 then rounds to 1.0f.
template <> float convertSample(int32_t v) { return float(double(v) * (1.0 / 2147483648.0)); }

template <> uint8_t convertSample(float v) { return clampTrunc<uint8_t>(double(v) * 255.0); }
// 0.5 gives 16383.5 and becomes 16383; 1.5 gives 49150.5 and is limited to 32767.
template <> int16_t convertSample(float v) { return clampTrunc<int16_t>(double(v) * 32767.0); }
template <> int32_t convertSample(float v) { return clampTrunc<int32_t>(double(v) * 2147483648.0); }

template <typename In, typename Out>
bool convertType(const uint8_t* in, int inLen, uint8_t* out, int* outLen) {
  if (!argsOk(in, inLen, out, outLen)) return false;
  const int n = inLen / int(sizeof(In));
  // Multiplied in 64 bits: 600000000 one-byte samples widened to four bytes need 2400000000 bytes,
  // more than an int holds.
  if (int64_t(n) * int64_t(sizeof(Out)) > *outLen) return false;
  if constexpr (std::is_same_v<In, Out>) {
    std::memcpy(out, in, size_t(n) * sizeof(In));
  } else {
    for (int i = 0; i < n; ++i) store<Out>(out + i * sizeof(Out), convertSample<In, Out>(load<In>(in + i * sizeof(In))));
  }
  *outLen = n * int(sizeof(Out));
  return true;
}

template <typename T>
bool ManyToMono(const uint8_t* in, int inLen, uint8_t* out, int* outLen, int channels) {
  if (!argsOk(in, inLen, out, outLen) || channels <= 0) return false;
  // Two divisions drop a partial sample and then a partial frame: 14 bytes of 16-bit stereo are 7
  // samples, so 3 frames.
  const int frames = (inLen / int(sizeof(T))) / channels;
  if (int64_t(frames) * int64_t(sizeof(T)) > *outLen) return false;
  for (int f = 0; f < frames; ++f) {
    const uint8_t* frame = in + size_t(f) * channels * sizeof(T);
    double sum = 0;
    for (int c = 0; c < channels; ++c) sum += double(load<T>(frame + c * sizeof(T)));
    // The double sum cannot overflow the way a sum in T could. Integer means lose their fraction
    // toward zero: -3 and 0 average -1.5 and give -1.
    const double mean = sum / channels;
    T value;
    if constexpr (std::is_floating_point_v<T>) value = static_cast<T>(mean);
    else value = static_cast<T>(std::trunc(mean));  // a mean always fits the sample type
    store<T>(out + f * sizeof(T), value);
  }
  *outLen = frames * int(sizeof(T));
  return true;
}

template <typename T>
bool MonoToMany(const uint8_t* in, int inLen, uint8_t* out, int* outLen, int channels) {
  if (!argsOk(in, inLen, out, outLen) || channels <= 0) return false;
  const int n = inLen / int(sizeof(T));
  // Passing this check also keeps the int product stored in *outLen in range.
  if (int64_t(n) * channels * int64_t(sizeof(T)) > *outLen) return false;
  for (int i = 0; i < n; ++i) {
    const T v = load<T>(in + i * sizeof(T));
    for (int c = 0; c < channels; ++c) store<T>(out + (size_t(i) * channels + c) * sizeof(T), v);
  }
  *outLen = n * channels * int(sizeof(T));
  return true;
}

// Copies by bytes, so a trailing partial sample is kept here. The unnamed channel count is there
// only to fit the table's signature.
bool res_channel_noop(const uint8_t* in, int inLen, uint8_t* out, int* outLen, int) {
  if (!argsOk(in, inLen, out, outLen) || inLen > *outLen) return false;
  std::memcpy(out, in, size_t(inLen));
  *outLen = inLen;
  return true;
}

}  // namespace

// Rows and columns must stay in ResampleSampleType order, since CResampler indexes with those
// values; the diagonal entries are plain copies.
const ResampleTypeFn g_resample_type[4][4] = {
    {convertType<uint8_t, uint8_t>, convertType<uint8_t, int16_t>, convertType<uint8_t, int32_t>, convertType<uint8_t, float>},
    {convertType<int16_t, uint8_t>, convertType<int16_t, int16_t>, convertType<int16_t, int32_t>, convertType<int16_t, float>},
    {convertType<int32_t, uint8_t>, convertType<int32_t, int16_t>, convertType<int32_t, int32_t>, convertType<int32_t, float>},
    {convertType<float, uint8_t>, convertType<float, int16_t>, convertType<float, int32_t>, convertType<float, float>},
};

// The column is CResampler's channelMode_, so reordering columns means changing its values too.
const ResampleChannelFn g_resample_channels[4][3] = {
    {ManyToMono<uint8_t>, MonoToMany<uint8_t>, res_channel_noop},
    {ManyToMono<int16_t>, MonoToMany<int16_t>, res_channel_noop},
    {ManyToMono<int32_t>, MonoToMany<int32_t>, res_channel_noop},
    {ManyToMono<float>, MonoToMany<float>, res_channel_noop},
};
