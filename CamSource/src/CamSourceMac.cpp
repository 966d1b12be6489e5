// CamSourceMac: opening by name, latest-picture hand-over with stall and loss, no properties.
#include "CamSourceMac.h"

#include "CamSourceMacWrapper.h"
#include "vmolog.h"

namespace {
vmo::logapi::Logger gCamSourceMacLog("CamSourceMac");
}

CamSourceMac::CamSourceMac() : wrapper_(std::make_unique<CamSourceMacWrapper>()) {}

CamSourceMac::~CamSourceMac() = default;

int CamSourceMac::open(int width, int height, std::wstring name) {
  if (width < 1 || height < 1) {
    width = 1280;
    height = 720;
  }
  if (wrapper_->openCamera(name, height)) return -1;
  // The output size follows the height alone; the loader builds its frames from what is reported
  // here, so report the size the pictures will have rather than the one asked for.
  colorWidth_ = wrapper_->width();
  colorHeight_ = wrapper_->height();
  if (!wrapper_->start()) return -1;
  enabled_ = true;
  return 0;
}

int CamSourceMac::update(vmo::ICameraFrame* frame) {
  const int64_t nowNs = SteadyNowNs();
  if (!frame) return -1;
  PictureSnapshot pic;
  const bool success = wrapper_->getFrame(pic);
  if (pic.lost) {
    if (!lossLogged_) VMOLOG(gCamSourceMacLog, 4, "Camera is gone");
    lossLogged_ = true;
    return -2;
  }
  if (!success) return nowNs - pic.startedNs > kFirstPictureWaitNs ? -2 : -1;
  if (pic.sequence == lastSequence_) return nowNs - pic.arrivalNs > kStallNs ? -2 : -1;
  if (pic.width != colorWidth_ || pic.height != colorHeight_) {
    // The next call hands this picture on at its own size.
    colorWidth_ = pic.width;
    colorHeight_ = pic.height;
    return -1;
  }
  // The frame takes the picture itself when it was repacked as mirrored as asked now; otherwise (a
  // frame that cannot, mirroring changed since) it is copied, flipped where the two differ.
  const bool flip = pic.mirrored != mirror_;
  if (flip || !frame->SharePlane(vmo::ICameraFrame::BUFFER_BGR, pic.bgr, pic.width, pic.height, 3)) {
    const cv::Mat picture(pic.height, pic.width, CV_8UC3, const_cast<uint8_t*>(pic.bgr.get()));
    if (!WriteColorPlane(frame, picture, flip)) return -2;
  }
  lastSequence_ = pic.sequence;
  frame->SetProperty(vmo::ICameraFrame::PROP_TIMESTAMP, nowNs / 1000000);
  frame->SetProperty(vmo::ICameraFrame::PROP_FRAME_INDEX, frameCounter_);
  ++frameCounter_;
  return 0;
}

int CamSourceMac::getName(wchar_t* buffer, int length) { return wrapper_->getName(buffer, length); }

bool CamSourceMac::setMirror(bool mirror) {
  CamSource::setMirror(mirror);
  wrapper_->setMirror(mirror);
  return true;
}

bool CamSourceMac::GetCameraProp(CameraProp, int&, bool&, bool&) {
  VMOLOG(gCamSourceMacLog, 4, "Failed getting prop. No prop can be set in Mac OSX");
  return false;
}

bool CamSourceMac::SetCameraProp(CameraProp, int, bool, bool) {
  VMOLOG(gCamSourceMacLog, 4, "Failed setting prop. No prop can be set in Mac OSX");
  return false;
}

bool CamSourceMac::GetRangeCameraProp(CameraProp, int&, int&, int&, int&, bool&, bool&) { return false; }

int CamSourceMac::close() {
  wrapper_->stop();
  return 0;
}
