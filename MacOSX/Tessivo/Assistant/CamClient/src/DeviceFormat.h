// The picture format of a v4l2loopback device, and the one rule both of its writers follow: which
// format a device is given for the engine's frames, and how a frame becomes a device frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorvid/fraction.h"
#include "zorvid/video_format.h"

namespace Zorvid {

// What the device is given: YUYV (what webcams offer, and what every video-call program's capture
// takes), planar YUV 4:2:0, or the frame's own format for readers that want it.
enum class PixelChoice { Yuyv, Yuv420, Frame };

// "YUYV", "YUV420" or "frame"; false for anything else.
bool pixelChoiceFromString(const std::string& text, PixelChoice* choice);

// A device format: a V4L2 pixel format with lines of no padding (the module's own layout).
struct DeviceFormat {
  uint32_t pixelFormat = 0;  // V4L2_PIX_FMT_*; 0: none
  int32_t width = 0;
  int32_t height = 0;
  Fraction rate;  // frames per second; 0/0: not said

  // Bytes of a line of the first plane, and of a whole frame; 0 for a format we do not write.
  size_t bytesPerLine() const;
  size_t size() const;
  bool sameShape(const DeviceFormat& o) const { return pixelFormat == o.pixelFormat && width == o.width && height == o.height; }
  bool operator==(const DeviceFormat& o) const { return sameShape(o) && rate.num() == o.rate.num() && rate.den() == o.rate.den(); }
  bool operator!=(const DeviceFormat& o) const { return !(*this == o); }
  // "YUYV 960x540".
  std::string describe() const;
};

// The device format for frames of `frame` under `choice`: the frame's size (even where the chroma
// is shared by pixel pairs or squares), at `rate` (30/1 when it is not known). Of pixel format 0
// when the frame's own format has no V4L2 name.
DeviceFormat deviceFormatFor(const VideoFormat& frame, PixelChoice choice, const Fraction& rate);

// The V4L2 pixel format of a virtual-camera code; 0 for codes the device is not given.
uint32_t v4l2PixelFormatOf(uint32_t fourcc);
// The name readers' tools show ("YUYV", "YUV420", "BGR24", ...); the four characters otherwise.
std::string pixelFormatName(uint32_t v4l2PixelFormat);

// Frames of the engine (packed BGR24 or RGB24) to a device format: scaled to the device's size
// where the device keeps another (nearest pixel), then converted with BT.601 limited-range levels.
// The buffers grow once per format, never per frame.
class DeviceFrameConverter {
public:
  // The device frame for `data`, or null when `to` cannot be made from `from`. Points into this
  // converter, or at `data` itself when the layouts are the same; valid until the next call.
  const uint8_t* convert(const VideoFormat& from, const uint8_t* data, size_t size, const DeviceFormat& to);

private:
  std::vector<uint8_t> scaled_;
  std::vector<uint8_t> out_;
};

// The conversion kernels, one row (YUYV, UYVY) or pair of rows (YUV420) at a time, in each vector
// form this processor runs; for tests and benchmarks, which compare them with the scalar form.
struct YuvKernels {
  const char* name;
  // `width` pixels of packed BGR (or RGB, `rgb`) to YUYV (or UYVY, `uyvy`); width even.
  void (*packed)(const uint8_t* in, uint8_t* out, int width, bool rgb, bool uyvy);
  // Two rows to two luma rows and one row each of U and V; width even.
  void (*planar)(const uint8_t* in0, const uint8_t* in1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v, int width, bool rgb);
};
// Widest first (the one conversions use), the scalar form last.
std::vector<YuvKernels> yuvKernelForms();

}  // namespace Zorvid
