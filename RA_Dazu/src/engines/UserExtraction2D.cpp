// The colour-only engine: the processing-size picture by nearest neighbour, then alpha from the
// segmentation library at the camera size and its processing-size plane likewise.
#include "engines/UserExtraction2D.h"

#include <opencv2/imgproc.hpp>

#include <chrono>

#include "engines/EngineRegistry.h"
#include "frames/VmoFrame2D.h"
#include "ue/SetupInfo.h"
#include "vmolog.h"

namespace vmo {
namespace {

vmo::logapi::Logger gUserExtraction2DLog("UserExtraction2D");

// Copy when the sizes agree, nearest neighbour otherwise.
void copyOrShrink(const cv::Mat& src, cv::Mat& dst, NearestShrink& shrink) {
  if (src.size() == dst.size()) {
    src.copyTo(dst);
  } else {
    shrink.Run(src, dst);
  }
}

}  // namespace

UserExtraction2D::UserExtraction2D(const AspectRatioType& type, const ParamMap* params) : aspect_(type) {
  // Landscape types fix the processing height, portrait types the width; a picture of the other
  // orientation gets the same target on its short side.
  switch (type) {
    case Landscape4x3: case Portrait3x4: shortSideTarget_ = 240; break;
    case Landscape16x9: case Portrait9x16: shortSideTarget_ = 180; break;
    default: shortSideTarget_ = 240; break;
  }
  if (params) params_ = *params;
}

UserExtraction2D::~UserExtraction2D() { vmo_seg_destroy(segmenter_); }

int UserExtraction2D::InitUE(CameraDevice*, const char*) { return 0; }

int UserExtraction2D::InitUE(const SetupInfo& setup) {
  imageInfo_ = {setup.colorWidth, setup.colorHeight, setup.colorFx, setup.colorFy, setup.colorCx, setup.colorCy};
  return Setup(imageInfo_);
}

int UserExtraction2D::Setup(const ImageInfo& info) {
  const int w = info.colorWidth, h = info.colorHeight;
  captureSize_ = {w, h};
  const int f = std::min(w, h) / shortSideTarget_;
  procSize_ = (f >= 2 && w % f == 0 && h % f == 0) ? cv::Size(w / f, h / f) : cv::Size(w, h);
  outputSize_ = {w, h};
  frameSizes_ = CreateFrameSize();

  // A second set-up replaces the first segmenter.
  vmo_seg_destroy(segmenter_);
  segmenter_ = nullptr;
  VmoSegSetupInfo seg{w, h};
  segmenter_ = vmo_seg_create(&seg);
  if (!segmenter_) {
    VMOLOG(gUserExtraction2DLog, 4, "segmenter refused " << w << "x" << h);
    return 1;
  }
  inputRec_ = {w, h, 3, nullptr};
  if (alpha_.rows != h || alpha_.cols != w || alpha_.type() != CV_8UC1) alpha_.create(h, w, CV_8UC1);
  alphaRec_ = {w, h, 1, alpha_.data};
  VMOLOG(gUserExtraction2DLog, 2, "camera " << w << "x" << h << ", processing " << procSize_.width << "x" << procSize_.height);
  return 0;
}

frame_sizes_t UserExtraction2D::CreateFrameSize() const {
  return {captureSize_, {0, 0}, procSize_, procSize_, {0, 0}, outputSize_};
}

std::shared_ptr<Frame> UserExtraction2D::createFrame() { return std::make_shared<Frame2D>(frameSizes_); }

void UserExtraction2D::PreProcess(const std::shared_ptr<Frame>& frame) {
  if (frame->color.width() == frame->colorOut.width() && frame->color.height() == frame->colorOut.height()) {
    frame->colorOut = frame->color;  // shares the camera picture, no copy
  } else {
    cv::resize(frame->color.Mat(), frame->colorOut.Mat(), frame->colorOut.Mat().size(), 0, 0, cv::INTER_LINEAR);
  }
  // The processing-size picture before the segmenter runs: the camera picture, just written, is
  // still in the caches, and the network's pass would push it out.
  if (!frame->colorWork.empty()) copyOrShrink(frame->color.Mat(), frame->colorWork.Mat(), shrink_);
}

void UserExtraction2D::Process(const std::shared_ptr<Frame>& frame) {
  const cv::Mat& colour = frame->color.Mat();
  matteInFrame_ = false;
  if (!segmenter_ || colour.cols != captureSize_.width || colour.rows != captureSize_.height ||
      colour.type() != CV_8UC3 || !colour.isContinuous()) {
    // Without a segmenter (or with a picture of another size) everything counts as person, so the
    // effects show the plain picture rather than stale alpha.
    if (!alpha_.empty()) alpha_.setTo(255);
    return;
  }
  // The matte goes straight into the frame's camera-size alpha when it has one; else into ours.
  cv::Mat* target = &alpha_;
  if (!frame->alphaOut.empty()) {
    cv::Mat& out = frame->alphaOut.Mat();
    if (out.size() == captureSize_ && out.type() == CV_8UC1 && out.isContinuous()) target = &out;
  }
  inputRec_.data = colour.data;
  alphaRec_.data = target->data;
  const bool done = vmo_seg_get_alpha(segmenter_, &inputRec_, COLOR_SPACE_BGR, &alphaRec_) == 0;
  if (target != &alpha_) {
    // A failed run leaves the frame's alpha as it was: show the plain picture rather than that.
    if (!done) target->setTo(255);
    matteInFrame_ = true;
  }
}

void UserExtraction2D::PostProcess(const std::shared_ptr<Frame>& frame) {
  if (matteInFrame_) {
    if (!frame->alphaWork.empty()) copyOrShrink(frame->alphaOut.Mat(), frame->alphaWork.Mat(), shrink_);
  } else if (alpha_.empty()) {
    if (!frame->alphaWork.empty()) frame->alphaWork.Mat().setTo(255);
    if (!frame->alphaOut.empty()) frame->alphaOut.Mat().setTo(255);
  } else {
    if (!frame->alphaWork.empty()) copyOrShrink(alpha_, frame->alphaWork.Mat(), shrink_);
    if (!frame->alphaOut.empty()) copyOrShrink(alpha_, frame->alphaOut.Mat(), shrink_);
  }
}

int UserExtraction2D::run(std::shared_ptr<Frame> frame, UE_Baton&) {
  if (!frame) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  PreProcess(frame);
  Process(frame);
  PostProcess(frame);
  const float e = float(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count() / 1000000);
  const float avg = avgExecutionTime_.load();
  avgExecutionTime_.store(avg < 0.1f ? e : (e + 29.0f * avg) / 30.0f);
  return 0;
}

void RegisterUserExtraction2D() {
  auto factory = [](const EngineRequest& request) {
    EngineInstance made;
    auto engine = std::make_unique<UserExtraction2D>(request.aspect, request.params);
    UserExtraction2D* raw = engine.get();
    made.avgExecutionTime = [raw] { return raw->GetAvgExecutionTime(); };
    made.engine = std::move(engine);
    made.concurrentRuns = false;  // one segmenter serves one thread at a time
    return made;
  };
  EngineRegistry::Register(7, factory);
  EngineRegistry::Register(8, factory);
}

namespace {
// The library's own colour engine is in place as soon as the library is loaded.
const bool gUserExtraction2DRegistered = (RegisterUserExtraction2D(), true);
}  // namespace

}  // namespace vmo
