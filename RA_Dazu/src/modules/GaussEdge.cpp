// GaussEdge: smoothing, distances and the scalar and four-lane weight loops.
#include "modules/GaussEdge.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>
#include <string>

#include "modules/EdgeContrast.h"
#include "modules/FrameAccess.h"
#include "modules/WeightPlanes.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"

namespace {

// Turns colour differences between neighbouring pixels of a blurred picture into edge weights. A
// weight pass checks the planes, blurs the colour plane, fills two distance planes and adds to
// each caller plane in one flat run, using beta and a divider plane. The blurred copy outlives the
// pass because update hands it to the optional history, so update belongs after the weight
// entries. The planes and the history are re-created whenever the picture size changes.
int NonNegativeGaussParam(int value, const char* key) {
  if (value < 0) {
    throw std::invalid_argument(std::string("GaussEdge: \"") + key + "\" is negative (" + std::to_string(value) + ")");
  }
  return value;
}

}  // namespace

GaussEdge::GaussEdge(const ParamMap& params) : EdgeWeightModule("Gauss", params) {
  gamma = GetFloatParam(params, "gamma", 1.0f);
  height_ = NonNegativeGaussParam(GetIntParam(params, "height", 540), "height");
  width_ = NonNegativeGaussParam(GetIntParam(params, "width", 960), "width");
  sigmaGauss_ = GetFloatParam(params, "sigma_gauss", 3.0f);
  sigmaEdge_ = GetFloatParam(params, "sigma_edge", 0.001f);
  winSize_ = GetIntParam(params, "win_size", 5);
  useAdaptiveSigma_ = GetBoolParam(params, "use_adaptive_sigma", false);
  useL1Norm_ = GetBoolParam(params, "use_l1_norm", false);
  useEdgeHistory_ = GetBoolParam(params, "use_edge_history", false);
  // beta = -1 / sigma_edge: a zero would make every weight NaN.
  if (sigmaEdge_ == 0.0f) throw std::invalid_argument("GaussEdge: \"sigma_edge\" must not be 0");
  // With the default sigma of 3, sizes 5 and 0 pass while 4 and -1 throw. OpenCV derives the
  // window from sigma when the size is 0, hence the demand for a positive sigma there.
  if (winSize_ < 0 || (winSize_ % 2 == 0 && !(winSize_ == 0 && sigmaGauss_ > 0.0f))) {
    throw std::invalid_argument("GaussEdge: \"win_size\" " + std::to_string(winSize_) +
                                " is not a smoothing window (odd, or 0 with a positive \"sigma_gauss\")");
  }
  if (useEdgeHistory_) history_ = std::make_unique<EdgeHistory2>(ParamMap(params));
  // The history must exist by now, since Resize replaces one whose own size differs from the
  // configured size.
  Resize(width_, height_);
  // The default 0.001 gives -1000; with the adaptive sigma this is only the starting value.
  beta_ = -1.0f / sigmaEdge_;
}

GaussEdge::~GaussEdge() = default;

void GaussEdge::Resize(int width, int height) {
  // A history that already has the right size is kept, because replacing it discards what it has
  // learnt.
  if (history_ && (history_->Width() != width || history_->Height() != height)) {
    history_ = edge_contrast::SizedEdgeHistory(params, width, height);
  }
  width_ = width;
  height_ = height;
  pixelCount_ = width * height;
  smoothed_ = cv::Mat::zeros(height, width, CV_8UC3);
  horizontalDistance_ = cv::Mat::zeros(height, width, CV_32FC1);
  verticalDistance_ = cv::Mat::zeros(height, width, CV_32FC1);
  // Dividers of 1 let the weight loops run the same way with or without a history.
  unitDivider_ = cv::Mat(height, width, CV_32FC1, cv::Scalar(1.0f));
}

void GaussEdge::update(const vmo::Frame& /*frame*/) {
  // The frame itself is ignored; before any distances are computed, smoothed_ is still the zeroed
  // plane from Resize.
  if (history_) history_->Update(smoothed_);
}

void GaussEdge::ComputeDistances(const cv::Mat& colour) {
  if (colour.type() != CV_8UC3) throw std::invalid_argument(name + ": the colour plane must be 8-bit BGR");
  if (colour.cols != width_ || colour.rows != height_) Resize(colour.cols, colour.rows);
  if (pixelCount_ == 0) return;
  cv::GaussianBlur(colour, smoothed_, cv::Size(winSize_, winSize_), sigmaGauss_, 0, cv::BORDER_DEFAULT);
  // A single row has no row above to compare with, so the distances stay zero and beta and the
  // dividers keep their values.
  if (height_ < 2) return;
  double sum = 0.0;
  // Row 0 is never written and keeps the zeros from Resize.
  for (int r = 1; r < height_; ++r) {
    sum += edge_contrast::DistanceRow(smoothed_.ptr<uint8_t>(r), smoothed_.ptr<uint8_t>(r - 1),
                                      horizontalDistance_.ptr<float>(r), verticalDistance_.ptr<float>(r), width_,
                                      useL1Norm_, useAdaptiveSigma_);
  }
  // The sum must cover the whole picture first, so beta changes only after the last row and before
  // the weights use it.
  if (useAdaptiveSigma_) beta_ = edge_contrast::AdaptiveBeta(width_, height_, sum, beta_);
  if (history_) history_->ComputeDivider(horizontalDistance_, verticalDistance_);
}

void GaussEdge::AddWeights(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical,
                           bool fourLanes) {
  CheckEdgeWeightPlanes(frame, horizontal, vertical);
  const vmo::HetMem& colour = frame_access::ColorPlane(frame);
  const cv::Size size = frame.workSize;
  if (size.area() == 0) return;
  if (colour.width() != size.width || colour.height() != size.height) {
    throw std::invalid_argument(name + ": the colour plane does not have the " + std::to_string(size.width) + "x" +
                                std::to_string(size.height) + " working size");
  }
  if (history_) history_->SetInput(frame_access::SignedRegionPlane(frame));
  ComputeDistances(colour.Mat());
  // Fetched after ComputeDistances, which may replace the history and with it the planes these
  // references point to.
  const cv::Mat& hDivider = HorizontalDivider();
  const cv::Mat& vDivider = VerticalDivider();
  // All planes are continuous: the weight planes are checked, the module's own are allocated whole.
  const auto add = fourLanes ? edge_contrast::AddWeights4 : edge_contrast::AddWeights;
  // pixelCount_ equals the working area here: the colour plane was checked against that size and
  // ComputeDistances adopted it.
  add(reinterpret_cast<float*>(horizontal.ptr()), horizontalDistance_.ptr<float>(), hDivider.ptr<float>(), nullptr,
      beta_, beta_, gamma, pixelCount_);
  add(reinterpret_cast<float*>(vertical.ptr()), verticalDistance_.ptr<float>(), vDivider.ptr<float>(), nullptr,
      beta_, beta_, gamma, pixelCount_);
}

void GaussEdge::AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) {
  AddWeights(frame, horizontal, vertical, false);
}

void GaussEdge::AddEdgeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                          vmo::HetMem& vertical) {
  // Without SSE2 this runs the same scalar loop as the simple entry.
  AddWeights(frame, horizontal, vertical, cv::checkHardwareSupport(CV_CPU_SSE2));
}
