// Conversion between the protocol's video formats and Zorvid::VideoFormat.
#include "VirtualCamera/WireFormats.h"

namespace Zorvid {

// Only the minimum rate travels: a format offering 15 and 30 comes back through fromWire with 15
// alone.
WireFormat toWire(const VideoFormat& format) {
  return {format.fourcc(), format.width(), format.height(), format.minimumFrameRate().toString()};
}

VideoFormat fromWire(const WireFormat& format) {
  std::vector<Fraction> rates;
  const Fraction rate(format.fps);
  // A zero or negative part is no usable rate; the format is still returned, with an empty rate
  // list.
  if (rate.num() > 0 && rate.den() > 0) rates.push_back(rate);
  return VideoFormat(format.fourcc, format.width, format.height, rates);
}

std::vector<WireFormat> formatsToWire(const std::vector<VideoFormat>& formats) {
  std::vector<WireFormat> out;
  out.reserve(formats.size());
  for (const auto& f : formats) out.push_back(toWire(f));
  return out;
}

// No entry is dropped, even when its rate is rejected, so result and input match index by index.
std::vector<VideoFormat> formatsFromWire(const std::vector<WireFormat>& formats) {
  std::vector<VideoFormat> out;
  out.reserve(formats.size());
  for (const auto& f : formats) out.push_back(fromWire(f));
  return out;
}

}  // namespace Zorvid
