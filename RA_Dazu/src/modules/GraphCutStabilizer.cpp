// GraphCutStabilizer: boundary band, strong-edge mask and the masked gamma.
#include "modules/GraphCutStabilizer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "modules/FrameAccess.h"
#include "ue/ParamReaders.h"
#include "utils/het_mem.h"

// Raises the cost of cutting nearly everywhere, leaving it unchanged where a stored outline band
// meets a strong grey-level edge. The update method derives the band from one frame's alpha, and
// the weight entry applies it to the colour plane of the frame it is given, so the band persists
// between the two calls.
GraphCutStabilizer::GraphCutStabilizer(const ParamMap& params) : EdgeWeightModule("GraphCutStabilizer", params) {
  gamma_ = GetFloatParam(params, "gamma", 50.0f);
  sobelThres_ = GetIntParam(params, "sobel_thres", 20);
}

void GraphCutStabilizer::update(const vmo::Frame& frame) {
  const cv::Mat& alpha = frame_access::AlphaPlane(frame).Mat();
  if (alpha.empty() || alpha.type() != CV_8UC1) {
    boundaryBand_.release();
  } else {
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // OpenCV's default border value keeps pixels outside the picture out of both results, so a
    // person cut off by the picture edge gets no band along it.
    cv::dilate(alpha, dilated_, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::erode(alpha, eroded_, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    cv::bitwise_xor(dilated_, eroded_, boundaryBand_);
  }
  ready_ = true;
}

void GraphCutStabilizer::AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                              vmo::HetMem& vertical) {
  if (!ready_) return;
  const cv::Mat& colour = frame_access::ColorPlane(frame).Mat();
  const cv::Size size = boundaryBand_.size();
  if (boundaryBand_.empty() || colour.size() != size || colour.type() != CV_8UC3 || horizontal.Mat().size() != size ||
      vertical.Mat().size() != size) {
    return;
  }
  cv::cvtColor(colour, grey_, cv::COLOR_BGR2GRAY);
  cv::Sobel(grey_, gx_, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_DEFAULT);
  cv::Sobel(grey_, gy_, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_DEFAULT);
  cv::convertScaleAbs(gx_, ax_, 1, 0);
  cv::convertScaleAbs(gy_, ay_, 1, 0);
  cv::addWeighted(ax_, 0.5, ay_, 0.5, 0, magnitude_);
  // The comparison is strict: gradients of 30 and 12 average to 21 and pass the default threshold
  // of 20, while an average of 20 does not.
  cv::compare(magnitude_, cv::Scalar(sobelThres_), strongEdges_, cv::CMP_GT);
  cv::bitwise_and(strongEdges_, boundaryBand_, addMask_);
  // The inverted mask is 0 only where both inputs are 255, and only there is gamma withheld.
  cv::bitwise_not(addMask_, addMask_);
  cv::add(horizontal.Mat(), cv::Scalar(gamma_), horizontal.Mat(), addMask_);
  cv::add(vertical.Mat(), cv::Scalar(gamma_), vertical.Mat(), addMask_);
}
