// Per-channel factor: each channel plane scaled by its own value in one pass.
#include "engine/channel_scale_layer.h"

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

// The batch must be 1 because `forward` finds a plane by its channel index alone. Returning false
// tells dnn that the output may not reuse the input's memory, which the `__restrict` pointers of
// `ScaleArray` depend on.
bool ChannelScaleLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                        std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const {
  CV_Assert(inputs.size() == 2 && inputs[0].size() == 4 && inputs[0][0] == 1 &&
            inputs[1] == (cv::dnn::MatShape{1, inputs[0][1], 1, 1}));
  outputs.assign(1, inputs[0]);
  return false;
}

void ChannelScaleLayer::forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                                cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> inputs, outputs;
  inputsArr.getMatVector(inputs);
  outputsArr.getMatVector(outputs);
  const cv::Mat &x = inputs[0], &f = inputs[1];
  cv::Mat& y = outputs[0];
  // Planes are reached by pointer arithmetic from the first element, so both tensors must be
  // contiguous; with 3 channels of 4 x 5, channel 2 starts at float 40.
  CV_Assert(x.type() == CV_32F && f.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && y.isContinuous() &&
            x.total() == y.total() && static_cast<int>(f.total()) == y.size[1]);
  const size_t plane = static_cast<size_t>(y.size[2]) * y.size[3];
  ParallelFor(y.size[1], y.total(), [&](const cv::Range& r) {
    for (int c = r.start; c < r.end; ++c)
      kernels::ScaleArray(y.ptr<float>() + c * plane, x.ptr<float>() + c * plane, f.ptr<float>()[c], plane);
  });
}

}  // namespace vmo::ml
