// Pixel formats the capture layer takes from cameras, the sizes they offer and the choice among them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace avc {

constexpr uint32_t Fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}
constexpr uint32_t kFourccYuyv = Fourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t kFourccMjpeg = Fourcc('M', 'J', 'P', 'G');
constexpr uint32_t kFourccJpeg = Fourcc('J', 'P', 'E', 'G');

bool IsSupportedFourcc(uint32_t fourcc);

struct FormatDesc {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  double maxFps = 0;  // 0 when the device does not say
};

// The format to use for a size: among the formats of exactly that size the fastest one, YUYV on
// a tie (cheaper to convert than JPEG). Nothing when the device does not offer the size.
std::optional<FormatDesc> ChooseFormat(const std::vector<FormatDesc>& formats, int width, int height);

// The size a device falls back to when none was asked: 1280x720 when offered, else the largest
// size not above it, else the first format.
std::optional<FormatDesc> DefaultFormat(const std::vector<FormatDesc>& formats);

}  // namespace avc
