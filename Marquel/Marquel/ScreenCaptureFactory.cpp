// Screen capturer factory.
#include "ScreenCaptureFactory.h"

#include "ScreenCaptureMac.h"
#include "vmolog.h"

namespace qdImglib {

namespace {
// Builds a capturer on top of an X11 grabber, which the capturer then owns. The caller gets a raw
// pointer and must return it to DeleteScreenCapturer.
vmo::logapi::Logger gScreenCaptureFactoryLog("ScreenCaptureFactory");
}

ScreenCaptureIFace* ScreenCaptureFactory::CreateScreenCapturer(CaptureType, const tagRECT&, _IBrevastStreamClock* clock,
                                                               int panelWindowId, int) {
  std::unique_ptr<ScreenGrabber> grabber = CreateX11ScreenGrabber(unsigned(panelWindowId));
  if (!grabber) {
    VMOLOG(gScreenCaptureFactoryLog, 1, "no display to capture");
    return nullptr;
  }
  return new CScreenCaptureMac(clock, panelWindowId, std::move(grabber));
}

void ScreenCaptureFactory::DeleteScreenCapturer(ScreenCaptureIFace* capturer) {
  // The cast yields null for a null pointer or another implementation, and deleting null does
  // nothing.
  delete dynamic_cast<CScreenCaptureMac*>(capturer);
}

}  // namespace qdImglib
