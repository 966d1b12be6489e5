// Model input preparation and one forward pass; the work buffers are reused from frame to frame.
#include "engine/mask_net.h"

namespace vmo::ml {

MaskNet::MaskNet(const std::string& dir, const ModelInfo& model) : graph_(LoadModel(dir, model)), runner_(graph_) {}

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
  CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty());
  scaler_.Run(bgr, inputSize(), runner_.input());
  runner_.Run();
  // A view of the runner's output, rewritten by the next pass.
  prob_ = cv::Mat(inputSize(), CV_32F, const_cast<float*>(runner_.output()));
  return prob_;
}

}  // namespace vmo::ml
