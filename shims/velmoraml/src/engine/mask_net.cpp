// Model input preparation and one forward pass; the work buffers are reused from frame to frame.
#include "engine/mask_net.h"

#include <algorithm>

#include "engine/row_bands.h"
#include "vmolog.h"

namespace vmo::ml {

namespace {
vmo::logapi::Logger gMaskNetLog("Lucivor");
}  // namespace

MaskNet::MaskNet(const std::string& dir, const ModelInfo& model, int threads) : graph_(LoadModel(dir, model)) {
  try {
    // A pass's operations split among the task pool's threads (task_pool.cpp), which take tiles
    // as they come free: a thread another program keeps from running holds up no more than one
    // tile. A limit set now (one thread) keeps passes on the caller.
    if (XnnRunner::Available()) xnn_ = std::make_unique<XnnRunner>(graph_, std::min(threads, UsableThreads()));
  } catch (const ModelError& e) {
    VMOLOG(gMaskNetLog, 2, model.fileName << ": " << e.what() << "; the engine's own executor runs it");
  }
  if (!xnn_) runner_ = std::make_unique<SegRunner>(graph_);
}

MaskNet::~MaskNet() = default;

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
  const float* out = nullptr;
  if (xnn_) {
    scaler_.Run(bgr, inputSize(), xnn_->input(), true);
    xnn_->Run();
    out = xnn_->output();
  } else {
    scaler_.Run(bgr, inputSize(), runner_->input());
    runner_->Run();
    out = runner_->output();
  }
  // A view of the runner's output, rewritten by the next pass.
  prob_ = cv::Mat(inputSize(), CV_32F, const_cast<float*>(out));
  return prob_;
}

}  // namespace vmo::ml
