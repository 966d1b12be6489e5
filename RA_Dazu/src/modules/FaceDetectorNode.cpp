// FaceDetectorNode: cascade loading, detection of the largest face and its body template.
#include "modules/FaceDetectorNode.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "modules/FaceCascadeXml.h"
#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "modules/WeightPlanes.h"
#include "ue/ParamReaders.h"
#include "vmolog.h"

namespace {
// Adds a body-shaped set of values to the node weights when a frontal face is found. For a frame,
// AddNodeWeightsSimple sizes and zeroes the template, Detect turns the colour picture into
// equalised grey, runs the cascade and lets ChooseFace store one box, and FillTemplate draws the
// body from that box. The template has to be zeroed before it is filled, because the fill writes
// only inside the bands. Buffers and the face box live in the object and are reused, so one
// instance serves one frame at a time.
vmo::logapi::Logger gFaceDetectorLog("FaceDetectorNode");

constexpr double kScaleFactor = 1.5;
constexpr int kMinNeighbours = 2;
// Share of the picture's width and height below which a face is not looked for: 640x480 gives a
// minimum of 128x96.
constexpr double kMinFaceFraction = 0.2;
}  // namespace

FaceDetectorNode::FaceDetectorNode(const ParamMap& params) : FaceDetectorNode(params, GetFaceCascadeXml(), true) {}

FaceDetectorNode::FaceDetectorNode(const ParamMap& params, const std::string& cascadePath)
    : FaceDetectorNode(params, cascadePath, false) {}

FaceDetectorNode::FaceDetectorNode(const ParamMap& params, const std::string& source, bool fromMemory)
    : NodeWeightModule("FaceDetector", params) {
  gamma = GetFloatParam(params, "gamma", 2.0f);
  beta_fg = GetFloatParam(params, "beta_fg", 500.0f);
  beta_bg = GetFloatParam(params, "beta_bg", 0.0f);
  // The keys are read first, so a bad table fails before the cascade is parsed.
  LoadCascade(source, fromMemory);
}

FaceDetectorNode::~FaceDetectorNode() = default;

void FaceDetectorNode::LoadCascade(const std::string& source, bool fromMemory) {
  classifier_ = std::make_unique<cv::CascadeClassifier>();
  cascadeLoaded_ = false;
  // A relative name would be looked up in whatever the working directory happens to be.
  if (fromMemory || std::filesystem::path(source).is_absolute()) {
    try {
      cv::FileStorage storage(source, cv::FileStorage::READ | (fromMemory ? cv::FileStorage::MEMORY : 0));
      if (storage.isOpened()) cascadeLoaded_ = classifier_->read(storage.getFirstTopLevelNode());
    } catch (const cv::Exception&) {
      // The parser throws on text that is not a storage at all.
      cascadeLoaded_ = false;
    }
  }
  if (!cascadeLoaded_) {
    // A half-read cascade must not run.
    *classifier_ = cv::CascadeClassifier();
    VMOLOG(gFaceDetectorLog, 3, "FaceDetectorNode: no face cascade from "
                        << (fromMemory ? std::string("the built-in copy") : "\"" + source + "\"")
                        << "; the node adds nothing");
  }
}

cv::Size FaceDetectorNode::MinFaceSize() const {
  return {static_cast<int>(minFaceWidth_), static_cast<int>(minFaceHeight_)};
}

// Reallocates only when a side changes or nothing was allocated yet, but zeroes the template on
// every call; that clears the previous frame's body even when the size stays the same.
void FaceDetectorNode::SetImageSize(cv::Size size) {
  const int w = std::max(size.width, 0), h = std::max(size.height, 0);
  if (static_cast<uint64_t>(w) != imageWidth_ || static_cast<uint64_t>(h) != imageHeight_ || template_.empty()) {
    imageWidth_ = static_cast<uint64_t>(w);
    imageHeight_ = static_cast<uint64_t>(h);
    pixelCount_ = imageWidth_ * imageHeight_;
    grey_.create(h, w, CV_8UC1);
    template_.create(h, w, CV_32FC1);
    minFaceWidth_ = static_cast<uint64_t>(kMinFaceFraction * w);
    minFaceHeight_ = static_cast<uint64_t>(kMinFaceFraction * h);
  }
  template_.setTo(cv::Scalar(0));
}

void FaceDetectorNode::RunCascade(const cv::Mat& grey, std::vector<cv::Rect>& faces) {
  classifier_->detectMultiScale(grey, faces, kScaleFactor, kMinNeighbours, cv::CASCADE_SCALE_IMAGE, MinFaceSize(),
                                cv::Size());
}

// Returns false without touching face_ when the picture is unusable or nothing is found, so Face()
// then still holds the box of an earlier detection and the result has to be checked.
bool FaceDetectorNode::Detect(const cv::Mat& colour) {
  faces_.clear();
  if (colour.type() != CV_8UC3 || colour.empty()) return false;
  if (static_cast<uint64_t>(colour.cols) != imageWidth_ || static_cast<uint64_t>(colour.rows) != imageHeight_) {
    SetImageSize(colour.size());
  }
  cv::cvtColor(colour, grey_, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey_, grey_);
  RunCascade(grey_, faces_);
  return ChooseFace(faces_);
}

bool FaceDetectorNode::ChooseFace(const std::vector<cv::Rect>& faces) {
  const cv::Rect* best = nullptr;
  int64_t bestArea = -1;
  for (const cv::Rect& f : faces) {
    const int64_t area = int64_t{f.width} * f.height;
    if (area > bestArea) {  // strict: the first of equal areas stays
      bestArea = area;
      best = &f;
    }
  }
  if (!best) return false;
  face_.top = best->y;
  face_.bottom = best->y + best->height;
  face_.right = best->x + best->width;
  face_.left = best->x;
  face_.width = best->width;
  face_.height = best->height;
  return true;
}

// Overwrites rather than adds, and a band lying outside the picture shrinks to an empty loop. With
// beta_fg 500 and gamma 2 a pixel on the centre column gets 500, one 100 columns away 300 and one
// 300 columns away 100.
void FaceDetectorNode::FillBand(int64_t y0, int64_t y1, int64_t x0, int64_t x1, int32_t centre) {
  const int64_t W = static_cast<int64_t>(imageWidth_), H = static_cast<int64_t>(imageHeight_);
  y0 = std::clamp<int64_t>(y0, 0, H);
  y1 = std::clamp<int64_t>(y1, 0, H);
  x0 = std::clamp<int64_t>(x0, 0, W);
  x1 = std::clamp<int64_t>(x1, 0, W);
  for (int64_t y = y0; y < y1; ++y) {
    float* row = template_.ptr<float>(static_cast<int>(y));
    for (int64_t x = x0; x < x1; ++x) {
      // Highest on the centre line; zero at beta_fg / gamma and rising again beyond.
      row[x] = std::fabs(beta_fg - std::fabs(static_cast<float>(x - centre)) * gamma);
    }
  }
}

// Derives the bands from the face box by integer division. In a 640x480 picture a 120x120 face at
// left 100, top 60 gives (ends exclusive) face rows 80 to 180 over columns 140 to 180, a neck down
// to row 200 over columns 146 to 174, shoulders down to row 250 and a torso over columns 66 to 254
// down to the last row; the centre column is 160 throughout.
void FaceDetectorNode::FillTemplate() {
  if (template_.empty()) return;
  const int64_t W = static_cast<int64_t>(imageWidth_), H = static_cast<int64_t>(imageHeight_);
  const int64_t fw = std::max<int64_t>(face_.width, 0), fh = std::max<int64_t>(face_.height, 0);
  const int64_t top = face_.top, bottom = face_.bottom, left = face_.left, right = face_.right;

  // Inner face band.
  const int64_t y0 = std::max<int64_t>(top + fh / 6, 0);
  const int64_t xl = std::max<int64_t>(left + fw / 3, 0);
  const int64_t xr = std::max<int64_t>(right - fw / 3, 0);
  const int64_t iw = std::max<int64_t>(xr - xl, 0);
  const int64_t bh = std::max<int64_t>(bottom - y0, 0);
  const int32_t cx = static_cast<int32_t>(xl + iw / 2);
  // Neck.
  const int64_t yn = std::min(bottom + bh / 5, H);
  const int64_t nl = std::min(xl + iw / 6, W);
  const int64_t nr = std::max<int64_t>(xr - iw / 6, 0);
  // Shoulders widen from the neck to the torso's columns.
  const int64_t ys = std::min(yn + bh / 2, H);
  const int64_t tl = std::max<int64_t>(nl - 2 * iw, 0);
  const int64_t tr = std::min(nr + 2 * iw, W);

  if (bottom - y0 > 0 && xr - xl > 0) FillBand(y0, bottom, xl, xr, cx);
  if (yn - bottom > 0 && nr - nl > 0) FillBand(bottom, yn, nl, nr, cx);
  if (ys - yn > 0 && nr - nl > 0) {
    const float span = static_cast<float>(ys - yn);
    // Slopes in columns per row; the enclosing test keeps span above zero. For the 120x120 example
    // kl is -80 / 50 = -1.6, so the left edge starts near column 146 under the neck and moves out
    // towards 66 at ys.
    const float kl = static_cast<float>(tl - nl) / span;
    const float kr = static_cast<float>(tr - nr) / span;
    const float fys = static_cast<float>(ys);
    for (int64_t y = yn; y < ys; ++y) {
      const float fy = static_cast<float>(y);
      const int64_t l = std::clamp<int64_t>(static_cast<int64_t>(static_cast<float>(tl) - kl * fys + kl * fy), 0, W);
      const int64_t r = std::clamp<int64_t>(static_cast<int64_t>(static_cast<float>(tr) - kr * fys + kr * fy), 0, W);
      if (l < r) FillBand(y, y + 1, l, r, cx);
    }
  }
  if (H - ys > 0 && tr - tl > 0) FillBand(ys, H, tl, tr, cx);
}

void FaceDetectorNode::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  // Without a cascade the planes are not checked either, so a misfitting plane throws only when
  // detection can run.
  if (!cascadeLoaded_) return;
  CheckNodeWeightPlane(frame, weights);
  const vmo::HetMem& colourPlane = frame_access::ColorPlane(frame);
  if (!PlaneHasShape(colourPlane, cv::Size(weights.width(), weights.height()), vmo::HetMem::FMT_8UC3)) {
    throw std::invalid_argument("FaceDetectorNode: colour plane does not match the node-weight plane");
  }
  if (colourPlane.width() <= 0 || colourPlane.height() <= 0) return;
  // Compared by size, not by pixel count: a transposed picture needs a new template layout.
  SetImageSize(cv::Size(colourPlane.width(), colourPlane.height()));
  if (!Detect(colourPlane.Mat())) return;
  FillTemplate();
  cv::add(weights.Mat(), template_, weights.Mat());
}
