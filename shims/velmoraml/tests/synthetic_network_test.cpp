// Layer geometry the shipped models do not reach (odd sizes, row tails, depth multipliers, dilation,
// valid padding, transposed windows larger or smaller than their stride) and every way the runner
// folds operations together, built into small networks with random weights and checked tensor by
// tensor against the plain reference evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/conv_kernels.h"
#include "engine/nhwc_step.h"
#include "engine/reference_net.h"
#include "engine/seg_runner.h"
#include "engine/xnn_runner.h"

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
  int outputSize(int h, int w) {
    const int id = activation({2});
    g.tensors.back().constant = true;
    g.tensors.back().ints = {h, w};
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

std::vector<float> syntheticToNhwc(const float* p, int c, int h, int w) {
  std::vector<float> out(static_cast<size_t>(c) * h * w);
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

// Every folding the runner knows, next to operations it must leave alone: activations after
// convolutions, residual sums after pointwise and depthwise convolutions (with an activation after
// the sum), channel factors before a pointwise convolution and before a sum, activations and
// products whose inputs are read twice, resizes of every corner rule, windowed averages.
SegGraph foldedPatterns() {
  GraphMaker m;
  using K = OpKind;
  const GraphOp plain = GraphMaker::window(1, 1, Padding::Same);
  const int x = m.input({1, 20, 23, 3});
  const int t1 = m.op(K::Conv2D, {x, m.constant({8, 3, 3, 3}), m.constant({8})}, {1, 20, 23, 8}, plain);
  const int t2 = m.op(K::HardSwish, {t1}, {1, 20, 23, 8});
  const int t3 = m.op(K::Conv2D, {t2, m.constant({8, 1, 1, 8}), m.constant({8})}, {1, 20, 23, 8}, plain);
  const int t4 = m.op(K::Add, {t3, t2}, {1, 20, 23, 8}, GraphMaker::window(1, 1, Padding::Same, Activation::Relu));
  const int t5 = m.op(K::DepthwiseConv2D, {t4, m.constant({1, 3, 3, 8}), m.constant({8})}, {1, 20, 23, 8},
                      GraphMaker::window(1, 1, Padding::Same, Activation::Relu));
  const int t6 = m.op(K::Add, {t4, t5}, {1, 20, 23, 8});
  GraphOp whole;
  whole.padding = Padding::Valid;
  whole.filterH = 20;
  whole.filterW = 23;
  const int t7 = m.op(K::AveragePool2D, {t6}, {1, 1, 1, 8}, whole);
  const int t8 = m.op(K::Conv2D, {t7, m.constant({8, 1, 1, 8}), m.constant({8})}, {1, 1, 1, 8},
                      GraphMaker::window(1, 1, Padding::Same, Activation::Relu));
  const int t9 = m.op(K::Logistic, {t8}, {1, 1, 1, 8});
  const int t10 = m.op(K::Mul, {t6, t9}, {1, 20, 23, 8});
  const int t11 = m.op(K::Conv2D, {t10, m.constant({6, 1, 1, 8}), m.constant({6})}, {1, 20, 23, 6},
                       GraphMaker::window(1, 1, Padding::Same, Activation::Relu6));
  const int t12 = m.op(K::Mul, {t9, t4}, {1, 20, 23, 8});
  const int t13 = m.op(K::Add, {t6, t12}, {1, 20, 23, 8});
  const int t14 = m.op(K::Mul, {t13, t6}, {1, 20, 23, 8});
  const int t15 = m.op(K::Relu, {t14}, {1, 20, 23, 8});
  const int t16 = m.op(K::Add, {t15, t14}, {1, 20, 23, 8});
  GraphOp halfPixel, corners;
  halfPixel.halfPixelCenters = true;
  corners.alignCorners = true;
  const int t17 = m.op(K::ResizeBilinear, {t16, m.outputSize(40, 46)}, {1, 40, 46, 8}, halfPixel);
  const int t18 = m.op(K::ResizeBilinear, {t11, m.outputSize(33, 50)}, {1, 33, 50, 6}, corners);
  GraphOp pool = GraphMaker::window(2, 1, Padding::Same);
  pool.filterH = pool.filterW = 3;
  const int t19 = m.op(K::AveragePool2D, {t18}, {1, 17, 25, 6}, pool);
  const int t20 = m.op(K::ResizeBilinear, {t19, m.outputSize(11, 13)}, {1, 11, 13, 6});
  const int t21 = m.op(K::Mean, {t20, m.axes()}, {1, 1, 1, 6});
  const int t22 = m.op(K::Conv2D, {t21, m.constant({8, 1, 1, 6}), m.constant({8})}, {1, 1, 1, 8}, plain);
  const int t23 = m.op(K::Mul, {t17, t22}, {1, 40, 46, 8});
  const int t24 = m.op(K::Conv2D, {t23, m.constant({1, 1, 1, 8}), m.constant({1})}, {1, 40, 46, 1}, plain);
  m.g.output = m.op(K::Logistic, {t24}, {1, 40, 46, 1});
  m.g.Validate();
  return m.g;
}

// What the XNNPACK runner computes itself or rearranges: channel factors (with and without the sum
// after them, channel counts in and out of whole vectors), sums read only by a mean or by a
// transposed window the size of its stride (with the logistic after it), resizes of every corner
// rule, and pointwise convolutions moved before the resize feeding them.
SegGraph ownSteps() {
  GraphMaker m;
  using K = OpKind;
  const GraphOp plain = GraphMaker::window(1, 1, Padding::Same);
  const int x = m.input({1, 10, 13, 3});
  const int t1 = m.op(K::Conv2D, {x, m.constant({16, 3, 3, 3}), m.constant({16})}, {1, 10, 13, 16}, plain);
  const int t2 = m.op(K::Conv2D, {t1, m.constant({16, 1, 1, 16}), m.constant({16})}, {1, 10, 13, 16}, plain);
  const int t3 = m.op(K::Add, {t1, t2}, {1, 10, 13, 16});
  const int t4 = m.op(K::Mean, {t3, m.axes()}, {1, 1, 1, 16});
  const int t5 = m.op(K::Logistic, {t4}, {1, 1, 1, 16});
  const int t6 = m.op(K::Mul, {t1, t5}, {1, 10, 13, 16});
  const int t7 = m.op(K::Add, {t6, t2}, {1, 10, 13, 16}, GraphMaker::window(1, 1, Padding::Same, Activation::Relu));
  GraphOp halfPixel, corners;
  halfPixel.halfPixelCenters = true;
  corners.alignCorners = true;
  const int t8 = m.op(K::ResizeBilinear, {t7, m.outputSize(20, 26)}, {1, 20, 26, 16}, halfPixel);
  const int t9 = m.op(K::Conv2D, {t8, m.constant({6, 1, 1, 16}), m.constant({6})}, {1, 20, 26, 6}, plain);
  const int t10 = m.op(K::Mean, {t9, m.axes()}, {1, 1, 1, 6});
  const int t11 = m.op(K::Mul, {t10, t9}, {1, 20, 26, 6});
  const int t12 = m.op(K::ResizeBilinear, {t11, m.outputSize(31, 40)}, {1, 31, 40, 6}, corners);
  const int t13 = m.op(K::Conv2D, {t12, m.constant({6, 1, 1, 6}), m.constant({6})}, {1, 31, 40, 6}, plain);
  const int t14 = m.op(K::ResizeBilinear, {t13, m.outputSize(17, 21)}, {1, 17, 21, 6});
  const int t15 = m.op(K::Conv2D, {t14, m.constant({8, 1, 1, 6}), m.constant({8})}, {1, 17, 21, 8}, plain);
  const int t16 = m.op(K::Conv2D, {t15, m.constant({8, 1, 1, 8}), m.constant({8})}, {1, 17, 21, 8}, plain);
  const int t17 = m.op(K::Add, {t15, t16}, {1, 17, 21, 8});
  const int t18 = m.op(K::TransposeConvBias, {t17, m.constant({1, 2, 2, 8}), m.constant({1})}, {1, 34, 42, 1},
                       GraphMaker::window(2, 1, Padding::Same));
  m.g.output = m.op(K::Logistic, {t18}, {1, 34, 42, 1});
  m.g.Validate();
  return m.g;
}

struct GeometryCase {
  const char* label;
  SegGraph (*make)();
  size_t foldedSteps;  // steps of the folded network; 0: not checked
};

class NetworkGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(NetworkGeometry, EveryTensorAgreesWithTheReference) {
  const SegGraph g = GetParam().make();
  const int h = g.inputHeight(), w = g.inputWidth();
  cv::Mat input(1, 3 * h * w, CV_32F);
  cv::randu(input, 0.0f, 1.0f);
  const std::vector<std::vector<float>> ref = RunReference(g, syntheticToNhwc(input.ptr<float>(), 3, h, w));
  const GraphTensor& outT = g.tensor(g.output);
  const size_t outSize = static_cast<size_t>(outT.elements());

  std::vector<float> folded;  // the output with every tensor kept and folding on
  for (const bool fuse : {true, false}) {
    SCOPED_TRACE(fuse ? "fused" : "one step per operation");
    SegRunner runner(g, {.keepAll = true, .fuse = fuse});
    std::copy_n(input.ptr<float>(), input.total(), runner.input());
    runner.Run();
    if (fuse && GetParam().foldedSteps) {
      EXPECT_EQ(runner.steps(), GetParam().foldedSteps);
    }
    for (size_t i = 0; i < g.ops.size(); ++i) {
      const GraphTensor& t = g.tensor(g.ops[i].output);
      const float* p = runner.tensor(g.ops[i].output);
      if (!p) {
        EXPECT_TRUE(fuse) << "operation " << i << " has no output";
        continue;
      }
      const std::vector<float> got = syntheticToNhwc(p, t.dim(3), t.dim(1), t.dim(2));
      const std::vector<float>& want = ref[static_cast<size_t>(g.ops[i].output)];
      double maxAbs = 0, maxErr = 0;
      for (size_t k = 0; k < want.size(); ++k) {
        maxAbs = std::max(maxAbs, static_cast<double>(std::fabs(want[k])));
        maxErr = std::max(maxErr, static_cast<double>(std::fabs(got[k] - want[k])));
      }
      EXPECT_LE(maxErr, 1e-5 + 1e-5 * maxAbs) << "operation " << i << " (" << OpKindName(g.ops[i].kind) << ")";
    }
    if (fuse) folded.assign(runner.output(), runner.output() + outSize);
  }
  // Shared buffers change nothing: a tensor is never overwritten while it is still to be read,
  // and a second pass over reused buffers gives the same again.
  SegRunner shared(g);
  for (int pass = 0; pass < 2; ++pass) {
    std::copy_n(input.ptr<float>(), input.total(), shared.input());
    shared.Run();
    EXPECT_TRUE(std::equal(folded.begin(), folded.end(), shared.output())) << "pass " << pass;
  }
  // XNNPACK, handed the same graph, computes the same output (NHWC in and out) on one thread and on two.
  ASSERT_TRUE(XnnRunner::Available());
  const std::vector<float> nhwc = syntheticToNhwc(input.ptr<float>(), 3, h, w);
  const std::vector<float> want = syntheticToNhwc(folded.data(), outT.dim(3), outT.dim(1), outT.dim(2));
  // With its own steps too, whose row blocks split among the workers.
  for (const bool ownSteps : {false, true})
    for (const int threads : {1, 2}) {
      XnnRunner xnn(g, threads, ownSteps);
      if (!ownSteps) {
        EXPECT_EQ(xnn.ownSteps(), 0u);
      } else if (std::string(GetParam().label) == "OwnSteps") {
        EXPECT_EQ(xnn.ownSteps(), 7u);
      }
      std::copy(nhwc.begin(), nhwc.end(), xnn.input());
      xnn.Run();
      double maxErr = 0, maxAbs = 0;
      for (size_t k = 0; k < outSize; ++k) {
        maxAbs = std::max(maxAbs, static_cast<double>(std::fabs(want[k])));
        maxErr = std::max(maxErr, static_cast<double>(std::fabs(xnn.output()[k] - want[k])));
      }
      EXPECT_LE(maxErr, 1e-5 + 1e-5 * maxAbs) << threads << " threads, own steps " << ownSteps;
      // The tensors share one arena, each reused once its last reader has run: a second pass
      // over what the first left behind gives the same to the bit.
      const std::vector<float> first(xnn.output(), xnn.output() + outSize);
      std::copy(nhwc.begin(), nhwc.end(), xnn.input());
      xnn.Run();
      EXPECT_TRUE(std::equal(first.begin(), first.end(), xnn.output())) << threads << " threads, own steps " << ownSteps;
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, NetworkGeometry,
                         ::testing::Values(GeometryCase{"OddSizes", &oddGeometry, 0}, GeometryCase{"OneColumn", &oneColumn, 0},
                                           GeometryCase{"FoldedPatterns", &foldedPatterns, 18},
                                           GeometryCase{"OwnSteps", &ownSteps, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// Runs the graph on 1 and 3 threads, with and without the runner's own steps, on a random input:
// every run gives the first run's values to the bit. `ownSteps(threads)` is how many own steps the
// graph takes when they are allowed.
template <typename OwnSteps>
void ExpectOwnStepsGiveXnnpacksValues(const SegGraph& g, size_t inputSize, size_t outputSize, const OwnSteps& ownSteps) {
  cv::Mat input(1, static_cast<int>(inputSize), CV_32F);
  cv::randu(input, -1.0f, 1.0f);
  std::vector<float> want;
  for (const int threads : {1, 3})
    for (const bool own : {false, true}) {
      XnnRunner xnn(g, threads, own);
      EXPECT_EQ(xnn.ownSteps(), own ? ownSteps(threads) : 0u) << threads << " threads";
      std::copy_n(input.ptr<float>(), input.total(), xnn.input());
      xnn.Run();
      if (want.empty()) {
        want.assign(xnn.output(), xnn.output() + outputSize);
        continue;
      }
      EXPECT_TRUE(std::equal(want.begin(), want.end(), xnn.output())) << threads << " threads, own steps " << own;
    }
}

// 3x3 depthwise windows the runner computes itself give XNNPACK's own values to the bit: picture
// edges on every side, strides 1 and 2, both paddings, a fused or a following activation, a
// following sum, pictures narrower than the window, and several blocks of eight channels.
TEST(DepthwiseStep, GivesXnnpacksValuesToTheBit) {
  struct Case {
    int h, w, c, stride;
    Padding padding;
    Activation fused;
    bool reluAfter, sumAfter;  // the sum with the window's input (stride 1, same padding)
  };
  const Case cases[] = {
      {9, 13, 8, 1, Padding::Same, Activation::None, false, false},  {10, 17, 16, 2, Padding::Same, Activation::Relu, false, false},
      {11, 12, 24, 2, Padding::Same, Activation::None, true, false}, {8, 11, 16, 1, Padding::Valid, Activation::Relu6, false, false},
      {9, 10, 8, 2, Padding::Valid, Activation::None, true, false},  {5, 2, 8, 1, Padding::Same, Activation::None, false, true},
      {1, 1, 16, 1, Padding::Same, Activation::Relu, false, false},  {12, 9, 16, 1, Padding::Same, Activation::None, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(cv::format("%dx%dx%d stride %d %s", k.h, k.w, k.c, k.stride, k.padding == Padding::Same ? "same" : "valid"));
    GraphMaker m;
    const int x = m.input({1, k.h, k.w, 3});
    const int t1 = m.op(OpKind::Conv2D, {x, m.constant({k.c, 1, 1, 3}), m.constant({k.c})}, {1, k.h, k.w, k.c},
                        GraphMaker::window(1, 1, Padding::Same));
    const auto out = [&](int n) { return k.padding == Padding::Same ? (n + k.stride - 1) / k.stride : (n - 3) / k.stride + 1; };
    const int oh = out(k.h), ow = out(k.w);
    if (oh < 1 || ow < 1) continue;
    int t2 = m.op(OpKind::DepthwiseConv2D, {t1, m.constant({1, 3, 3, k.c}), m.constant({k.c})}, {1, oh, ow, k.c},
                  GraphMaker::window(k.stride, 1, k.padding, k.fused));
    if (k.reluAfter) t2 = m.op(OpKind::Relu, {t2}, {1, oh, ow, k.c});
    if (k.sumAfter) t2 = m.op(OpKind::Add, {t2, t1}, {1, oh, ow, k.c}, GraphMaker::window(1, 1, Padding::Same, Activation::Relu));
    m.g.output = m.op(OpKind::Conv2D, {t2, m.constant({1, 1, 1, k.c}), m.constant({1})}, {1, oh, ow, 1},
                      GraphMaker::window(1, 1, Padding::Same));
    m.g.Validate();
    const bool taken = kernels::V3ClonesRun() && DepthwiseMatchesLibrary();
    ExpectOwnStepsGiveXnnpacksValues(m.g, 3u * k.h * k.w, static_cast<size_t>(oh) * ow,
                                     [&](int) { return taken ? 1u : 0u; });
  }
}

// A sum of two pictures large enough to share among threads is a step of the runner's own when
// it has threads, with XNNPACK's values to the bit; a small one, or one on a single thread, stays
// with XNNPACK.
TEST(SumStep, LargeSumsSplitAmongThreadsGiveXnnpacksValues) {
  struct Case {
    int h, w, c;
    Activation fused;
    bool large;
  };
  const Case cases[] = {{64, 64, 8, Activation::None, true}, {48, 50, 16, Activation::Relu, true}, {16, 16, 8, Activation::None, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(cv::format("%dx%dx%d", k.h, k.w, k.c));
    GraphMaker m;
    const int x = m.input({1, k.h, k.w, 3});
    const std::vector<int> shape{1, k.h, k.w, k.c};
    const auto pointwise = [&](int in, int cin, int cout, std::vector<int> outShape) {
      return m.op(OpKind::Conv2D, {in, m.constant({cout, 1, 1, cin}), m.constant({cout})}, std::move(outShape),
                  GraphMaker::window(1, 1, Padding::Same));
    };
    const int a = pointwise(x, 3, k.c, shape), b = pointwise(x, 3, k.c, shape);
    const int sum = m.op(OpKind::Add, {a, b}, shape, GraphMaker::window(1, 1, Padding::Same, k.fused));
    m.g.output = pointwise(sum, k.c, 1, {1, k.h, k.w, 1});
    m.g.Validate();
    ExpectOwnStepsGiveXnnpacksValues(m.g, 3u * k.h * k.w, static_cast<size_t>(k.h) * k.w,
                                     [&](int threads) { return threads > 1 && k.large ? 1u : 0u; });
  }
}

// Stand-alone ReLUs after operations that clamp their own results run as those operations'
// activations, every tensor in the runner's arena: XNNPACK's values to the bit, a ReLU whose
// operand another operation also reads left as it is.
TEST(SeparateRelu, FoldedIntoWhatItFollowsGivesXnnpacksValues) {
  GraphMaker m;
  using K = OpKind;
  const GraphOp plain = GraphMaker::window(1, 1, Padding::Same);
  const std::vector<int> shape{1, 12, 14, 8};
  const auto relu = [&](int t) { return m.op(K::Relu, {t}, m.g.tensor(t).shape); };
  const int x = m.input({1, 12, 14, 3});
  const int t1 = relu(m.op(K::Conv2D, {x, m.constant({8, 3, 3, 3}), m.constant({8})}, shape, plain));
  const int t2 = m.op(K::Conv2D, {t1, m.constant({8, 1, 1, 8}), m.constant({8})}, shape, plain);
  const int t3 = relu(t2);                         // t2 is read twice: stays a ReLU of its own
  const int t4 = relu(m.op(K::Add, {t2, t3}, shape));
  const int t5 = relu(m.op(K::Mean, {t4, m.axes()}, {1, 1, 1, 8}));
  const int t6 = relu(m.op(K::Mul, {t4, t5}, shape));
  m.g.output = m.op(K::Conv2D, {t6, m.constant({1, 1, 1, 8}), m.constant({1})}, {1, 12, 14, 1}, plain);
  m.g.Validate();
  ExpectOwnStepsGiveXnnpacksValues(m.g, 3u * 12 * 14, 12u * 14, [](int) { return 1u; });
}

}  // namespace
}  // namespace vmo::ml
