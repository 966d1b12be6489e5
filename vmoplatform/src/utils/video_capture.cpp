// Capture class on the capture layer: V4L2 devices by index, formats by size, controls by id.
#include "utils/video_capture.h"

#include <linux/videodev2.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "avcapture/device_provider.h"
#include "avcapture/frame_convert.h"
#include "utils/utf8.h"

namespace vmo {

namespace {

constexpr int kGrabTimeoutMs = 1000;

// Holds the properties whose values pass to a V4L2 control unchanged. Auto exposure needs its
// values translated, so set, get and getRange deal with it before this lookup. Frame size and FPS
// give nullopt, which makes getRange refuse them and set refuse FPS.
std::optional<uint32_t> controlFor(int prop) {
  switch (prop) {
    case CAP_PROP_BRIGHTNESS: return V4L2_CID_BRIGHTNESS;
    case CAP_PROP_CONTRAST: return V4L2_CID_CONTRAST;
    case CAP_PROP_SATURATION: return V4L2_CID_SATURATION;
    case CAP_PROP_HUE: return V4L2_CID_HUE;
    case CAP_PROP_GAIN: return V4L2_CID_GAIN;
    case CAP_PROP_EXPOSURE: return V4L2_CID_EXPOSURE_ABSOLUTE;
    case CAP_PROP_SHARPNESS: return V4L2_CID_SHARPNESS;
    case CAP_PROP_GAMMA: return V4L2_CID_GAMMA;
    default: return std::nullopt;
  }
}

// Guards the cast to int in set: converting NaN, an infinity or a number outside int's range is
// undefined behaviour.
bool inIntRange(double v) { return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0; }

}  // namespace

// A non-null device is what counts as open. haveFrame guards raw and rawMeta, which keep old
// contents after release() or a failed grab.
struct VideoCapture::Impl {
  std::unique_ptr<avc::CaptureDevice> device;
  avc::DeviceInfo info;
  std::string name, vid, pid;
  // The size asked for so far; a width and a height are set one after the other.
  int wantWidth = 0, wantHeight = 0;
  // The last grabbed frame, copied out of the driver's buffer.
  std::vector<uint8_t> raw;
  avc::RawFrame rawMeta;
  bool haveFrame = false;

  // Picks the offered size with the fixed dimension, nearest in the other one.
  bool applySize(bool widthFixed, int value) {
    if (!device || value <= 0) return false;
    const auto formats = device->formats();
    std::optional<avc::FormatDesc> pick;
    int bestDiff = 0;
    for (const auto& f : formats) {
      if (!avc::IsSupportedFourcc(f.fourcc) || (widthFixed ? f.width : f.height) != value) continue;
      // With 640x480 current, asking for width 1280 when 1280x960 and 1280x720 are offered gives
      // differences of 480 and 240, so 1280x720 is taken. On a tie the first one listed stays.
      int diff = std::abs(widthFixed ? f.height - wantHeight : f.width - wantWidth);
      if (!pick || diff < bestDiff) {
        pick = f;
        bestDiff = diff;
      }
    }
    if (!pick) return false;
    // Only the size of pick is used from here on; which format of that size is set is up to
    // ChooseFormat.
    auto chosen = avc::ChooseFormat(formats, pick->width, pick->height);
    if (!chosen || !device->setFormat(*chosen)) return false;
    // A frame grabbed before the switch is dropped, so retrieve fails until the next grab. The
    // wanted value is recorded only now, after success; a refused size leaves both wanted
    // dimensions as they were.
    haveFrame = false;
    (widthFixed ? wantWidth : wantHeight) = value;
    return true;
  }
};

VideoCapture::VideoCapture() : impl_(std::make_unique<Impl>()) {}
VideoCapture::~VideoCapture() { release(); }

bool VideoCapture::open(int index) {
  // The old device goes first, and the state is filled only once the new one is open, so a failed
  // open leaves the capture closed even if it was open before.
  release();
  if (index < 0) return false;
  auto provider = avc::CurrentProvider();
  std::vector<avc::DeviceInfo> devices;
  provider->list(devices);
  if (size_t(index) >= devices.size()) return false;
  auto device = provider->open(devices[size_t(index)]);
  if (!device) return false;
  Impl& d = *impl_;
  d.info = devices[size_t(index)];
  d.name = text::SanitizeUtf8(d.info.name);
  if (d.info.hasUsbIds) {
    char buf[8];
    // Padded with zeros: id 0x12 becomes "0012".
    std::snprintf(buf, sizeof buf, "%04x", unsigned(d.info.vendorId));
    d.vid = buf;
    std::snprintf(buf, sizeof buf, "%04x", unsigned(d.info.productId));
    d.pid = buf;
  }
  auto fmt = device->currentFormat();
  // The current size seeds both dimensions, so the first applySize has something to measure the
  // free dimension against.
  d.wantWidth = fmt.width;
  d.wantHeight = fmt.height;
  d.device = std::move(device);
  return true;
}

bool VideoCapture::open(int index, int width, int height) {
  bool opened = open(index);
  // Both sizes are tried whatever came before: a refused width does not keep the height from being
  // set. After a failed open there is no device, and both calls just return false.
  bool w = set(CAP_PROP_FRAME_WIDTH, width);
  bool h = set(CAP_PROP_FRAME_HEIGHT, height);
  return opened && w && h;
}

bool VideoCapture::isOpened() const { return impl_->device != nullptr; }

// The pointer leads into the stored string, as with the USB ids, so it must not be kept past the
// next open or release.
const char* VideoCapture::getName() { return impl_->device ? impl_->name.c_str() : nullptr; }

const char* VideoCapture::getUsbVid() {
  return impl_->device && impl_->info.hasUsbIds ? impl_->vid.c_str() : nullptr;
}

const char* VideoCapture::getUsbPid() {
  return impl_->device && impl_->info.hasUsbIds ? impl_->pid.c_str() : nullptr;
}

void VideoCapture::release() {
  Impl& d = *impl_;
  d.device.reset();
  d.info = {};
  d.name.clear();
  d.vid.clear();
  d.pid.clear();
  d.haveFrame = false;
  d.wantWidth = d.wantHeight = 0;
}

bool VideoCapture::grab() {
  Impl& d = *impl_;
  // Cleared before waiting, so that after a timeout retrieve cannot hand out the previous picture
  // as a new one.
  d.haveFrame = false;
  if (!d.device) return false;
  auto st = d.device->read(kGrabTimeoutMs, [&](const avc::RawFrame& f) {
    d.raw.assign(f.data, f.data + f.size);
    d.rawMeta = f;
    // The bytes now live in raw, so no pointer into the driver's buffer is kept; retrieve fills in
    // data and size on its own copy.
    d.rawMeta.data = nullptr;
    d.haveFrame = true;
  });
  return st == avc::ReadStatus::Frame && d.haveFrame;
}

bool VideoCapture::retrieve(cv::OutputArray image, int /*channel*/) {
  Impl& d = *impl_;
  if (!d.device || !d.haveFrame) return false;
  avc::RawFrame f = d.rawMeta;
  f.data = d.raw.data();
  f.size = d.raw.size();
  // A plain Mat is converted into directly; other output kinds take a detour through a temporary
  // and copyTo. haveFrame stays set either way, so one grab can be retrieved more than once.
  if (image.kind() == cv::_InputArray::MAT) return avc::ConvertToBgr(f, image.getMatRef());
  cv::Mat bgr;
  if (!avc::ConvertToBgr(f, bgr)) return false;
  bgr.copyTo(image);
  return true;
}

VideoCapture& VideoCapture::operator>>(cv::Mat& image) {
  if (!read(image)) image.release();
  return *this;
}

bool VideoCapture::read(cv::OutputArray image) {
  if (grab() && retrieve(image)) return true;
  image.release();
  return false;
}

bool VideoCapture::set(int propId, double value) {
  Impl& d = *impl_;
  if (!d.device || !inIntRange(value)) return false;
  const int v = static_cast<int>(value);
  if (propId == CAP_PROP_FRAME_WIDTH) return d.applySize(true, v);
  if (propId == CAP_PROP_FRAME_HEIGHT) return d.applySize(false, v);
  if (propId == CAP_PROP_AUTO_EXPOSURE) {
    if (v == 0) return d.device->setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
    // UVC cameras offer aperture priority as their automatic mode; others offer full auto.
    return d.device->setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY) ||
           d.device->setControl(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO);
  }
  auto id = controlFor(propId);
  return id && d.device->setControl(*id, v);
}

double VideoCapture::get(int propId) const {
  const Impl& d = *impl_;
  if (!d.device) return 0;
  if (propId == CAP_PROP_FRAME_WIDTH) return d.device->currentFormat().width;
  if (propId == CAP_PROP_FRAME_HEIGHT) return d.device->currentFormat().height;
  if (propId == CAP_PROP_FPS) return d.device->currentFormat().maxFps;
  int32_t value = 0;
  if (propId == CAP_PROP_AUTO_EXPOSURE) {
    if (!d.device->getControl(V4L2_CID_EXPOSURE_AUTO, value)) return 0;
    // The device has more than one automatic mode, and set may have ended up in either of two;
    // whatever is not manual reads as 1.
    return value == V4L2_EXPOSURE_MANUAL ? 0 : 1;
  }
  auto id = controlFor(propId);
  if (!id || !d.device->getControl(*id, value)) return 0;
  return value;
}

bool VideoCapture::getRange(int property, long& min, long& max, long& step, long& defaultValue) {
  Impl& d = *impl_;
  if (!d.device) return false;
  avc::ControlRange r;
  if (property == CAP_PROP_AUTO_EXPOSURE) {
    // Only the default comes from the device. V4L2 numbers full auto 0 and manual 1, the reverse
    // of this property, so its own range is not passed on.
    if (!d.device->queryControl(V4L2_CID_EXPOSURE_AUTO, r)) return false;
    min = 0;
    max = 1;
    step = 1;
    defaultValue = r.def == V4L2_EXPOSURE_MANUAL ? 0 : 1;
    return true;
  }
  auto id = controlFor(property);
  // The outputs are assigned only after the query has succeeded, which keeps them untouched on
  // failure.
  if (!id || !d.device->queryControl(*id, r)) return false;
  min = long(r.min);
  max = long(r.max);
  step = long(r.step);
  defaultValue = long(r.def);
  return true;
}

int VideoCapture::getDevices(std::unordered_map<std::wstring, std::pair<std::wstring, int>>* devices) {
  if (!devices) return 0;
  std::vector<avc::DeviceInfo> list;
  avc::CurrentProvider()->list(list);
  // The position i is what open(int) expects, as both number the provider's list; it holds only
  // while that list stays the same. emplace does not overwrite, so entries already in the caller's
  // map survive too.
  for (size_t i = 0; i < list.size(); ++i)
    devices->emplace(text::DecodeUtf8(list[i].name), std::make_pair(text::DecodeUtf8(list[i].uniqueId, 1024), int(i)));
  return 0;
}

}  // namespace vmo
