// WholeFrameGrabCut: the colour stage's cut over every pixel of the processing frame, edge weights
// computed on a worker thread while the caller computes the node weights.
#include "legacy/WholeFrameGrabCut.h"

#include <future>
#include <stdexcept>

#include "legacy/IGraphWeightSource.h"

WholeFrameGrabCut::WholeFrameGrabCut(int width_, int height_, const UE_Config* config_)
    : worker("WholeFrameEdges"), cut(width_, height_, 1), config(config_), width(width_), height(height_),
      pixelCount(width_ * height_) {
  foregroundWeights = cv::Mat::zeros(height, width, CV_32FC1);
  backgroundWeights = cv::Mat::zeros(height, width, CV_32FC1);
  horizontalWeights = cv::Mat::zeros(height, width, CV_32FC1);
  verticalWeights = cv::Mat::zeros(height, width, CV_32FC1);
  paddedHorizontal = cv::Mat::zeros(height + 2 * border, width + 2 * border + 1, CV_32FC1);
  paddedVertical = cv::Mat::zeros(height + 2 * border + 1, width + 2 * border, CV_32FC1);
}

WholeFrameGrabCut::~WholeFrameGrabCut() = default;

void WholeFrameGrabCut::Run(const IGraphWeightSource& source, uint8_t* labels, size_t labelsSize) {
  if (!labels || labelsSize < static_cast<size_t>(pixelCount))
    throw std::invalid_argument("WholeFrameGrabCut::Run: label map missing or smaller than the frame");
  if (!initialised) {
    initGraph(source);
    initialised = true;
  } else {
    updateGraph(source);
  }
  cut.MaxFlow();
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      labels[row * width + column] = cut.WhatSegment(row, column) == 0 ? 8 : 4;
}

void WholeFrameGrabCut::initGraph(const IGraphWeightSource& source) {
  cut.Reset();
  foregroundWeights.setTo(0);
  backgroundWeights.setTo(0);
  source.AddNodeWeights(foregroundWeights, backgroundWeights);
  horizontalWeights.setTo(0);
  verticalWeights.setTo(0);
  source.AddEdgeWeights(horizontalWeights, verticalWeights);
  copyEdges();
  cut.SetupNodes(foregroundWeights - backgroundWeights);
  cut.SetEdgeWeights(paddedHorizontal, paddedVertical);
}

void WholeFrameGrabCut::updateGraph(const IGraphWeightSource& source) {
  cut.ResetQueues();
  std::future<void> edges = worker.Post(std::packaged_task<void()>([this, &source] {
    horizontalWeights.setTo(0);
    verticalWeights.setTo(0);
    source.AddEdgeWeights(horizontalWeights, verticalWeights);
  }));
  // The worker's task reads the source and writes only the edge planes, so it must have finished
  // before this frame leaves Run, even when the node weights throw.
  try {
    foregroundWeights.setTo(0);
    backgroundWeights.setTo(0);
    source.AddNodeWeights(foregroundWeights, backgroundWeights);
  } catch (...) {
    edges.wait();
    throw;
  }
  edges.get();
  copyEdges();
  cut.SetNodeWeights(foregroundWeights - backgroundWeights);
  cut.SetEdgeWeights(paddedHorizontal, paddedVertical);
}

void WholeFrameGrabCut::copyEdges() {
  // Column 0's left edges and row 0's upper edges lead out of the picture and stay 0.
  if (width > 1)
    horizontalWeights(cv::Rect(1, 0, width - 1, height))
        .copyTo(paddedHorizontal(cv::Rect(border + 1, border, width - 1, height)));
  if (height > 1)
    verticalWeights(cv::Rect(0, 1, width, height - 1))
        .copyTo(paddedVertical(cv::Rect(border, border + 1, width, height - 1)));
}
