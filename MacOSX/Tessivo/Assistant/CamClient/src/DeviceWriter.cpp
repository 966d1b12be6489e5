// Frames onto a loopback device by the one format rule.
#include "DeviceWriter.h"

namespace Zorvid {

DeviceFormat DeviceWriter::wanted(const VideoFormat& frame) const {
  Fraction rate;
  for (const VideoFormat& f : offered_) {
    if (f.frameRates().empty()) continue;
    const bool sameSize = f.width() == frame.width() && f.height() == frame.height();
    if (sameSize || rate.num() == 0) rate = f.frameRates().front();
    if (sameSize) break;
  }
  return deviceFormatFor(frame, choice_, rate);
}

DeviceFormat DeviceWriter::ask(const VideoFormat& frame) {
  asked_ = wanted(frame);
  return device_.setFormat(asked_);
}

LoopbackDevice::Write DeviceWriter::write(const VideoFormat& frame, const uint8_t* data, size_t size, std::string* problem) {
  const DeviceFormat want = wanted(frame);
  DeviceFormat current = device_.format();
  // Asked once per new shape or rate, not once per frame: the module keeps its format while read.
  if (want.pixelFormat && want != current && want != asked_) {
    asked_ = want;
    current = device_.setFormat(want);
  }
  if (current.size() == 0) {
    if (problem) *problem = device_.path() + " takes no " + (want.pixelFormat ? want.describe() : VideoFormat::stringFromFourcc(frame.fourcc())) + " frames";
    return LoopbackDevice::Write::Failed;
  }
  const uint8_t* out = converter_.convert(frame, data, size, current);
  if (!out) {
    if (problem)
      *problem = "cannot show " + VideoFormat::stringFromFourcc(frame.fourcc()) + " frames on " + device_.path() + ", which is set to " +
                 current.describe();
    return LoopbackDevice::Write::Failed;
  }
  return device_.write(out, current.size());
}

}  // namespace Zorvid
