// Format choice among what a camera offers.
#include "avcapture/pixel_format.h"

namespace avc {

// Picks one format from a camera's list, comparing frame rates within an exact size and areas when
// falling back to another size.
bool IsSupportedFourcc(uint32_t fourcc) {
  return fourcc == kFourccYuyv || fourcc == kFourccMjpeg || fourcc == kFourccJpeg;
}

std::optional<FormatDesc> ChooseFormat(const std::vector<FormatDesc>& formats, int width, int height) {
  std::optional<FormatDesc> best;
  for (const FormatDesc& f : formats) {
    if (f.width != width || f.height != height || !IsSupportedFourcc(f.fourcc)) continue;
    // Rates within 0.5 fps count as a tie: YUYV at 29.97 replaces MJPEG at 30, while YUYV at 10
    // does not.
    if (!best || f.maxFps > best->maxFps + 0.5 ||
        (f.maxFps >= best->maxFps - 0.5 && f.fourcc == kFourccYuyv && best->fourcc != kFourccYuyv))
      best = f;
  }
  return best;
}

std::optional<FormatDesc> DefaultFormat(const std::vector<FormatDesc>& formats) {
  if (auto f = ChooseFormat(formats, 1280, 720)) return f;
  std::optional<FormatDesc> best;
  for (const FormatDesc& f : formats) {
    if (!IsSupportedFourcc(f.fourcc) || f.width > 1280 || f.height > 720) continue;
    if (!best || int64_t(f.width) * f.height > int64_t(best->width) * best->height) best = f;
  }
  // The area search kept the first format of the largest size, whatever its rate; this picks the
  // best among that size's formats.
  if (best) return ChooseFormat(formats, best->width, best->height);
  for (const FormatDesc& f : formats)
    if (IsSupportedFourcc(f.fourcc)) return f;
  return std::nullopt;
}

}  // namespace avc
