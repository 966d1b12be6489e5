// The dnn network against the plain reference evaluation, tensor by tensor, for both models.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/mask_net.h"
#include "engine/reference_net.h"
#include "test_support.h"

namespace vmo::ml {
namespace {

struct ModelCase {
  const char* label;
  const ModelInfo& (*info)();
};

class NetworkAgainstReference : public ::testing::TestWithParam<ModelCase> {};

// NCHW blob -> NHWC vector, the reference's layout.
std::vector<float> toNhwc(const cv::Mat& blob) {
  const int c = blob.size[1], h = blob.size[2], w = blob.size[3];
  std::vector<float> out(static_cast<size_t>(c) * h * w);
  const float* p = blob.ptr<float>();
  for (int ch = 0; ch < c; ++ch)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[(static_cast<size_t>(y) * w + x) * c + ch] = p[(static_cast<size_t>(ch) * h + y) * w + x];
  return out;
}

TEST_P(NetworkAgainstReference, EveryTensorAgrees) {
  const cv::Mat picture = test::Astronaut();
  ASSERT_FALSE(picture.empty());
  MaskNet net(test::ModelDir(), GetParam().info());
  const SegGraph& g = net.graph();

  cv::Mat blob;
  net.Prepare(picture, blob);
  std::vector<std::vector<float>> ref = RunReference(g, toNhwc(blob));

  std::vector<std::string> names;
  std::vector<int> tensors;
  for (const GraphOp& op : g.ops) {
    names.push_back(net.network().layerOfTensor[static_cast<size_t>(op.output)]);
    tensors.push_back(op.output);
  }
  net.network().net.setInput(blob);
  std::vector<cv::Mat> outs;
  net.network().net.forward(outs, names);
  ASSERT_EQ(outs.size(), names.size());

  for (size_t i = 0; i < outs.size(); ++i) {
    const GraphTensor& t = g.tensor(tensors[i]);
    const std::vector<int> nchw = {1, t.dim(3), t.dim(1), t.dim(2)};
    ASSERT_EQ(std::vector<int>(outs[i].size.p, outs[i].size.p + outs[i].dims), nchw) << names[i];
    const std::vector<float> got = toNhwc(outs[i]);
    const std::vector<float>& want = ref[static_cast<size_t>(tensors[i])];
    double maxAbs = 0, maxErr = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      maxAbs = std::max(maxAbs, static_cast<double>(std::fabs(want[k])));
      maxErr = std::max(maxErr, static_cast<double>(std::fabs(got[k] - want[k])));
    }
    // Float sums in another order: relative to the tensor's own scale.
    EXPECT_LE(maxErr, 1e-4 + 1e-4 * maxAbs) << names[i] << " (" << OpKindName(g.ops[i].kind) << ") max |ref| " << maxAbs;
  }
  // The whole network in one pass (the dnn module fuses layers then) gives the same mask.
  const cv::Mat& prob = net.Infer(picture);
  const std::vector<float>& want = ref[static_cast<size_t>(g.output)];
  double maxErr = 0;
  for (int y = 0; y < prob.rows; ++y)
    for (int x = 0; x < prob.cols; ++x)
      maxErr = std::max(maxErr, static_cast<double>(std::fabs(prob.at<float>(y, x) - want[static_cast<size_t>(y) * prob.cols + x])));
  EXPECT_LE(maxErr, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Models, NetworkAgainstReference,
                         ::testing::Values(ModelCase{"General", &GeneralModel}, ModelCase{"Landscape", &LandscapeModel}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vmo::ml
