// ColorHistoryEdge and GaussEdge: uniform and one-row pictures, the border entries, the adaptive
// scale, the hand area, the history's update interval, frames unlike the parameters' size, the
// four-lane exponential and the accelerated paths against the simple ones.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/lexical_cast.hpp>

#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "modules/ColorHistoryEdge.h"
#include "modules/EdgeContrast.h"
#include "modules/GaussEdge.h"
#include "modules/VectorExp.h"
#include "utils/het_mem.h"

namespace {

// ColorParams passes these dimensions to the modules it configures, so a frame of kSize agrees
// with its module's parameters. Width 40 also fills the four exponential lanes exactly.
const cv::Size kSize(40, 30);

// The planes start at 0 by default, so what a test reads back afterwards is the module's own
// contribution.
struct Planes {
  explicit Planes(cv::Size size, float value = 0.0f)
      : h(module_test::NodeWeights(size, value)), v(module_test::NodeWeights(size, value)) {}
  vmo::HetMem h, v;
};

enum class Entry { Simple, Accelerated };

// Sizes the planes from the frame rather than from kSize, which lets the same helper serve frames
// that differ from the module's parameters. Each call returns fresh planes, so results of several
// calls do not add up.
Planes Weights(EdgeWeightModule& module, const vmo::Frame& frame, Entry entry = Entry::Accelerated) {
  Planes p(frame.workSize);
  if (entry == Entry::Simple) {
    module.AddEdgeWeightsSimple(frame, p.h, p.v);
  } else {
    module.AddEdgeWeightsAccelerated(frame, p.h, p.v);
  }
  return p;
}

// Two colours in a checkerboard: every neighbour pair differs by the same distance.
std::unique_ptr<vmo::Frame> Checkerboard(cv::Size size, cv::Vec3b a, cv::Vec3b b) {
  auto frame = module_test::MakeUniformScene(size, a, 0.0f);
  cv::Mat& colour = frame->colorWork.Mat();
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      // Colour b goes where row + column is odd. A step to the left or upward flips that parity,
      // so every such pair joins a and b.
      if ((r + c) % 2) colour.at<cv::Vec3b>(r, c) = b;
    }
  }
  return frame;
}

// The extras are written after the defaults and therefore win: passing {"width", "-1"} replaces
// the "40" set here.
ParamMap ColorParams(ParamMap extra = {}) {
  ParamMap p{{"width", std::to_string(kSize.width)}, {"height", std::to_string(kSize.height)}, {"gamma", "10"}};
  for (const auto& [k, v] : extra) p[k] = v;
  return p;
}

// The GaussEdge map gets sigma_edge after the extras are merged, so a caller cannot change it
// through `extra`; tests that need another sigma build GaussEdge directly.
std::vector<std::unique_ptr<EdgeWeightModule>> BothModules(ParamMap extra = {}) {
  std::vector<std::unique_ptr<EdgeWeightModule>> modules;
  modules.push_back(std::make_unique<ColorHistoryEdge>(ColorParams(extra)));
  ParamMap gauss = ColorParams(extra);
  gauss["sigma_edge"] = "50";
  modules.push_back(std::make_unique<GaussEdge>(gauss));
  return modules;
}

int CountNot(const vmo::HetMem& plane, float value) { return cv::countNonZero(plane.Mat() != value); }

// Equal neighbours have distance 0 and exp(0) = 1, so gamma 10 must come back exactly, whatever
// the scale is. Hence the comparison without a tolerance.
TEST(ContrastEdges, UniformPictureAddsGammaEverywhere) {
  for (const char* adaptive : {"0", "1"}) {
    for (auto& module : BothModules({{"use_adaptive_sigma", adaptive}, {"use_edge_history", "1"}})) {
      auto frame = module_test::MakeUniformScene(kSize, {30, 60, 90}, -20.0f);
      for (Entry entry : {Entry::Simple, Entry::Accelerated}) {
        const Planes p = Weights(*module, *frame, entry);
        EXPECT_EQ(CountNot(p.h, 10.0f), 0) << module->name << adaptive;
        EXPECT_EQ(CountNot(p.v, 10.0f), 0) << module->name << adaptive;
      }
    }
    // The adaptive scale is -1 / (2 x mean distance), which has no finite value when all distances
    // are 0. The configured -0.3 must therefore survive the frame, with the adaptive scale on as
    // well as off.
    ColorHistoryEdge edge(ColorParams({{"use_adaptive_sigma", adaptive}, {"beta_edge", "-0.3"}}));
    Weights(edge, *module_test::MakeUniformScene(kSize, {30, 60, 90}, 0.0f));
    EXPECT_FLOAT_EQ(edge.BetaEdge(), -0.3f);  // a total of 0 leaves the scale
  }
}

// Column 0 has no left neighbour and row 0 no upper one, so those entries have no contrast to
// weigh and get the plain gamma.
TEST(ContrastEdges, BorderEntriesAlwaysGetGamma) {
  for (auto& module : BothModules({{"use_adaptive_sigma", "1"}})) {
    auto frame = module_test::MakeModuleScene({.size = kSize, .blockWall = true});
    // The second round runs on a module that already holds whatever the first frame left in it,
    // such as its adaptive scale.
    for (int round = 0; round < 2; ++round) {
      const Planes p = Weights(*module, *frame);
      EXPECT_EQ(cv::countNonZero(p.h.Mat().col(0) != 10.0f), 0) << module->name;
      EXPECT_EQ(cv::countNonZero(p.v.Mat().row(0) != 10.0f), 0) << module->name;
      // Guards against a picture too flat to prove anything: more than 300 of the 1200 entries
      // must fall clearly below gamma.
      EXPECT_GT(cv::countNonZero(p.h.Mat() < 9.0f), kSize.area() / 4) << module->name;  // real contrast inside
    }
  }
}

// With a single row there are no vertical pairs. The expected result is that the horizontal plane
// gets plain gamma too, and that no adaptive scale is derived, so beta stays at the configured
// -0.2.
TEST(ColorHistoryEdge, OneRowKeepsBetaAndAddsGamma) {
  const cv::Size row(kSize.width, 1);
  ColorHistoryEdge edge(ColorParams({{"use_adaptive_sigma", "1"}, {"beta_edge", "-0.2"}}));
  auto frame = module_test::MakeModuleScene({.size = row, .withUsers = false, .blockWall = true});
  const Planes p = Weights(edge, *frame);
  EXPECT_FLOAT_EQ(edge.BetaEdge(), -0.2f);
  EXPECT_EQ(CountNot(p.h, 10.0f), 0);
  EXPECT_EQ(CountNot(p.v, 10.0f), 0);
}

// Every inner pair differs by L1 distance 40 (squared Euclidean 1600, length 40).
TEST(ContrastEdges, AdaptiveScaleIsMinusOneOverTwiceTheMean) {
  struct Case {
    const char* l1;
    float pairWeight;  // gamma x exp(-0.5) for L1; gamma x exp(-length / 2) for squared distances
  };
  const float gamma = 10.0f;
  // The scale is -1/80 in both modes because the mean is taken over lengths (40), not over squared
  // distances. L1 then gives 40 x -1/80 = -0.5, the squared distance 1600 x -1/80 = -20.
  for (const Case& c : {Case{"1", gamma * std::exp(-0.5f)}, Case{"0", gamma * std::exp(-20.0f)}}) {
    // A window of 1 leaves the picture unblurred in GaussEdge; a wider one would mix the two
    // colours and shrink the distance of 40 on which the expected numbers rest.
    for (auto& module : BothModules({{"use_adaptive_sigma", "1"}, {"use_l1_norm", c.l1}, {"win_size", "1"}})) {
      auto frame = Checkerboard(kSize, {100, 100, 100}, {140, 100, 100});
      for (Entry entry : {Entry::Simple, Entry::Accelerated}) {
        const Planes p = Weights(*module, *frame, entry);
        // The two classes expose their scale under different names, so the concrete type decides
        // which getter is read.
        const float beta = dynamic_cast<ColorHistoryEdge*>(module.get())
                               ? dynamic_cast<ColorHistoryEdge&>(*module).BetaEdge()
                               : dynamic_cast<GaussEdge&>(*module).Beta();
        EXPECT_NEAR(beta, -1.0f / 80.0f, 1e-7f) << module->name << c.l1;
        // The tolerance is relative because the squared case expects about 2e-8, which almost any
        // fixed tolerance would accept, even for a result of 0.
        EXPECT_NEAR(p.h.Mat().at<float>(5, 7), c.pairWeight, c.pairWeight * 2e-6f) << module->name << c.l1;
        EXPECT_NEAR(p.v.Mat().at<float>(9, 3), c.pairWeight, c.pairWeight * 2e-6f) << module->name << c.l1;
      }
    }
  }
}

TEST(ColorHistoryEdge, HandAreaUsesFingerBeta) {
  ColorHistoryEdge edge(ColorParams({{"use_l1_norm", "1"}, {"beta_edge", "-0.01"}, {"finger_beta_edge", "-0.05"}}));
  auto frame = Checkerboard(kSize, {100, 100, 100}, {140, 100, 100});
  cv::Mat& hand = frame->floatWorkB.Mat();
  // The rectangle covers columns 10 to 18 and rows 10 to 15, so (18, 15) is its last pixel while
  // (9, 11) and (19, 15) lie just outside.
  hand(cv::Rect(10, 10, 9, 6)).setTo(0.5f);
  hand.at<float>(12, 12) = 0.0f;  // exactly 0: outside the hand area
  for (Entry entry : {Entry::Simple, Entry::Accelerated}) {
    const Planes p = Weights(edge, *frame, entry);
    // The distance is 40 throughout: 40 x -0.01 = -0.4 outside the hand and 40 x -0.05 = -2 inside
    // it.
    const float outside = 10.0f * std::exp(-0.4f), inside = 10.0f * std::exp(-2.0f);
    // The pixel itself decides, not its neighbour: (10, 10) takes the finger beta although its
    // left and upper neighbours are outside, while (12, 12) and (19, 15) take the normal one next
    // to hand pixels.
    for (const cv::Point& at : {cv::Point(11, 11), cv::Point(18, 15), cv::Point(10, 10)}) {
      EXPECT_NEAR(p.h.Mat().at<float>(at), inside, 2e-5f) << at;
      EXPECT_NEAR(p.v.Mat().at<float>(at), inside, 2e-5f) << at;
    }
    for (const cv::Point& at : {cv::Point(12, 12), cv::Point(9, 11), cv::Point(19, 15)}) {
      EXPECT_NEAR(p.h.Mat().at<float>(at), outside, 2e-5f) << at;
      EXPECT_NEAR(p.v.Mat().at<float>(at), outside, 2e-5f) << at;
    }
  }
}

// The engine's order: the weights of a frame, then update with that frame.
TEST(ColorHistoryEdge, HistoryLearnsOnEveryIntervalthCall) {
  ColorHistoryEdge edge(ColorParams({{"update_interval", "3"}, {"bg_erode", "1"}}));
  // A plain cv::Mat copy shares its pixels with the source, so without the clone a later change in
  // the history could show up in `before` too and go unnoticed.
  cv::Mat before = edge.History().LeftHistory().clone();
  std::vector<int> learned;
  for (int call = 1; call <= 9; ++call) {
    auto frame = module_test::MakeUniformScene(kSize, {0, 0, 0}, -10.0f);  // all background
    // The call number seeds the picture, so successive frames bring different edges and a learning
    // step has something to change.
    module_test::ScenePicture(kSize, static_cast<uint32_t>(call), true).copyTo(frame->colorWork.Mat());
    Weights(edge, *frame);
    edge.update(*frame);
    EXPECT_EQ(edge.UpdateCount(), call);
    if (cv::countNonZero(edge.History().LeftHistory() != before)) learned.push_back(call);
    before = edge.History().LeftHistory().clone();
  }
  EXPECT_EQ(learned, (std::vector<int>{3, 6, 9}));
  // The learned edges now damp the contrast of the same picture: dividers below 1 raise weights.
  auto frame = module_test::MakeUniformScene(kSize, {0, 0, 0}, -10.0f);
  // Seed 9 repeats the picture of call 9, the last one learned, so its edges are the ones the
  // history knows.
  module_test::ScenePicture(kSize, 9, true).copyTo(frame->colorWork.Mat());
  const Planes damped = Weights(edge, *frame);
  ColorHistoryEdge fresh(ColorParams());
  const Planes plain = Weights(fresh, *frame);
  EXPECT_GT(cv::countNonZero(edge.History().leftDivider < 1.0f), kSize.area() / 4);
  // Damping may only raise a weight: no entry may fall below that of a module without learned
  // edges, and more than 300 of the 1200 must rise.
  EXPECT_EQ(cv::countNonZero(damped.h.Mat() < plain.h.Mat()), 0);
  EXPECT_GT(cv::countNonZero(damped.h.Mat() > plain.h.Mat()), kSize.area() / 4);
  edge.Reset();
  EXPECT_EQ(cv::countNonZero(edge.History().LeftValid()), 0);
}

TEST(GaussEdge, WithoutHistoryMatchesSmoothedContrastWithUnitDividers) {
  GaussEdge edge(ColorParams({{"sigma_edge", "200"}, {"sigma_gauss", "1.5"}, {"use_l1_norm", "1"}}));
  auto frame = module_test::MakeModuleScene({.size = kSize, .blockWall = true});
  const Planes p = Weights(edge, *frame, Entry::Simple);
  edge.update(*frame);  // nothing to teach
  EXPECT_FALSE(edge.UsesEdgeHistory());
  EXPECT_EQ(cv::countNonZero(edge.HorizontalDivider() != 1.0f), 0);
  EXPECT_EQ(cv::countNonZero(edge.VerticalDivider() != 1.0f), 0);
  cv::Mat smoothed;
  // The blur has to use the same 5 x 5 kernel as the module, since the result is compared without
  // tolerance. A second sigma of 0 makes OpenCV reuse 1.5 vertically.
  cv::GaussianBlur(frame->colorWork.Mat(), smoothed, cv::Size(5, 5), 1.5, 0);
  EXPECT_EQ(cv::norm(smoothed, edge.Smoothed(), cv::NORM_INF), 0.0);
  for (const cv::Point& at : {cv::Point(1, 1), cv::Point(20, 13), cv::Point(39, 29)}) {
    // Pixels take 3 bytes, so px - 3 is the left neighbour and px - 3 x width the upper one. The
    // latter holds because a freshly allocated blur result has no padding between rows, and the
    // chosen points avoid row 0 and column 0.
    const auto* px = smoothed.ptr<uint8_t>(at.y) + 3 * at.x;
    const float dh = float(edge_contrast::Distance(px, px - 3, true));
    const float dv = float(edge_contrast::Distance(px, px - 3 * kSize.width, true));
    // The factor -0.005 is -1 / sigma_edge for the sigma of 200 set above.
    EXPECT_FLOAT_EQ(p.h.Mat().at<float>(at), 10.0f * std::exp(dh * -0.005f)) << at;
    EXPECT_FLOAT_EQ(p.v.Mat().at<float>(at), 10.0f * std::exp(dv * -0.005f)) << at;
  }
}

// Parameters say 40 x 30; the frames come in other sizes. Each result equals that of a module
// made for the frame's size, and AddressSanitizer sees no access outside the planes.
TEST(ContrastEdges, FrameUnlikeTheParametersSize) {
  const ParamMap extra{{"use_edge_history", "1"}, {"use_adaptive_sigma", "1"}, {"bg_erode", "1"}};
  auto modules = BothModules(extra);
  // Growing, shrinking and growing again exercises buffers that are too small as well as ones left
  // over from a larger frame. Since each reference is new, equality also demands that nothing
  // learned at an earlier size carries over.
  for (const cv::Size size : {cv::Size(64, 48), cv::Size(17, 9), cv::Size(64, 48)}) {
    auto frame = module_test::MakeModuleScene({.size = size, .blockWall = true});
    for (auto& module : modules) {
      ParamMap sized = module->params;
      sized["width"] = std::to_string(size.width);
      sized["height"] = std::to_string(size.height);
      std::unique_ptr<EdgeWeightModule> reference;
      if (dynamic_cast<GaussEdge*>(module.get())) {
        reference = std::make_unique<GaussEdge>(sized);
      } else {
        reference = std::make_unique<ColorHistoryEdge>(sized);
      }
      // The weights are taken before update, so learning from this frame cannot set the module
      // apart from its fresh reference.
      const Planes got = Weights(*module, *frame);
      module->update(*frame);
      const Planes want = Weights(*reference, *frame);
      EXPECT_EQ(cv::norm(got.h.Mat(), want.h.Mat(), cv::NORM_INF), 0.0) << module->name << size;
      EXPECT_EQ(cv::norm(got.v.Mat(), want.v.Mat(), cv::NORM_INF), 0.0) << module->name << size;
    }
  }
}

TEST(ContrastEdges, RefusedParameters) {
  struct Case {
    const char* key;
    const char* value;
    bool gauss;
  };
  for (const Case& c : {Case{"update_interval", "0", false}, Case{"update_interval", "-3", false},
                        Case{"width", "-1", false}, Case{"height", "-2", true}, Case{"sigma_edge", "0", true},
                        Case{"win_size", "4", true}, Case{"win_size", "-1", true}}) {
    const ParamMap p = ColorParams({{c.key, c.value}, {"use_edge_history", "1"}});
    if (c.gauss) {
      // The braces matter: as a statement, GaussEdge(p) would declare a variable named p instead
      // of constructing an object from the map.
      EXPECT_THROW(GaussEdge{p}, std::invalid_argument) << c.key << c.value;
    } else {
      EXPECT_THROW(ColorHistoryEdge{p}, std::invalid_argument) << c.key << c.value;
    }
  }
  // Text that does not parse surfaces as boost's own exception, whereas a readable value out of
  // range gives std::invalid_argument.
  EXPECT_THROW(ColorHistoryEdge(ColorParams({{"beta_edge", "x"}})), boost::bad_lexical_cast);
  EXPECT_THROW(GaussEdge(ColorParams({{"use_l1_norm", "yes"}})), boost::bad_lexical_cast);
  EXPECT_NO_THROW(GaussEdge(ColorParams({{"win_size", "0"}})));  // the size follows sigma_gauss
}

TEST(ContrastEdges, WrongFramePlanesAreRefused) {
  auto frame = module_test::MakeModuleScene({.size = kSize});
  frame->floatWorkB = vmo::HetMem();  // no hand-area plane
  ColorHistoryEdge edge(ColorParams());
  Planes p(kSize);
  EXPECT_THROW(edge.AddEdgeWeightsAccelerated(*frame, p.h, p.v), std::invalid_argument);
  // One column too many is enough for refusal, and the row-range entry must check this as well,
  // even when asked for a single row.
  Planes wrong(cv::Size(kSize.width + 1, kSize.height));
  EXPECT_THROW(edge.AddEdgeWeightsSimpleRows(*frame, wrong.h, wrong.v, {0, 1}), std::invalid_argument);
}

TEST(VectorExp, FourLanesWithinTwoMillionthsOfStdExp) {
  using namespace vector_exp;
  float worst = 0.0f;
  // The step of 4 matches the four lanes, so the loop visits each thousandth from 0 down to
  // -88.003 once.
  for (int i = 0; i <= 88000; i += 4) {
    const Float4 x{-i * 1e-3f, -(i + 1) * 1e-3f, -(i + 2) * 1e-3f, -(i + 3) * 1e-3f};
    const Float4 y = Exp4(x);
    for (int lane = 0; lane < 4; ++lane) {
      const float want = std::exp(x[lane]);
      if (want >= FLT_MIN) {
        worst = std::max(worst, std::fabs(y[lane] - want) / want);
      } else {
        // Below the normal range the form flushes towards 0: the weight is 0 either way.
        EXPECT_LE(std::fabs(y[lane] - want), FLT_MIN) << x[lane];
      }
    }
  }
  EXPECT_LT(worst, 2e-6f);
  // Inputs below about -88.376 are clamped, so -1000 gives the same value as the limit. An input
  // of 0 must give exactly 1, otherwise zero contrast would not yield precisely gamma.
  const Float4 clamped = Exp4(Float4{-1000.0f, 0.0f, 1.0f, 88.0f});
  EXPECT_EQ(clamped[0], Exp4(Splat(-88.3762626647949f))[0]);
  EXPECT_EQ(clamped[1], 1.0f);
  EXPECT_NEAR(clamped[2], std::exp(1.0f), 2e-6f * std::exp(1.0f));
  EXPECT_NEAR(clamped[3], std::exp(88.0f), 2e-6f * std::exp(88.0f));
}

// Entries further apart than 2e-6 relative; gamma x exp(x) below gamma x FLT_MIN (gamma 10)
// underflows differently in the two exponentials and counts as equal.
int Mismatches(const cv::Mat& want, const cv::Mat& got) {
  int count = 0;
  for (int r = 0; r < want.rows; ++r) {
    for (int c = 0; c < want.cols; ++c) {
      const float a = want.at<float>(r, c), b = got.at<float>(r, c);
      count += std::fabs(a - b) > std::fabs(a) * 2e-6f + 10.0f * FLT_MIN;
    }
  }
  return count;
}

// Widths 40 and 37 (a tail that does not fill four lanes); the history has learned, so the
// dividers vary.
TEST(ContrastEdges, AcceleratedPathsMatchTheSimpleOnes) {
  // 40 is ten full groups of four; 37 is nine groups and one remaining pixel, and it also differs
  // from the width in the parameters.
  for (const int width : {40, 37}) {
    const cv::Size size(width, 30);
    for (auto& module : BothModules({{"use_edge_history", "1"}, {"use_adaptive_sigma", "1"}, {"bg_erode", "1"}})) {
      auto frame = module_test::MakeModuleScene({.size = size, .blockWall = true});
      for (int i = 0; i < 3; ++i) {
        Weights(*module, *frame);
        module->update(*frame);
      }
      // No update runs between the two calls, so both paths read the same learned dividers.
      const Planes simple = Weights(*module, *frame, Entry::Simple);
      const Planes fast = Weights(*module, *frame, Entry::Accelerated);
      // If the accelerated entry ran the simple path, the comparisons below would pass trivially,
      // so the flag is checked first.
      EXPECT_TRUE(module->UsesAccelerated()) << module->name;
      EXPECT_EQ(Mismatches(simple.h.Mat(), fast.h.Mat()), 0) << module->name << width;
      EXPECT_EQ(Mismatches(simple.v.Mat(), fast.v.Mat()), 0) << module->name << width;
      EXPECT_GT(cv::countNonZero(simple.h.Mat() < 9.0f), size.area() / 4);
    }
  }
}

}  // namespace
