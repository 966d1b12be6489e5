// Element-wise sum, channel planes shared out over the workers when the tensor is large.
#include "engine/add_layer.h"

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

// The batch must be 1 because forward() splits the work by channel alone. Returning false tells
// dnn that the layer does not ask to run in place.
bool AddLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                               std::vector<cv::dnn::MatShape>&) const {
  CV_Assert(inputs.size() == 2 && inputs[0] == inputs[1] && inputs[0].size() == 4 && inputs[0][0] == 1);
  outputs.assign(1, inputs[0]);
  return false;
}

void AddLayer::forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr, cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> inputs, outputs;
  inputsArr.getMatVector(inputs);
  outputsArr.getMatVector(outputs);
  const cv::Mat &a = inputs[0], &b = inputs[1];
  cv::Mat& y = outputs[0];
  // The pointer offsets below treat each tensor as one flat float array, which holds only for
  // continuous data of equal length.
  CV_Assert(a.type() == CV_32F && b.type() == CV_32F && y.type() == CV_32F && a.isContinuous() && b.isContinuous() &&
            y.isContinuous() && a.total() == y.total() && b.total() == y.total());
  const int channels = y.size[1];
  const size_t plane = static_cast<size_t>(y.size[2]) * y.size[3];
  ParallelFor(channels, y.total(), [&](const cv::Range& r) {
    // For 10 x 10 planes and channels 2 to 4 (end excluded), first is 200 and n is 200, so workers
    // write to separate parts of y.
    const size_t first = static_cast<size_t>(r.start) * plane, n = static_cast<size_t>(r.size()) * plane;
    kernels::AddArrays(y.ptr<float>() + first, a.ptr<float>() + first, b.ptr<float>() + first, n);
    activation_.apply(y.ptr<float>() + first, plane, plane, r.start, r.end);
  });
}

}  // namespace vmo::ml
