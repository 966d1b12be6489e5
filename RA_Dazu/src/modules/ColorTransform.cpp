// ColorTransform: the four colour spaces of the colour-history-with-erf modules.
#include "modules/ColorTransform.h"

#include <array>

namespace {

// Converts packed BGR colours into the float channels that colour models compare, either as plain
// channels or as brightness plus red and green shares. Unpacking, directly or through the table,
// comes first, and Chromaticity then serves both share-based forms.
constexpr float kTiny = 5.9604646e-9f;

// T[v] = v / 255 rounded to float; the "linear" transforms go through it.
constexpr std::array<float, 256> kLinearTable = [] {
  std::array<float, 256> t{};
  for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(v) / 255.0f;
  return t;
}();

struct Channels {
  float b, g, r;
};

Channels Unpack(uint32_t packed) {
  return {static_cast<float>(packed & 0xffu), static_cast<float>((packed >> 8) & 0xffu),
          static_cast<float>((packed >> 16) & 0xffu)};
}

Channels UnpackLinear(uint32_t packed) {
  const auto& t = kLinearTable;
  return {255.0f * t[packed & 0xffu], 255.0f * t[(packed >> 8) & 0xffu], 255.0f * t[(packed >> 16) & 0xffu]};
}

// Blue is left out because the three shares add up to 255. Grey 100 with factor 0.25 gives s = 300
// and (75, 85, 85); black gives shares of 0 because kTiny keeps the divisor above zero.
cv::Vec3f Chromaticity(const Channels& c, float brightnessFactor) {
  const float s = c.b + c.g + c.r + kTiny;
  return {brightnessFactor * s, 255.0f * c.r / s, 255.0f * c.g / s};
}

}  // namespace

cv::Vec3f IdentityColorTransform(uint32_t packedBgr) {
  const Channels c = Unpack(packedBgr);
  return {c.b, c.g, c.r};
}

cv::Vec3f LinearColorTransform(uint32_t packedBgr) {
  const Channels c = UnpackLinear(packedBgr);
  return {c.b, c.g, c.r};
}

cv::Vec3f LrgColorTransform(uint32_t packedBgr) { return Chromaticity(Unpack(packedBgr), 0.25f); }

cv::Vec3f LinearLrgColorTransform(uint32_t packedBgr) { return Chromaticity(UnpackLinear(packedBgr), 0.33f); }
