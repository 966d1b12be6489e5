// Layer geometry the shipped models do not reach (odd sizes, row tails, depth multipliers, dilation,
// valid padding, transposed windows larger or smaller than their stride), built into a small
// network with random weights and checked tensor by tensor against the plain reference evaluation.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "engine/dnn_network.h"
#include "engine/reference_net.h"

namespace vmo::ml {
namespace {

class GraphMaker {
public:
  GraphMaker() : rng_(20240611) {}

  int input(std::vector<int> shape) { return g.input = activation(std::move(shape)); }
  int activation(std::vector<int> shape) {
    GraphTensor t;
    t.name = cv::format("t%zu", g.tensors.size());
    t.shape = std::move(shape);
    g.tensors.push_back(std::move(t));
    return static_cast<int>(g.tensors.size()) - 1;
  }
  int constant(std::vector<int> shape) {
    const int id = activation(std::move(shape));
    GraphTensor& t = g.tensors.back();
    t.constant = true;
    t.values.resize(static_cast<size_t>(t.elements()));
    for (float& v : t.values) v = static_cast<float>(rng_.uniform(-0.5, 0.5));
    return id;
  }
  int axes() {
    const int id = activation({2});
    g.tensors.back().constant = true;
    g.tensors.back().ints = {1, 2};
    return id;
  }
  // Adds an operation and its output tensor.
  int op(OpKind kind, std::vector<int> inputs, std::vector<int> outShape, GraphOp extra = {}) {
    extra.kind = kind;
    extra.inputs = std::move(inputs);
    extra.output = activation(std::move(outShape));
    g.ops.push_back(extra);
    return extra.output;
  }
  static GraphOp window(int stride, int dilation, Padding padding, Activation act = Activation::None) {
    GraphOp o;
    o.strideH = o.strideW = stride;
    o.dilationH = o.dilationW = dilation;
    o.padding = padding;
    o.activation = act;
    return o;
  }

  SegGraph g;

private:
  cv::RNG rng_;
};

std::vector<float> toNhwc(const cv::Mat& blob) {
  const int c = blob.size[1], h = blob.size[2], w = blob.size[3];
  std::vector<float> out(static_cast<size_t>(c) * h * w);
  const float* p = blob.ptr<float>();
  for (int ch = 0; ch < c; ++ch)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[(static_cast<size_t>(y) * w + x) * c + ch] = p[(static_cast<size_t>(ch) * h + y) * w + x];
  return out;
}

SegGraph oddGeometry() {
  GraphMaker m;
  using K = OpKind;
  const int x = m.input({1, 37, 75, 3});
  const int t1 = m.op(K::Conv2D, {x, m.constant({4, 3, 3, 3}), m.constant({4})}, {1, 19, 38, 4},
                      GraphMaker::window(2, 1, Padding::Same, Activation::Relu));
  const int t2 = m.op(K::DepthwiseConv2D, {t1, m.constant({1, 3, 3, 4}), m.constant({4})}, {1, 19, 38, 4},
                      GraphMaker::window(1, 1, Padding::Same));
  const int t3 = m.op(K::Add, {t1, t2}, {1, 19, 38, 4}, GraphMaker::window(1, 1, Padding::Same, Activation::Relu));
  // Depth multiplier 2, 5x5 window, stride 2 on an even width.
  const int t4 = m.op(K::DepthwiseConv2D, {t3, m.constant({1, 5, 5, 8}), m.constant({8})}, {1, 10, 19, 8},
                      GraphMaker::window(2, 1, Padding::Same));
  const int t5 = m.op(K::DepthwiseConv2D, {t4, m.constant({1, 3, 3, 8}), m.constant({8})}, {1, 10, 19, 8},
                      GraphMaker::window(1, 2, Padding::Same));
  const int t6 = m.op(K::Conv2D, {t5, m.constant({6, 3, 3, 8}), m.constant({6})}, {1, 6, 15, 6},
                      GraphMaker::window(1, 2, Padding::Valid));
  const int t7 = m.op(K::Mean, {t6, m.axes()}, {1, 1, 1, 6});
  const int t8 = m.op(K::Mul, {t7, t6}, {1, 6, 15, 6});
  const int t9 = m.op(K::Conv2D, {t8, m.constant({5, 1, 1, 6}), m.constant({5})}, {1, 6, 15, 5},
                      GraphMaker::window(1, 1, Padding::Same));
  // Transposed windows: larger than the stride with "same" cropping, larger with none, smaller.
  const int t10 = m.op(K::TransposeConvBias, {t9, m.constant({3, 3, 3, 5}), m.constant({3})}, {1, 12, 30, 3},
                       GraphMaker::window(2, 1, Padding::Same));
  const int t11 = m.op(K::TransposeConvBias, {t10, m.constant({2, 4, 4, 3}), m.constant({2})}, {1, 26, 62, 2},
                       GraphMaker::window(2, 1, Padding::Valid));
  const int t12 = m.op(K::TransposeConvBias, {t11, m.constant({2, 1, 1, 2}), m.constant({2})}, {1, 52, 124, 2},
                       GraphMaker::window(2, 1, Padding::Same));
  const int t13 = m.op(K::Conv2D, {t12, m.constant({1, 1, 1, 2}), m.constant({1})}, {1, 52, 124, 1},
                       GraphMaker::window(1, 1, Padding::Same));
  m.g.output = m.op(K::Logistic, {t13}, {1, 52, 124, 1});
  m.g.Validate();
  return m.g;
}

// One column: strided windows whose every phase but the first lies wholly in the padding.
SegGraph oneColumn() {
  GraphMaker m;
  using K = OpKind;
  const int x = m.input({1, 7, 1, 3});
  const int t1 = m.op(K::DepthwiseConv2D, {x, m.constant({1, 3, 3, 3}), m.constant({3})}, {1, 4, 1, 3},
                      GraphMaker::window(2, 1, Padding::Same));
  const int t2 = m.op(K::Conv2D, {t1, m.constant({2, 3, 3, 3}), m.constant({2})}, {1, 2, 1, 2},
                      GraphMaker::window(2, 1, Padding::Same));
  // A strided single tap without padding: the second phase of the row is empty.
  const int t3 = m.op(K::Conv2D, {t2, m.constant({2, 1, 1, 2}), m.constant({2})}, {1, 1, 1, 2},
                      GraphMaker::window(2, 1, Padding::Valid));
  m.g.output = m.op(K::Conv2D, {t3, m.constant({1, 1, 1, 2}), m.constant({1})}, {1, 1, 1, 1},
                    GraphMaker::window(1, 1, Padding::Same));
  m.g.Validate();
  return m.g;
}

struct GeometryCase {
  const char* label;
  SegGraph (*make)();
};

class NetworkGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(NetworkGeometry, EveryTensorAgreesWithTheReference) {
  const SegGraph g = GetParam().make();
  DnnNetwork net = BuildDnnNetwork(g);
  const int sz[] = {1, 3, g.inputHeight(), g.inputWidth()};
  cv::Mat blob(4, sz, CV_32F);
  cv::randu(blob, 0.0f, 1.0f);
  const std::vector<std::vector<float>> ref = RunReference(g, toNhwc(blob));

  std::vector<std::string> names;
  for (const GraphOp& op : g.ops) names.push_back(net.layerOfTensor[static_cast<size_t>(op.output)]);
  net.net.setInput(blob);
  std::vector<cv::Mat> outs;
  net.net.forward(outs, names);
  ASSERT_EQ(outs.size(), g.ops.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    const GraphTensor& t = g.tensor(g.ops[i].output);
    ASSERT_EQ(std::vector<int>(outs[i].size.p, outs[i].size.p + outs[i].dims),
              (std::vector<int>{1, t.dim(3), t.dim(1), t.dim(2)}))
        << names[i];
    const std::vector<float> got = toNhwc(outs[i]);
    const std::vector<float>& want = ref[static_cast<size_t>(g.ops[i].output)];
    double maxAbs = 0, maxErr = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      maxAbs = std::max(maxAbs, static_cast<double>(std::fabs(want[k])));
      maxErr = std::max(maxErr, static_cast<double>(std::fabs(got[k] - want[k])));
    }
    EXPECT_LE(maxErr, 1e-5 + 1e-5 * maxAbs) << names[i] << " (" << OpKindName(g.ops[i].kind) << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Graphs, NetworkGeometry,
                         ::testing::Values(GeometryCase{"OddSizes", &oddGeometry}, GeometryCase{"OneColumn", &oneColumn}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vmo::ml
