// The network runner against the plain reference evaluation, tensor by tensor, for both models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/mask_net.h"
#include "engine/reference_net.h"
#include "engine/seg_runner.h"
#include "test_support.h"

namespace vmo::ml {
namespace {

struct ModelCase {
  const char* label;
  const ModelInfo& (*info)();
};

class NetworkAgainstReference : public ::testing::TestWithParam<ModelCase> {};

// NCHW planes -> NHWC vector, the reference's layout.
std::vector<float> toNhwc(const float* p, int c, int h, int w) {
  std::vector<float> out(static_cast<size_t>(c) * h * w);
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
  const std::vector<std::vector<float>> ref = RunReference(g, toNhwc(blob.ptr<float>(), 3, blob.size[2], blob.size[3]));

  // Folded and unfolded steps alike; a folded-away tensor has no value to compare.
  for (const bool fuse : {true, false}) {
    SCOPED_TRACE(fuse ? "fused" : "one step per operation");
    SegRunner runner(g, {.keepAll = true, .fuse = fuse});
    std::memcpy(runner.input(), blob.ptr<float>(), blob.total() * sizeof(float));
    runner.Run();
    if (fuse) {
      EXPECT_LT(runner.steps(), g.ops.size() * 2 / 3) << "activations, sums and factors should be folded";
    } else {
      EXPECT_EQ(runner.steps(), g.ops.size());
    }
    for (size_t i = 0; i < g.ops.size(); ++i) {
      const GraphTensor& t = g.tensor(g.ops[i].output);
      const float* p = runner.tensor(g.ops[i].output);
      if (!p) {
        EXPECT_TRUE(fuse) << "operation " << i << " has no output";
        continue;
      }
      const std::vector<float> got = toNhwc(p, t.dim(3), t.dim(1), t.dim(2));
      const std::vector<float>& want = ref[static_cast<size_t>(g.ops[i].output)];
      double maxAbs = 0, maxErr = 0;
      for (size_t k = 0; k < want.size(); ++k) {
        maxAbs = std::max(maxAbs, static_cast<double>(std::fabs(want[k])));
        maxErr = std::max(maxErr, static_cast<double>(std::fabs(got[k] - want[k])));
      }
      // Float sums in another order: relative to the tensor's own scale.
      EXPECT_LE(maxErr, 1e-4 + 1e-4 * maxAbs) << "operation " << i << " (" << OpKindName(g.ops[i].kind) << ") max |ref| " << maxAbs;
    }
  }
  // The engine's own runner, with buffers shared between tensors, gives the same mask.
  const cv::Mat& prob = net.Infer(picture);
  const std::vector<float>& want = ref[static_cast<size_t>(g.output)];
  double maxErr = 0;
  for (int y = 0; y < prob.rows; ++y)
    for (int x = 0; x < prob.cols; ++x)
      maxErr = std::max(maxErr, static_cast<double>(std::fabs(prob.at<float>(y, x) - want[static_cast<size_t>(y) * prob.cols + x])));
  EXPECT_LE(maxErr, 1e-4);
}

// Small pictures run the pass on one thread, larger ones split it over the pool: the same
// picture gives the same probabilities to the bit either way.
TEST_P(NetworkAgainstReference, OneThreadAndThePoolGiveTheSameMask) {
  const cv::Mat picture = test::Astronaut();
  ASSERT_FALSE(picture.empty());
  MaskNet one(test::ModelDir(), GetParam().info(), 1);
  MaskNet pool(test::ModelDir(), GetParam().info());
  const cv::Mat a = one.Infer(picture).clone();
  const cv::Mat& b = pool.Infer(picture);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data, b.data, a.total() * a.elemSize()), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, NetworkAgainstReference,
                         ::testing::Values(ModelCase{"General", &GeneralModel}, ModelCase{"Landscape", &LandscapeModel}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vmo::ml
