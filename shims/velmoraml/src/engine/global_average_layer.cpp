// Plane means: each plane summed in double, as long planes would lose low bits in float.
#include "engine/global_average_layer.h"

#include "engine/conv_kernels.h"
#include "engine/parallel.h"

namespace vmo::ml {

bool GlobalAverageLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
                                         std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const {
  // Batch size must be 1 because forward finds a plane by channel number alone and would never
  // reach a second picture.
  CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][0] == 1);
  outputs.assign(1, cv::dnn::MatShape{1, inputs[0][1], 1, 1});
  // False tells OpenCV that the output cannot share the input's memory.
  return false;
}

void GlobalAverageLayer::forward(cv::InputArrayOfArrays inputsArr, cv::OutputArrayOfArrays outputsArr,
                                 cv::OutputArrayOfArrays) {
  std::vector<cv::Mat> inputs, outputs;
  inputsArr.getMatVector(inputs);
  outputsArr.getMatVector(outputs);
  const cv::Mat& x = inputs[0];
  cv::Mat& y = outputs[0];
  // The plane arithmetic below needs gapless input, and the output must hold exactly one float per
  // channel.
  CV_Assert(x.type() == CV_32F && y.type() == CV_32F && x.isContinuous() && static_cast<int>(y.total()) == x.size[1]);
  // For a 7x7 input this is 49, so channel 2 starts at float 98.
  const size_t plane = static_cast<size_t>(x.size[2]) * x.size[3];
  float* out = y.ptr<float>();
  // Ranges split by channel, so no two write the same output.
  ParallelFor(x.size[1], x.total(), [&](const cv::Range& r) {
    for (int c = r.start; c < r.end; ++c)
      out[c] = static_cast<float>(kernels::SumArray(x.ptr<float>() + c * plane, plane) / static_cast<double>(plane));
    activation_.apply(out + r.start, 1, 1, r.start, r.end);
  });
}

}  // namespace vmo::ml
