// The segmentation network built as an OpenCV dnn network (NCHW), layer by layer from the graph.
#pragma once

#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "engine/seg_graph.h"

namespace vmo::ml {

struct DnnNetwork {
  cv::dnn::Net net;
  // Name of the dnn layer whose first output holds each graph tensor; empty for constants,
  // the input and tensors no operation computes.
  std::vector<std::string> layerOfTensor;
  std::string outputLayer;
  int inputHeight = 0;
  int inputWidth = 0;
};

// Builds the network for the OpenCV back end on the CPU. The input is a [1,3,H,W] float blob
// (RGB planes); the output is [1,1,H,W] person probability. Raises ModelError for an operation
// the dnn module cannot express exactly.
DnnNetwork BuildDnnNetwork(const SegGraph& graph);

}  // namespace vmo::ml
