// The narrow frame interface through which a camera plug-in fills planes and properties.
#pragma once

#include <cstdint>
#include <memory>

namespace vmo {

class ICameraFrame {
public:
  // Plane numbers; 8, 9 and any other value name no plane.
  enum BufferType : int {
    BUFFER_X = 0,
    BUFFER_Y = 1,
    BUFFER_Z = 2,
    BUFFER_BGR = 3,
    BUFFER_BGR_SLAVE = 4,
    BUFFER_UV = 5,
    BUFFER_B = 6,
    BUFFER_ALPHA = 7,
    BUFFER_LABEL = 10,
  };

  enum PropertyType : int {
    PROP_FRAME_INDEX = 0,
    PROP_DEPTH_FRAME_NUMBER = 1,
    PROP_COLOR_FRAME_NUMBER = 2,
    PROP_TIMESTAMP = 3,
    PROP_DEPTH_TIMESTAMP = 4,
    PROP_COLOR_TIMESTAMP = 5,
    PROP_HAS_B = 6,
    PROP_HAS_BGR_SLAVE = 7,
    PROP_MODE = 8,
  };

  // A writer copies width x height x bytesPerPixel bytes from data; rows follow without gaps.
  // A type the frame does not hold gives a null pointer and zero sizes.
  struct BufferRef {
    uint8_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t bytesPerChannel = 0;
  };

  virtual BufferRef GetBufferRef(BufferType type) = 0;
  // Stores a scalar; a type the frame does not know is ignored.
  virtual void SetProperty(PropertyType type, int64_t value) = 0;

  // Takes a finished picture (width x height x bytesPerPixel, rows back to back, never written
  // again) as the plane for this use of the frame instead of a copy; the frame holds it until it
  // is refilled. False, nothing changed, where the frame cannot: the writer copies into
  // GetBufferRef's plane then. Not a virtual operation: the two slots above are the plug-ins'
  // binary interface, so a frame that can share sets `sharePlane_`.
  bool SharePlane(BufferType type, std::shared_ptr<const uint8_t[]> pixels, int32_t width, int32_t height,
                  int32_t bytesPerPixel) {
    return sharePlane_ && sharePlane_(this, type, std::move(pixels), width, height, bytesPerPixel);
  }

protected:
  using SharePlaneFn = bool (*)(ICameraFrame* self, BufferType type, std::shared_ptr<const uint8_t[]> pixels,
                                int32_t width, int32_t height, int32_t bytesPerPixel);
  SharePlaneFn sharePlane_ = nullptr;

  // Frames are owned and destroyed as vmo::Frame, never through this interface.
  ~ICameraFrame() = default;
};

}  // namespace vmo
