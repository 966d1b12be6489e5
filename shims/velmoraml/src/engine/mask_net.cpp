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
  // Area averaging keeps thin structures (hair, fingers) from aliasing away when a camera
  // picture is shrunk several times; at the model's own size it is a plain copy.
  cv::resize(bgr, resized_, size, 0, 0, cv::INTER_AREA);
  const int sz[] = {1, 3, size.height, size.width};
  blob.create(4, sz, CV_32F);
  const size_t plane = static_cast<size_t>(size.area());
  float* r = blob.ptr<float>();
  float* g = r + plane;
  float* b = g + plane;
  constexpr float kScale = 1.0f / 255.0f;
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* p = resized_.ptr<uint8_t>(y);
    const size_t row = static_cast<size_t>(y) * size.width;
    for (int x = 0; x < size.width; ++x, p += 3) {
      b[row + x] = p[0] * kScale;
      g[row + x] = p[1] * kScale;
      r[row + x] = p[2] * kScale;
    }
  }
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
