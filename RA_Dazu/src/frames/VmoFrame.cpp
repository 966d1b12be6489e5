// vmo::Frame: plane allocation, camera plane access, reset for reuse, the cached blur and the fade value.
#include "frames/VmoFrame.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"

namespace vmo {

// Holds one camera frame's planes from allocation through filling to reuse. A camera writer either
// copies rows into a plane from GetBufferRef or lends a finished picture, which `color` then views
// while ownColor_ keeps the frame's own plane. Later stages read the planes, take the blur that
// gaussColor computes on first demand, and use the fade value from ComputeFadedAlpha. Reset must
// run before a frame is used again, since it makes the cached blur stale; it must not overlap with
// readers of that blur.
HetMem MakePlane(cv::Size size, unsigned format) {
  if (size.width <= 0 || size.height <= 0) return HetMem();
  return HetMem(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), format);
}

// The limits start at -1, which ComputeFadedAlpha takes as no range and answers with 1.0 when
// there is a user. The header's default of 0 would fade that user out completely.
Frame::Frame(const frame_sizes_t& sizes, bool initialise)
    : nearLimit(-1),
      farLimit(-1),
      colorSize(sizes.colorSize),
      colorProcSize(sizes.colorProcSize),
      workSize(sizes.workSize),
      outputSize(sizes.outputSize),
      hasPlanes(initialise) {
  sharePlane_ = &Frame::ShareColor;
  // A virtual call from a base constructor cannot reach an override, so a subclass with its own
  // plane set passes false and calls its own Initialize afterwards.
  if (initialise) Frame::Initialize(sizes);
  legacyUsers = std::make_shared<std::vector<::userInfo>>();
  users = std::make_shared<std::vector<vmo::userInfo>>();
  feedback = std::make_unique<FeedbackRecord>();
}

Frame::~Frame() = default;

void Frame::Initialize(const frame_sizes_t& s) {
  colorProc = MakePlane(s.colorProcSize, HetMem::FMT_8UC3);
  // With equal sizes both names share one plane, so writing colorProc also fills colorWork and no
  // resize is needed.
  colorWork = s.workSize == s.colorProcSize ? colorProc : MakePlane(s.workSize, HetMem::FMT_8UC3);
  floatWorkB = MakePlane(s.workSize, HetMem::FMT_32FC1);
  color = MakePlane(s.colorSize, HetMem::FMT_8UC3);
  colorShared_ = false;
  alphaColor = MakePlane(s.colorSize, HetMem::FMT_8UC1);
  colorOut = MakePlane(s.outputSize, HetMem::FMT_8UC3);
  gaussImage = MakePlane(s.workSize, HetMem::FMT_8UC3);
  alphaWork = MakePlane(s.workSize, HetMem::FMT_8UC1);
  alphaOut = MakePlane(s.outputSize, HetMem::FMT_8UC1);
  labelOut = MakePlane(s.outputSize, HetMem::FMT_8UC1);
  floatWorkA = MakePlane(s.workSize, HetMem::FMT_32FC1);
  maskWork = MakePlane(s.workSize, HetMem::FMT_8UC1);
  hsvWork = MakePlane(s.workSize, HetMem::FMT_8UC3);
}

ICameraFrame::BufferRef Frame::RefOf(HetMem& plane) {
  BufferRef ref;
  // A writer copies rows back to back, so only a continuous plane may be handed out.
  if (plane.empty() || !plane.isContinuous()) return ref;
  const cv::Mat& m = plane.Mat();
  ref.data = plane.ptr();
  ref.width = m.cols;
  ref.height = m.rows;
  ref.bytesPerPixel = static_cast<int32_t>(m.elemSize());
  // Bytes per pixel divided by channels: an 8-bit BGR plane gives 3 / 3 = 1, a one-channel float
  // plane 4 / 1 = 4.
  ref.bytesPerChannel = static_cast<int32_t>(m.elemSize() / static_cast<size_t>(m.channels()));
  return ref;
}

ICameraFrame::BufferRef Frame::GetBufferRef(BufferType type) {
  switch (type) {
    case BUFFER_BGR:
      // A writer must never write into a picture that another may still hold.
      RestoreColor();
      return RefOf(color);
    case BUFFER_ALPHA:
      return RefOf(alphaColor);
    case BUFFER_LABEL:
      return RefOf(labelOut);
    default:
      return BufferRef();
  }
}

bool Frame::ShareColor(ICameraFrame* self, BufferType type, std::shared_ptr<const uint8_t[]> pixels, int32_t width,
                       int32_t height, int32_t bytesPerPixel) {
  if (type != BUFFER_BGR || !pixels || bytesPerPixel != 3) return false;
  return static_cast<Frame*>(self)->TakeColor(std::move(pixels), width, height);  // set only by Frame
}

bool Frame::TakeColor(std::shared_ptr<const uint8_t[]> pixels, int32_t width, int32_t height) {
  // While a picture is shared, `color` describes that picture, so the checks must look at the
  // plane put aside.
  const HetMem& own = colorShared_ ? ownColor_ : color;
  // Readers take the plane's geometry from the frame's sizes: only a picture of exactly that fits.
  if (own.empty() || !own.isContinuous() || own.type() != HetMem::FMT_8UC3 || own.width() != width ||
      own.height() != height || colorSize != cv::Size(width, height))
    return false;
  // Saved only on the first share. With two shares in a row, `color` is already a lent picture and
  // would overwrite the handle to the frame's own plane.
  if (!colorShared_) ownColor_ = color;
  const uint8_t* data = pixels.get();
  color.ShareStorage(std::move(pixels), data, unsigned(width), unsigned(height), HetMem::FMT_8UC3);
  colorShared_ = true;
  return true;
}

void Frame::RestoreColor() {
  if (!colorShared_) return;
  color = ownColor_;  // the handle is reused: no allocation
  colorShared_ = false;
}

void Frame::SetProperty(PropertyType type, int64_t value) {
  switch (type) {
    case PROP_FRAME_INDEX:
      frameIndex = value;
      break;
    case PROP_COLOR_FRAME_NUMBER:
      colorFrameNumber = value;
      break;
    case PROP_TIMESTAMP:
      timestamp = value;
      break;
    case PROP_COLOR_TIMESTAMP:
      colorTimestamp = value;
      break;
    case PROP_MODE:
      // Keeps the low 32 bits; going through uint64_t makes this well defined for negatives, so -1
      // becomes 0xffffffff.
      mode = static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xffffffffu);
      break;
    default:
      break;
  }
}

PlaneMap Frame::CopyRawBuffers(bool /*withUv*/) {
  PlaneMap out;
  out["BGR"] = color.clone();
  HetMem modePlane(1, 1, HetMem::FMT_8UC1);
  *modePlane.ptr() = static_cast<uint8_t>(mode & 0xffu);
  out["MODE"] = modePlane;
  return out;
}

PlaneMap Frame::RawBuffers() { return PlaneMap{{"BGR", color}}; }

void Frame::Reset() {
  // Clearing the flag makes the next gaussColor call blur again; the old blur plane stays
  // allocated and is reused if its size still fits.
  gaussReady.store(false);
  fadingValue = 1.0;
  userShift = -1;
  mode = 0;
  if (hasPlanes) {
    if (!floatWorkA.empty()) floatWorkA.Mat().setTo(cv::Scalar::all(0));
    if (!floatWorkB.empty()) floatWorkB.Mat().setTo(cv::Scalar::all(0));
  }
}

cv::Mat Frame::CalcRawRoi() const { return color.Mat(); }

void Frame::CopyExtraDataFrom(const Frame* other) {
  if (!other || other == this) return;
  for (const auto& [group, mats] : other->namedMats) {
    std::map<std::string, cv::Mat> copy;
    for (const auto& [name, mat] : mats) copy.emplace(name, mat.clone());
    // The whole group is replaced: names that only this frame had in the group disappear, while
    // groups that `other` lacks stay.
    namedMats[group] = std::move(copy);
  }
}

void Frame::ComputeFadedAlpha() {
  int64_t d;
  // The vmo users win over the legacy ones. With neither, the value is 0.0 whatever the limits
  // are.
  if (users && !users->empty()) {
    d = users->front().body.meanDepth;
  } else if (legacyUsers && !legacyUsers->empty()) {
    d = legacyUsers->front().body.meanDepth;
  } else {
    fadingValue = 0.0;
    return;
  }
  if (nearLimit < 0 || farLimit < 0 || nearLimit > farLimit) {
    fadingValue = 1.0;
    return;
  }
  // Both limits 0: the range holds no depth, so the user is beyond it (the formula's limit).
  if (farLimit == 0) {
    fadingValue = 0.0;
    return;
  }
  // 64-bit so that no depth or limit can overflow the products.
  const int64_t nearL = nearLimit, farL = farLimit;
  // Far edge: full until the last eighth of the far limit, because 2040 is 8 x 255. With far 2000
  // and d 1900, 100 x 2040 / 2000 = 102, a fade of 0.4.
  const int64_t a = std::min<int64_t>((farL - d) * 2040 / farL, 255);
  // Near edge: rises from 0 to 255 over the 40 mm past the near limit. With near 500 and d 520, 20
  // x 255 / 40 = 127, a fade of about 0.5.
  const int64_t b = (d - nearL) * 255 / 40;
  // The stricter edge decides, and a depth outside the range turns negative and is held at 0.
  const int64_t v = std::max<int64_t>(std::min(a, b), 0);
  fadingValue = static_cast<double>(v) / 255.0;
}

const HetMem& Frame::gaussColor() const {
  if (!gaussReady.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(gaussMutex);
    // Checked again under the lock, since another thread may have finished the blur while this one
    // waited.
    if (!gaussReady.load(std::memory_order_relaxed)) {
      if (!colorWork.empty()) {
        // Frames without a preallocated blur plane (Frame2D) get one of the working size.
        if (gaussImage.empty() || gaussImage.width() != colorWork.width() || gaussImage.height() != colorWork.height())
          gaussImage = MakePlane(cv::Size(colorWork.width(), colorWork.height()), HetMem::FMT_8UC3);
        // colorWork can be a view into a larger canvas. BORDER_ISOLATED stops the filter from
        // reading canvas pixels outside the view and bleeding them into the edges.
        cv::GaussianBlur(colorWork.Mat(), gaussImage.Mat(), cv::Size(5, 5), 2.0, 0.0, cv::BORDER_ISOLATED);
      }
      // The release store comes after the blur, so a thread that sees true in the lock-free check
      // also sees the finished pixels.
      gaussReady.store(true, std::memory_order_release);
    }
  }
  return gaussImage;
}

}  // namespace vmo
