// IGraphWeightSource: terminal and neighbour weights of a whole-frame graph cut, per pixel or added into weight planes.
#pragma once

#include <utility>

namespace cv {
class Mat;
}

class IGraphWeightSource {
public:
  // (foreground, background) terminal weights of one pixel.
  virtual std::pair<float, float> NodeWeights(int column, int row) const = 0;
  // Weight of the edge to the left neighbour (column 1 or more) or to the pixel above (row 1 or more).
  virtual float HorizontalEdgeWeight(int column, int row) const = 0;
  virtual float VerticalEdgeWeight(int column, int row) const = 0;
  // Add every pixel's weights into single-channel float planes of the frame's size.
  virtual void AddNodeWeights(cv::Mat& foreground, cv::Mat& background) const = 0;
  virtual void AddEdgeWeights(cv::Mat& horizontal, cv::Mat& vertical) const = 0;
  virtual const char* Name() const = 0;

protected:
  // Owners delete a source through its own type.
  ~IGraphWeightSource() = default;
};
