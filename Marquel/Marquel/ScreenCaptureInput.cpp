// Screen capture input of the video switch.
#include "ScreenCaptureInput.h"

#include "AppInfoInstance.h"
#include "AppStatistics.h"
#include "CursorImage.h"
#include "IBrevastStreamClock.h"
#include "QdRenderFrame.h"
#include "ScreenCaptureFactory.h"
#include "VideoSwitch.h"
#include "vmolog.h"

namespace {
// Fills the video switch's frames with pictures of the desktop. init creates, configures and
// starts a capturer, and readFrame lets it write straight into the frame's first plane, then
// stamps time and index. When the capturer reports that its source is gone, readFrame replaces it
// through cleanup and init. The destructor also goes through cleanup, so the capturer is released
// in one place.
vmo::logapi::Logger gScreenCaptureInputLog("ScreenCaptureInput");
}

CScreenCaptureInput::CScreenCaptureInput(CVideoSwitch* videoSwitch)
    : CVideoSwitchInputBase(videoSwitch),
      engine_(GetAppInfoInstace()),
      clock_(videoSwitch ? videoSwitch->streamClock() : nullptr) {
  // A rate of 30/1 gives 33.3, cut to 33 ms, the same value used when there is no switch or no
  // valid rate.
  const qdrational rate = videoSwitch ? videoSwitch->getFrameRate() : qdrational{};
  captureIntervalMs_ = rate.num > 0 ? int(double(rate.den) / double(rate.num) * 1000.0) : 33;
}

CScreenCaptureInput::~CScreenCaptureInput() { cleanup(); }

bool CScreenCaptureInput::init() {
  // Set before the early return, so calling init on a running input restarts the dropping as well.
  framesToDrop_ = kDropAtStart;
  if (capturer_) return true;
  int64_t t = -1;
  if (clock_) clock_->GetLastRenderFrameTime(&t);
  // The clock is handed on only if it reports a last render time of at least 1; the initial -1
  // stands for none.
  _IBrevastStreamClock* clock = t >= 1 ? clock_ : nullptr;
  const int panel = engine_ ? engine_->getPanelWindowId() : 0;
  capturer_ = qdImglib::ScreenCaptureFactory::CreateScreenCapturer(captureType_, inputRect_, clock, panel, 0);
  if (!capturer_) {
    if (noCapturerAtInit_++ % 16 == 0) VMOLOG(gScreenCaptureInputLog, 3, "init" << ":" << 115 << " m_screenScraper is NULL");
    return false;
  }
  capturer_->SetSamplingRate(unsigned(captureIntervalMs_));
  const int w = switch_ ? switch_->getFrameWidth() : 0, h = switch_ ? switch_->getFrameHeight() : 0;
  // Negative sizes become 0 here, as the cast alone would turn them into huge unsigned values.
  capturer_->setCaptureDimentions(unsigned(w > 0 ? w : 0), unsigned(h > 0 ? h : 0), true);
  capturer_->setCaptureDepth(24);
  capturer_->SetCursorImage(std::make_unique<qdImglib::CursorImage>(
      qdImglib::CursorImage::BuiltInPixels(), qdImglib::CursorImage::kBuiltInSize, qdImglib::CursorImage::kBuiltInSize,
      qdImglib::CursorImage::kBuiltInBytesPerPixel));
  capturer_->Run();
  return true;
}

bool CScreenCaptureInput::cleanup() {
  VMOLOG(gScreenCaptureInputLog, 1, "cleanup" << " is called!");
  if (capturer_) {
    capturer_->Stop();
    qdImglib::ScreenCaptureFactory::DeleteScreenCapturer(capturer_);
    // Nulling the pointer makes a second cleanup harmless and lets init create a new capturer.
    capturer_ = nullptr;
  }
  return true;
}

bool CScreenCaptureInput::getScreenCaptureType(qdImglib::CaptureType& type) {
  if (!capturer_) {
    VMOLOG(gScreenCaptureInputLog, 3, "getScreenCaptureType" << ":" << 255 << " !m_screenScraper");
    return false;
  }
  type = capturer_->getType();
  return true;
}

bool CScreenCaptureInput::readFrame(QdRenderFrame** frame) {
  if (!frame || !*frame) {
    VMOLOG(gScreenCaptureInputLog, 4, " pFrame == NULL");
    return false;
  }
  QdRenderFrame* p = *frame;
  int64_t t = 0, i = 0;
  // The values stay 0 if the capturer leaves them alone, so a frame refused below does not keep
  // old stamps.
  if (capturer_) capturer_->GetLastFrameInfo(&t, &i);
  p->timeStamp = t;
  p->index = i;
  if (p->type != QdRenderFrame::RGB32) {
    VMOLOG(gScreenCaptureInputLog, 3, "readFrame" << ":" << 152 << " p->type() != QdRenderFrame::RGB32");
    return false;
  }
  // The first ten calls with an RGB32 frame after init return false, and the eleventh reads.
  if (framesToDrop_ != 0) {
    if (dropping_++ % 16 == 0) VMOLOG(gScreenCaptureInputLog, 3, "readFrame" << ":" << 158 << " m_nNeedToDropAtStart");
    --framesToDrop_;
    return false;
  }
  if (capturer_) {
    if (!capturer_->isStillGood()) {
      VMOLOG(gScreenCaptureInputLog, 3, "readFrame" << ":" << 188 << " !m_screenScraper->isStillGood() with m_capType = "
                                  << int(captureType_));
      // cleanup must come first, because init keeps an existing capturer. init also rearms the
      // drop counter, so ten more frames are skipped after a rebuild.
      cleanup();
      captureType_ = qdImglib::CAPTURE_GDI;
      init();
      return false;
    }
    // Computed in 64 bits because ReadBuffer takes an unsigned size; a larger product is refused
    // rather than cut. A stride of 7680 and 1080 rows give 8294400 bytes.
    const uint64_t room = uint64_t(p->stride0 > 0 ? p->stride0 : 0) * uint64_t(p->height > 0 ? p->height : 0);
    if (!p->plane0 || room > UINT32_MAX) return false;
    if (!capturer_->ReadBuffer(p->plane0, unsigned(room), &t, &i)) return false;
    VMOLOG(gScreenCaptureInputLog, 0, "Reading. ts: " << t);
    p->timeStamp = t;
    p->index = i;
    getAppStatisticsInstance()->AddFpsSample(MS_SCREENCAP, uint64_t(t));
  } else if (noCapturer_++ % 16 == 0) {
    VMOLOG(gScreenCaptureInputLog, 3, "readFrame" << ":" << 213 << " m_screenScraper is NULL");
  }
  p->visibleLeft = 0;
  p->visibleTop = 0;
  p->visibleWidth = p->width;
  p->visibleHeight = p->height;
  return true;
}
