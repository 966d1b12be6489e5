// WholeFrameGrabCut: the colour stage's cut over every pixel of the processing frame, edge weights
// computed on a worker thread while the caller computes the node weights.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

#include "legacy/TaskWorker.h"
#include "modules/RectGraphCut.h"

class IGraphWeightSource;
struct UE_Config;

class WholeFrameGrabCut {
public:
  // Throws std::invalid_argument for a size below 1 or too large for the grid graph; the worker
  // is joined on that path too.
  WholeFrameGrabCut(int width, int height, const UE_Config* config);
  WholeFrameGrabCut(const WholeFrameGrabCut&) = delete;
  WholeFrameGrabCut& operator=(const WholeFrameGrabCut&) = delete;
  ~WholeFrameGrabCut();

  // Cuts the frame with the weights of `source`, prepared by the caller for this frame and left
  // so until Run returns, and writes 8 (foreground) or 4 (background) to every one of
  // `labelsSize` >= width x height labels (std::invalid_argument otherwise). An exception of
  // the source, on either thread, reaches the caller; the next Run refreshes the graph.
  void Run(const IGraphWeightSource& source, uint8_t* labels, size_t labelsSize);

  bool Initialised() const { return initialised; }
  int Width() const { return width; }
  int Height() const { return height; }

private:
  void initGraph(const IGraphWeightSource& source);
  void updateGraph(const IGraphWeightSource& source);
  void copyEdges();

  // Declared first so that it is started before, and joined after, everything else, including
  // when creating the graph throws.
  TaskWorker worker;
  RectGraphCut<float> cut;
  bool initialised = false;
  cv::Mat foregroundWeights;
  cv::Mat backgroundWeights;
  cv::Mat horizontalWeights;
  cv::Mat verticalWeights;
  cv::Mat paddedHorizontal;
  cv::Mat paddedVertical;
  int32_t border = 1;
  const UE_Config* config = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pixelCount = 0;
};
