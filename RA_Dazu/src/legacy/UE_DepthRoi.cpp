// UE_DepthRoi: construction checks, the per-frame depth chain and the reset of the tracking state.
#include "legacy/UE_DepthRoi.h"

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "cameras/CameraDevice.h"
#include "data/Buffer2D.h"
#include "data/BufferReadyGuard.h"
#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "legacy/Frame.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"
#include "vmolog.h"

namespace {

// Runs the depth stage of one frame and keeps its tracking state between frames. The constructor
// settles the processing size and sizes every helper to it. Run then binds view_ to the frame,
// lets the confidence filter and the quality check see it, and hands good frames to Process, where
// labels_ passes from the matcher through segments and detector to the density filter, which gets
// the output map. The pixel history and the detector's users carry one frame's result into the
// next frame's matching, and Reset drops both.
vmo::logapi::Logger gUeDepthRoiLog("UE_DepthRoi");

constexpr int kMaxDepthShift = 15;

[[noreturn]] void Refuse(const std::string& reason) {
  VMOLOG(gUeDepthRoiLog, 4, "UE_DepthRoi refused: " << reason);
  throw std::invalid_argument("UE_DepthRoi: " + reason);
}

// Wraps the plane without copying it, so the Mat sees later changes to the plane and must not
// outlive it.
cv::Mat MatOf(std::span<int16_t> plane, int width, int height) {
  return cv::Mat(height, width, CV_16SC1, plane.data());
}

}  // namespace

UE_DepthRoi::UE_DepthRoi(vmo::CameraDevice* device, const UE_Config* config, DataFactory* factory)
    : device_(device), config_(config) {
  if (!device) Refuse("no camera device");
  if (!config) Refuse("no configuration");
  if (!factory) Refuse("no data factory");
  // Without a connected camera both focal lengths stay 0, and the positivity check further down
  // then refuses the construction.
  if (device->connected()) {
    if (Camera* camera = device->camera()) camera->getFocalLength_Depth(&focalX_, &focalY_);
  }
  const vmo::CameraDevice::SizeCache size = device->depthSize();
  // The product is taken in 64 bits, so a huge width times height cannot overflow before it is
  // compared with the limit. After this check the int areas computed below are exact.
  if (size.width < 1 || size.height < 1 || int64_t(size.width) * size.height > kMaxPlanePixels)
    Refuse("camera depth size " + std::to_string(size.width) + "x" + std::to_string(size.height) + " is not usable");
  fullWidth_ = width_ = size.width;
  fullHeight_ = height_ = size.height;
  downscale_ = config->depth_downscale_enable;
  if (downscale_) {
    const int shift = config->depth_downscale_shift;
    if (shift < 0 || shift > kMaxDepthShift)
      Refuse("depth_downscale_shift " + std::to_string(shift) + " outside 0.." + std::to_string(kMaxDepthShift));
    const int step = 1 << shift;
    // Only whole blocks of step x step pixels may be merged; a remainder would leave a strip of
    // the picture without a processing pixel.
    if (fullWidth_ % step != 0 || fullHeight_ % step != 0)
      Refuse("depth size " + std::to_string(fullWidth_) + "x" + std::to_string(fullHeight_) +
             " is not a multiple of " + std::to_string(step));
    width_ = fullWidth_ >> shift;
    height_ = fullHeight_ >> shift;
    // Focal lengths are in pixels, so they shrink with the picture. With shift 2 the step is 4: a
    // 640x480 picture becomes 160x120 and a focal length of 400 becomes 100.
    focalX_ /= float(step);
    focalY_ /= float(step);
  }
  fullArea_ = fullWidth_ * fullHeight_;
  area_ = width_ * height_;
  confidence_ = config->confidence_filter;
  // The confidence filter reads infrared, which a downscaled view only has with use_ir.
  if (confidence_ && downscale_ && !config->use_ir)
    Refuse("the confidence filter needs an infrared plane, which depth downscaling without use_ir does not keep");
  // Written as a negated comparison so that NaN is refused as well as 0 and negative values.
  if (!(focalX_ > 0.0f) || !(focalY_ > 0.0f))
    Refuse("depth focal lengths " + std::to_string(focalX_) + ", " + std::to_string(focalY_) + " are not positive");

  // Registered only after every check above has passed, so a refused construction leaves no buffer
  // behind in the factory.
  factory->AddBuffer("depth_roi", {width_, height_, 4});

  const size_t n = size_t(area_);
  labels_.assign(n, 0);
  depthPlane_.assign(n, 0);
  if (downscale_) {
    xPlane_.assign(n, 0);
    yPlane_.assign(n, 0);
    infraredPlane_.assign(n, 0);
    downsampler_ = std::make_unique<DepthDownsampler>();
    downsampler_->Init(fullWidth_, fullHeight_, config);
  }
  qualityCheck_.Init(width_, height_, config);
  if (confidence_) {
    confidenceFilter_ = std::make_unique<DepthConfidenceFilter>();
    confidenceFilter_->Init(width_, height_, config);
  }
  shadowFiller_.Init(width_, height_, config);
  matcher_.Init(width_, height_, config);
  segments_.Init(width_, height_, config);
  detector_.Init(width_, height_, config, focalX_, focalY_);
  densityFilter_.Init(width_, height_, config);
  pixelHistory_.Init(width_, height_, config);
}

UE_DepthRoi::~UE_DepthRoi() { Release(); }

void UE_DepthRoi::Release() {
  if (confidenceFilter_) confidenceFilter_->Release();
  confidenceFilter_.reset();
  downsampler_.reset();
  detector_.Release();
  segments_.Release();
  densityFilter_.Release();
  pixelHistory_.Release();
  users_.clear();
  // The view's spans point into the planes freed next, so it is emptied first.
  view_ = {};
  for (auto* plane : {&xPlane_, &yPlane_, &depthPlane_, &infraredPlane_}) {
    // clear alone keeps the capacity; shrink_to_fit asks for the memory itself to be given back.
    plane->clear();
    plane->shrink_to_fit();
  }
  labels_.clear();
  labels_.shrink_to_fit();
  width_ = height_ = area_ = 0;  // Run refuses from now on
}

// The users and planes are spans, not copies: they show the state of the last run and must be read
// before the next Run, Reset or Release changes what they point to.
DepthRoiOutput UE_DepthRoi::Output() const {
  return {width_, height_, users_, view_.Planes()};
}

bool UE_DepthRoi::BuildView(Frame& frame) {
  const RawFrame* raw = frame.raw.get();
  // The frame is compared with the full camera size, not the processing size, because downscaling
  // happens only after this check.
  if (!raw || !raw->xTable || !raw->yTable || !raw->depth || !raw->fourth || frame.depthWidth != fullWidth_ ||
      frame.depthHeight != fullHeight_) {
    VMOLOG(gUeDepthRoiLog, 4,
           "UE_DepthRoi::Run: the frame has no " << fullWidth_ << "x" << fullHeight_ << " depth planes");
    return false;
  }
  if (downscale_) {
    view_ = {xPlane_, yPlane_, depthPlane_, infraredPlane_, width_, height_};
    downsampler_->Run(frame, view_);
  } else {
    // The filters change the view's depth; the frame's own depth stays as the camera gave it.
    const size_t n = size_t(area_);
    std::memcpy(depthPlane_.data(), raw->depth, n * sizeof(int16_t));
    // Without downscaling x, y and infrared still point into the raw frame, so the view is usable
    // only while that frame's planes live. Here area_ equals the full picture, which is why n fits
    // both sides.
    view_ = {{raw->xTable, n}, {raw->yTable, n}, depthPlane_, {raw->fourth, n}, width_, height_};
  }
  return true;
}

// The order matters: shadow filling comes before labelling because depth shares the view's memory,
// and segments and detector need finished labels. Reclassify also relies on the confidence filter
// having run on this view, which Run does beforehand.
void UE_DepthRoi::Process(std::span<uint8_t> roi) {
  const cv::Mat depth = MatOf(view_.depth, width_, height_);
  if (config_->shadow_fill) shadowFiller_.Fill(view_);
  if (confidenceFilter_)
    matcher_.Reclassify(depth, labels_, pixelHistory_, detector_.UserCount(), detector_.Users(),
                        confidenceFilter_->Classes());
  else
    matcher_.Classify(depth, labels_, pixelHistory_, detector_.UserCount(), detector_.Users());
  segments_.Build(depth, MatOf(view_.infrared, width_, height_), labels_);
  detector_.Run(view_.Planes(), labels_, users_, segments_, pixelHistory_);
  densityFilter_.Apply(view_, labels_, roi, segments_, detector_, singleUser_);
  if (confidenceFilter_) confidenceFilter_->ApplyToLabels(roi, detector_);
  // An interval below 1 would divide by nothing: update on every frame instead.
  const int interval = std::max(1, config_->edge_history_interval);
  // With an interval of 3 the history learns on frames 0, 3 and 6. Frames with bad depth count
  // too, so if frame 3 is bad the next update waits for frame 6.
  if (frameCount_ % interval == 0) pixelHistory_.Update(depth, labels_);
}

int UE_DepthRoi::Run(Frame& frame, UE_Data* current, UE_Data* previous, GrabCutColorModels* /*colourModels*/) {
  if (!current || !previous || area_ == 0) return -1;
  try {
    UE_Buffer* out = current->GetBuffer("depth_roi");
    if (out->Size() != int64_t(area_)) {
      VMOLOG(gUeDepthRoiLog, 4, "UE_DepthRoi::Run: \"depth_roi\" holds " << out->Size() << " bytes, not " << area_);
      return -1;
    }
    // Marked ready on every way out: the colour stages wait on it.
    BufferReadyGuard ready(out);
    const std::span<uint8_t> roi(static_cast<uint8_t*>(out->DataNoWait()), size_t(area_));
    std::fill(roi.begin(), roi.end(), kUndecided);
    try {
      // The returned pointers are dropped on purpose: the calls serve only to find out whether the
      // previous frame's maps are ready.
      previous->GetBuffer("depth_roi")->Data();
      previous->GetBuffer("color_roi_in")->Data();
    } catch (const BufferNotReady&) {
      VMOLOG(gUeDepthRoiLog, 4, "UE_DepthRoi::Run: the previous frame's region maps never became ready");
      return -1;
    }
    if (!BuildView(frame)) return -1;
    if (confidenceFilter_) confidenceFilter_->Run(view_);
    if (!qualityCheck_.Passes(MatOf(view_.depth, width_, height_))) {
      // A bad frame leaves the map undecided and users_ as the last processed frame had them, yet
      // Run still returns 0.
      ++badDepthCount_;
    } else if (badDepthCount_ > config_->background_reset_frames) {
      resetRequest_ = true;  // the engine's reset clears the count
    } else {
      badDepthCount_ = 0;
      Process(roi);
    }
    ++frameCount_;
    return 0;
  } catch (const std::exception& e) {
    VMOLOG(gUeDepthRoiLog, 4, "UE_DepthRoi::Run: " << e.what());
    return -1;
  }
}

int UE_DepthRoi::Reset(UE_Data* set) {
  detector_.Reset();
  pixelHistory_.Clear();
  badDepthCount_ = 0;
  frameCount_ = 0;
  resetRequest_ = false;
  users_.clear();
  // The tracking state is dropped before the set is looked at, so even a call that returns -1 has
  // reset the stage.
  if (!set) return -1;
  try {
    UE_Buffer* roi = set->GetBuffer("depth_roi");
    if (roi->Size() > 0) std::memset(roi->DataNoWait(), 0, size_t(roi->Size()));
    roi->SetReady();
  } catch (const std::exception& e) {
    VMOLOG(gUeDepthRoiLog, 4, "UE_DepthRoi::Reset: " << e.what());
    return -1;
  }
  return 0;
}
