// Creates and deletes screen capturers.
#pragma once

#include "MarquelTypes.h"
#include "ScreenCaptureIFace.h"

class _IBrevastStreamClock;

namespace qdImglib {

class ScreenCaptureFactory {
public:
  // A capturer of the display's screen leaving out `panelWindowId` and what is above it; null
  // without a display. The type, the rect and the last argument are not used.
  static ScreenCaptureIFace* CreateScreenCapturer(CaptureType type, const tagRECT& rect, _IBrevastStreamClock* clock,
                                                  int panelWindowId, int unused);
  // Deletes capturers this factory makes; others are left alone.
  static void DeleteScreenCapturer(ScreenCaptureIFace* capturer);
};

}  // namespace qdImglib
