// The narrow frame interface through which a camera plug-in fills planes and properties.
#pragma once

#include <cstdint>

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

protected:
  // Frames are owned and destroyed as vmo::Frame, never through this interface.
  ~ICameraFrame() = default;
};

}  // namespace vmo
