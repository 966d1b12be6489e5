// The colour camera on the capture class: opening with the name priority, grabbing and properties.
#include "CamSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "CamPriority.h"
#include "PictureCopy.h"
#include "utils/utf8.h"
#include "vmolog.h"

namespace {

// Opens a colour camera, copies its pictures into the caller's frames and maps camera properties
// onto capture controls. Opening either takes a given index or probes the indexes, scores the
// names and takes the best, then reads a test picture to learn the delivered size. That size
// becomes the contract for update, which refuses pictures of another size. Property calls share a
// mutex and the exposure limits that the range query stores, which exposure reversal needs for its
// arithmetic.
vmo::logapi::Logger gCamSourceLog("CamSource");

constexpr int kMaxCaptureIndex = 100;
constexpr auto kReleasePause = std::chrono::milliseconds(5);
// What the capture range call starts its limits at, to see whether the device wrote them.
constexpr long kRangeUnset = 4294967295L;

// The capture class speaks doubles; values outside int are cut to its range rather than wrapped.
int toInt(double v) {
  // std::clamp passes NaN through, and casting NaN to int is undefined, so non-finite values
  // become 0 first.
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
  return static_cast<int>(v);
}

// Brings a reversed exposure back to int. The sum is formed in 64 bits because min + max - value
// can leave the int range on the way.
int clampToInt(int64_t v) {
  return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

int OpenCamera(vmo::VideoCapture& capture, int index, int& actualWidth, int& actualHeight, int width, int height) {
  const bool opened = (width == -1 || height == -1) ? capture.open(index) : capture.open(index, width, height);
  if (!opened) {
    VMOLOG(gCamSourceLog, 4, "Open Camera failed");
    return -1;
  }
  cv::Mat probe;
  // One picture proves the camera delivers at this size; the capture class needs a grab first.
  if (capture.grab() && capture.retrieve(probe, 0)) {
    // Written only once a picture has arrived, so after a failure the caller's values are
    // unchanged.
    actualWidth = toInt(capture.get(vmo::CAP_PROP_FRAME_WIDTH));
    actualHeight = toInt(capture.get(vmo::CAP_PROP_FRAME_HEIGHT));
    VMOLOG(gCamSourceLog, 2, "Use available camera resolution: " << actualWidth << "x" << actualHeight);
    return 0;
  }
  VMOLOG(gCamSourceLog, 4, "Cannot retrieve frame with resolution: " << width << "x" << height);
  return -4;
}

CamSource::CamSource() = default;

CamSource::~CamSource() { capture_.release(); }

void CamSource::Destroy() {
  // Runs before the delete because close is virtual: here a derived class's override is still
  // reached, while from this class's destructor it would not be. The object must come from new and
  // must not be touched after this call.
  close();
  delete this;
}

bool CamSource::IsSupportedResolution(int width, int height) {
  return (width == 1280 && height == 720) || (width == 1024 && height == 768) || (width == 640 && height == 360) ||
         (width == 640 && height == 480);
}

// The steady clock does not jump when the wall clock is set, so differences between two readings
// are reliable, but a single value is no calendar time.
int64_t CamSource::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool CamSource::OpenCameraWithSpecifyResolution(int width, int height, int index, int& actualWidth,
                                                int& actualHeight) {
  if (OpenCamera(capture_, index, actualWidth, actualHeight, width, height) == 0) return true;
  VMOLOG(gCamSourceLog, 4, "Failed to open camera and retrieve frame " << " with " << width << "x" << height);
  // A failed attempt can leave the capture open, when it opened but gave no picture, so it is
  // released before the second try at the camera's own size.
  capture_.release();
  if (OpenCamera(capture_, index, actualWidth, actualHeight, -1, -1) == 0) return true;
  VMOLOG(gCamSourceLog, 4, "Failed to open camera and retrieve frame with default resolution");
  return false;
}

int CamSource::open(int width, int height, int id) {
  frameCounter_ = 0;
  // A missing size becomes 1280x720, which passes the check below; any other size has to be on the
  // supported list.
  if (width < 1 || height < 1) {
    width = 1280;
    height = 720;
  }
  if (!IsSupportedResolution(width, height)) {
    VMOLOG(gCamSourceLog, 4, "Not supported resolution");
    return -1;
  }
  int actualWidth = -1, actualHeight = -1;
  if (id >= 1) {
    VMOLOG(gCamSourceLog, 2, "Opening camera " << id);
    if (!OpenCameraWithSpecifyResolution(width, height, id - 1, actualWidth, actualHeight)) return -1;
  } else {
    std::vector<CameraInfo> cameras;
    // An index that does not open is skipped instead of ending the scan, so cameras behind a gap
    // in the numbering are still found.
    for (int index = 0; index < kMaxCaptureIndex; ++index) {
      if (!capture_.open(index)) continue;
      const char* name = capture_.getName();
      CameraInfo info;
      info.name = name ? name : "unknown";
      info.index = index;
      // The index stays below 100, under the 256 spacing of the priority terms, so it only
      // separates cameras of equal kind and position. Two cameras matching no pattern at indexes 0
      // and 2 score 2560 and 2562, and the one at 2 wins.
      info.priority = CalcCamPriority(info.name, index);
      cameras.push_back(std::move(info));
      std::this_thread::sleep_for(kReleasePause);
      capture_.release();
    }
    if (cameras.empty()) return -1;
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const CameraInfo& a, const CameraInfo& b) { return a.priority > b.priority; });
    VMOLOG(gCamSourceLog, 2, "List of sorted cameras available: ");
    for (const CameraInfo& c : cameras)
      VMOLOG(gCamSourceLog, 2, " - " << c.priority << " (" << c.index + 1 << ")" << " " << c.name);
    // Only the best-scored camera is tried; if it fails, open fails without moving on to the next
    // one.
    if (!OpenCameraWithSpecifyResolution(width, height, cameras.front().index, actualWidth, actualHeight)) return -1;
  }
  // The delivered size, which may differ from the one asked for after the fallback to the camera's
  // own size.
  colorWidth_ = actualWidth;
  colorHeight_ = actualHeight;
  enabled_ = true;
  mirror_ = false;
  const char* vid = capture_.getUsbVid();
  const char* pid = capture_.getUsbPid();
  // Both IDs are checked for null first because strcmp needs real strings.
  if (vid && pid && std::strcmp(vid, "046d") == 0 && std::strcmp(pid, "082d") == 0) {
    VMOLOG(gCamSourceLog, 2, "Reversing exposure values...");
    reverseExposure_ = true;
  }
  return 0;
}

int CamSource::close() {
  frameCounter_ = 0;
  capture_.release();
  return 0;
}

bool CamSource::WriteColorPlane(vmo::ICameraFrame* frame, const cv::Mat& picture, bool mirror) {
  if (!frame || picture.empty() || picture.type() != CV_8UC3) return false;
  const vmo::ICameraFrame::BufferRef ref = frame->GetBufferRef(vmo::ICameraFrame::BUFFER_BGR);
  // A plane of any other geometry would take the rows at the wrong stride: never write it.
  if (!ref.data || ref.width != picture.cols || ref.height != picture.rows || ref.bytesPerPixel != 3) return false;
  // The Mat only wraps the plane's memory, with rows packed at width x 3 bytes, so the copy lands
  // in the frame itself.
  CopyPicture(picture, cv::Mat(ref.height, ref.width, CV_8UC3, ref.data), mirror);
  return true;
}

int CamSource::update(vmo::ICameraFrame* frame) {
  // Taken before the picture is read, so the timestamp marks the start of this call and not the
  // arrival of the picture.
  const int64_t nowNs = SteadyNowNs();
  capture_ >> picture_;
  if (picture_.empty() || picture_.cols != colorWidth_ || picture_.rows != colorHeight_) return -2;
  // Also turns away a null frame, which is why the property calls below can use the pointer
  // unchecked.
  if (!WriteColorPlane(frame, picture_, mirror_)) return -2;
  frame->SetProperty(vmo::ICameraFrame::PROP_TIMESTAMP, nowNs / 1000000);
  frame->SetProperty(vmo::ICameraFrame::PROP_FRAME_INDEX, frameCounter_);
  // Advances only after a picture was delivered, so failed updates leave no gaps in the frame
  // index.
  ++frameCounter_;
  return 0;
}

int CamSource::getName(wchar_t* buffer, int length) {
  if (!buffer || length < 1) return -1;
  const char* name = capture_.getName();
  std::wstring wide = vmo::text::DecodeUtf8(name ? name : "CAMSOURCE");
  // Keeps the text at least one character shorter than the buffer could hold: length 10 gives room
  // for 8 characters plus the terminator. Lengths 1 and 2 give room 0, and only the terminator is
  // copied.
  const size_t room = length > 2 ? size_t(length - 2) : 0;
  if (wide.size() > room) wide.resize(room);
  std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
  buffer[length - 1] = 0;
  return 0;
}

int CamSource::getFocalLength_Color(float* fx, float* fy) {
  if (!enabled_) return -1;
  // Either pointer may be null when the caller wants just one value.
  if (fx) *fx = focalX_;
  if (fy) *fy = focalY_;
  return 0;
}

bool CamSource::setMirror(bool mirror) {
  mirror_ = mirror;
  return true;
}

bool CamSource::GetCameraProp(CameraProp prop, int& value, bool&, bool&) {
  // Held by all three property methods, so a reversed exposure is never computed while a range
  // query is replacing the limits.
  std::lock_guard<std::mutex> lock(propertyMutex_);
  switch (prop) {
    case CAMERA_PROP_EXPOSURE: {
      int v = toInt(capture_.get(vmo::CAP_PROP_EXPOSURE));
      // Reflects the value within the limits last stored by GetRangeCameraProp. With limits 3 and
      // 2047, a device value of 250 is reported as 1800.
      if (reverseExposure_) v = clampToInt(int64_t(exposureMin_) + exposureMax_ - v);
      value = v;
      return true;
    }
    case CAMERA_PROP_GAIN:
      value = toInt(capture_.get(vmo::CAP_PROP_GAIN));
      return true;
    case CAMERA_PROP_AUTO_EXPOSURE:
      value = toInt(capture_.get(vmo::CAP_PROP_AUTO_EXPOSURE));
      return true;
    case CAMERA_PROP_DESIRED_VALUE:
      // A constant equal to the default that GetRangeCameraProp reports, not a reading from the
      // device.
      value = 220;
      return true;
    case CAMERA_PROP_RESERVED_11:
      value = 0;
      return true;
    default:
      VMOLOG(gCamSourceLog, 4, "failed getting prop: " << int(prop));
      value = 0;
      return false;
  }
}

bool CamSource::SetCameraProp(CameraProp prop, int value, bool, bool) {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  bool ok = false;
  switch (prop) {
    case CAMERA_PROP_EXPOSURE: {
      // The same reflection as in GetCameraProp, which is its own inverse: with limits 3 and 2047,
      // 1800 goes back to the device as 250. Changing one side alone would break the round trip.
      const int v = reverseExposure_ ? clampToInt(int64_t(exposureMin_) + exposureMax_ - value) : value;
      ok = capture_.set(vmo::CAP_PROP_EXPOSURE, v);
      break;
    }
    case CAMERA_PROP_GAIN:
      ok = capture_.set(vmo::CAP_PROP_GAIN, value);
      break;
    case CAMERA_PROP_AUTO_EXPOSURE:
      ok = capture_.set(vmo::CAP_PROP_AUTO_EXPOSURE, value);
      break;
    case CAMERA_PROP_DESIRED_VALUE:
      ok = capture_.set(vmo::CAP_PROP_GAMMA, value);
      break;
    case CAMERA_PROP_RESERVED_11:
      // Accepted without touching the device.
      return true;
    default:
      break;
  }
  if (!ok) VMOLOG(gCamSourceLog, 4, "Failed setting camera prop: " << int(prop) << " with value: " << value);
  return ok;
}

bool CamSource::GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool&, bool&) {
  std::lock_guard<std::mutex> lock(propertyMutex_);
  switch (prop) {
    case CAMERA_PROP_EXPOSURE:
    case CAMERA_PROP_GAIN: {
      const bool exposure = prop == CAMERA_PROP_EXPOSURE;
      long lo = kRangeUnset, hi = kRangeUnset, st = 0, df = 0;
      const bool got = capture_.getRange(exposure ? vmo::CAP_PROP_EXPOSURE : vmo::CAP_PROP_GAIN, lo, hi, st, df);
      // The outputs are filled before the range is judged, so after a false return they must not
      // be used as limits.
      min = static_cast<int>(lo);
      max = static_cast<int>(hi);
      step = static_cast<int>(st);
      def = static_cast<int>(df);
      if (exposure) {
        // Kept for the exposure reversal in GetCameraProp and SetCameraProp.
        exposureMin_ = min;
        exposureMax_ = max;
      }
      if (!got) VMOLOG(gCamSourceLog, 4, "failed getting prop: " << int(prop) << " range");
      // Unsigned: the difference of two 64-bit limits need not fit a signed long.
      const unsigned long span = hi > lo ? (unsigned long)hi - (unsigned long)lo : (unsigned long)lo - (unsigned long)hi;
      // A range counts only if the device wrote both limits, the step is not zero and the span is
      // wide enough: at least 4 for exposure and 100 for gain. A gain range of 0 to 99 is refused,
      // 0 to 100 accepted.
      const bool usable = got && st != 0 && lo != kRangeUnset && hi != kRangeUnset && span > (exposure ? 3UL : 99UL);
      if (!usable) {
        VMOLOG(gCamSourceLog, 4, "Camera device doesn't support proper range for prop: " << int(prop));
        return false;
      }
      break;
    }
    case CAMERA_PROP_AUTO_EXPOSURE:
      // Answered with fixed values, without asking the device.
      min = 0;
      max = 1;
      step = 1;
      def = 1;
      break;
    case CAMERA_PROP_DESIRED_VALUE:
      min = 100;
      max = 300;
      step = 1;
      def = 220;
      break;
    default:
      VMOLOG(gCamSourceLog, 4, "failed getting prop: " << int(prop) << " range");
      return false;
  }
  VMOLOG(gCamSourceLog, 2, "Prop: " << int(prop) << "- Min: " << min << " - Max: " << max << " - step: " << step
                           << " - default: " << def);
  return true;
}
