// Model input preparation and one forward pass; the work images are reused from frame to frame.
#include "engine/mask_net.h"

#include <opencv2/imgproc.hpp>

namespace vmo::ml {

MaskNet::MaskNet(const std::string& dir, const ModelInfo& model)
    : graph_(LoadModel(dir, model)), net_(BuildDnnNetwork(graph_)) {
  const int sz[] = {1, 3, net_.inputHeight, net_.inputWidth};
  blob_.create(4, sz, CV_32F);
}

void MaskNet::Prepare(const cv::Mat& bgr, cv::Mat& blob) {
  CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty());
  const cv::Size size = inputSize();
  const int sz[] = {1, 3, size.height, size.width};
  blob.create(4, sz, CV_32F);
  // Area averaging keeps thin structures (hair, fingers) from aliasing away when a camera
  // picture is shrunk several times; at the model's own size it is a plain copy.
  scaler_.Run(bgr, size, blob.ptr<float>());
}

const cv::Mat& MaskNet::Infer(const cv::Mat& bgr) {
  Prepare(bgr, blob_);
  net_.net.setInput(blob_);
  cv::Mat out = net_.net.forward(net_.outputLayer);
  CV_Assert(out.total() == static_cast<size_t>(inputSize().area()) && out.type() == CV_32F);
  // A view keeps the network's own output memory; it is rewritten by the next forward pass.
  prob_ = cv::Mat(inputSize(), CV_32F, out.ptr<float>());
  keep_ = out;
  return prob_;
}

}  // namespace vmo::ml
