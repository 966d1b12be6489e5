// Internals shared by the video frame's sources: the conversion table, converters and lookup tables.
#pragma once

#include <cstdint>
#include <vector>

#include "zorvid/video_format.h"
#include "zorvid/video_frame.h"

namespace Zorvid {

struct VideoConvert {
  PixelFormat from;
  PixelFormat to;
  VideoFrame (*convert)(const VideoFrame& source);
};

class VideoFramePrivate {
public:
  // The 22 conversions in table order: "BGR24" to eleven targets, then "RGB24" to eleven.
  static const std::vector<VideoConvert>& convertTable();
  // Codes the pixel operations accept: "BGR24" then "RGB24".
  static const std::vector<PixelFormat>& adjustFormats();
  static bool canAdjust(const VideoFrame& frame);

  // 511 rows of 256 bytes, row (value + 255); built once.
  static const uint8_t* gammaTable();
  static const uint8_t* contrastTable();

  // A zeroed frame of the format, or an empty frame when it is too large to hold.
  static VideoFrame blank(const VideoFormat& format);

  static VideoFrame bgr24_to_rgb32(const VideoFrame& src);
  static VideoFrame bgr24_to_rgb24(const VideoFrame& src);
  static VideoFrame bgr24_to_rgb16(const VideoFrame& src);
  static VideoFrame bgr24_to_rgb15(const VideoFrame& src);
  static VideoFrame bgr24_to_bgr32(const VideoFrame& src);
  static VideoFrame bgr24_to_bgr16(const VideoFrame& src);
  static VideoFrame bgr24_to_bgr15(const VideoFrame& src);
  static VideoFrame bgr24_to_uyvy(const VideoFrame& src);
  static VideoFrame bgr24_to_yuy2(const VideoFrame& src);
  static VideoFrame bgr24_to_nv12(const VideoFrame& src);
  static VideoFrame bgr24_to_nv21(const VideoFrame& src);

  static VideoFrame rgb24_to_rgb32(const VideoFrame& src);
  static VideoFrame rgb24_to_rgb16(const VideoFrame& src);
  static VideoFrame rgb24_to_rgb15(const VideoFrame& src);
  static VideoFrame rgb24_to_bgr32(const VideoFrame& src);
  static VideoFrame rgb24_to_bgr24(const VideoFrame& src);
  static VideoFrame rgb24_to_bgr16(const VideoFrame& src);
  static VideoFrame rgb24_to_bgr15(const VideoFrame& src);
  static VideoFrame rgb24_to_uyvy(const VideoFrame& src);
  static VideoFrame rgb24_to_yuy2(const VideoFrame& src);
  static VideoFrame rgb24_to_nv12(const VideoFrame& src);
  static VideoFrame rgb24_to_nv21(const VideoFrame& src);
};

}  // namespace Zorvid
