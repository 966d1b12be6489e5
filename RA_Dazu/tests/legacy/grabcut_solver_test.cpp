// GrabCut solver and whole-frame graph weight source: cuts along colour edges, terminal and neighbour weights, absent components, hostile inputs.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "legacy/ColorHistoryBuffers.h"
#include "legacy/ColorHistoryModel.h"
#include "legacy/EdgeHistory.h"
#include "legacy/GrabCutColorModels.h"
#include "legacy/GrabCutSolver.h"
#include "legacy/GraphWeightSource.h"
#include "ue/UE_Config.h"

namespace {

using B = ColorHistoryBuffers;

// A colour picture with one label per pixel, stored in packed vectors that the solver takes as
// spans. Pixels start black and as background unless another label is given.
struct Frame {
  int width, height;
  std::vector<uint8_t> color;   // B, G, R
  std::vector<uint8_t> labels;
  Frame(int w, int h, uint8_t label = 1) : width(w), height(h), color(size_t(w) * h * 3, 0), labels(size_t(w) * h, label) {}
  void Paint(int x, int y, cv::Vec3b bgr) {
    std::memcpy(&color[(size_t(y) * width + x) * 3], bgr.val, 3);
  }
  uint8_t& Label(int x, int y) { return labels[size_t(y) * width + x]; }
};

// Foreground 8 on the left, background 1 on the right, a ten-pixel uncertain band between them
// (columns 15 .. 24) whose colour changes from red to blue between columns 19 and 20.
Frame RedBlueBand() {
  Frame f(40, 20);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      // The colour changes at column 20 while the labels change at 15 and 25, so the labels alone
      // cannot tell where in the band the cut belongs.
      f.Paint(x, y, x < 20 ? cv::Vec3b(30, 20, 220) : cv::Vec3b(220, 40, 30));
      f.Label(x, y) = x < 15 ? 8 : x < 25 ? 2 : 1;
    }
  return f;
}

// Components whose raw values would poison a cut: a global model switched off (likelihoods 0, 0)
// while the solver's global term is on, and a confident colour history whose variances are 0.
struct HostileComponents {
  UE_Config cfg;
  // Declared before the data set is made and destroyed after the destructor body has released it,
  // so the set does not outlive its factory.
  DataFactoryPtr factory{CreateDataFactory()};
  ColorHistoryModel history;
  GrabCutColorModels models;
  UE_Data* set = nullptr;

  HostileComponents(int w, int h) {
    // Switches the model itself off but leaves the solver's own setting alone, so the solver still
    // asks for likelihoods and gets zeros.
    cfg.color_model_global = false;
    factory->AddBuffer(B::kColorName, {w, h, 7});
    history.Init(w, h, &cfg, factory.get());
    models.Init(w, h, &cfg);
    // The set is created after history.Init has been given the factory, because the history
    // buffers fetched by name below have to exist in it.
    set = factory->CreateData();
    history.Reset(set);
    auto* valid = static_cast<uint8_t*>(set->GetBuffer(B::kNames[B::kValid])->DataNoWait());
    auto* lighting = static_cast<float*>(set->GetBuffer(B::kNames[B::kLightingConfidence])->DataNoWait());
    // Reset leaves an empty history; setting only the valid flag and the lighting confidence makes
    // it look trustworthy while the variances stay 0.
    std::memset(valid, 1, size_t(w) * h);
    std::fill_n(lighting, size_t(w) * h, 1.0f);
  }
  // The set is released by hand, as the raw pointer does not do it.
  ~HostileComponents() { set->Release(); }
};

// NodeAt can give a null pointer for a pixel without a node; that counts as not finite here.
bool Finite(const GrabCutSolver::Graph::Node* n) { return n && std::isfinite(n->residual); }

}  // namespace

TEST(GrabCutSolver, BandSplitsAtTheColourEdge) {
  // The colour edge has to be found both by the neighbour weights alone and with the trained
  // models added.
  for (const bool withModels : {false, true}) {
    SCOPED_TRACE(withModels ? "trained colour models" : "no components");
    UE_Config cfg;
    const Frame f = RedBlueBand();
    GrabCutColorModels models;
    if (withModels) {
      models.Init(f.width, f.height, &cfg);
      // Trains on the definite pixels of this very frame: red under label 8 and blue under label
      // 1.
      models.UpdateFull(f.color, f.labels);
    }
    GrabCutSolver solver;
    solver.Init(f.width, f.height, &cfg);
    // 77 is not a label used here, so a pixel that still holds it was not written.
    std::vector<uint8_t> out(f.labels.size(), 77);
    solver.Run(f.color, f.labels, out, nullptr, nullptr, nullptr, withModels ? &models : nullptr, nullptr, nullptr,
               nullptr);
    EXPECT_GT(solver.Beta(), 0.0f);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        // Definite pixels keep 77, since Run writes only the uncertain ones: 15 to 19 become
        // foreground 8 and 20 to 24 background 4.
        const uint8_t expected = x < 15 || x >= 25 ? 77 : x < 20 ? 8 : 4;
        ASSERT_EQ(out[size_t(y) * f.width + x], expected) << x << "," << y;
      }
    solver.Release();
  }
}

TEST(GrabCutSolver, NoUncertainPixelsLeaveTheOutputAlone) {
  UE_Config cfg;
  Frame f = RedBlueBand();
  // Turns the uncertain band into foreground; the colour edge stays in the picture.
  for (auto& l : f.labels) l = l == 2 ? 8 : l;
  GrabCutSolver solver;
  solver.Init(f.width, f.height, &cfg);
  std::vector<uint8_t> out(f.labels.size(), 77);
  solver.Run(f.color, f.labels, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Beta is 0 despite the colour edge, and no graph is built: without uncertain pixels there is
  // nothing to cut.
  EXPECT_EQ(solver.Beta(), 0.0f);
  EXPECT_EQ(solver.GraphOf().NodeCount(), 0);
  EXPECT_EQ(solver.GraphOf().Flow(), 0.0f);
  EXPECT_EQ(out, std::vector<uint8_t>(f.labels.size(), 77));
}

TEST(GrabCutSolver, LoneCornerPixelFollowsTheStrongerNeighbour) {
  struct Case {
    int left, below;  // colour differences to the foreground on the left and the background below
    uint8_t expected;
  };
  // The smaller difference makes the stronger link. With 10 to the left and 40 below the pixel
  // goes to the foreground, with 10 and 5 to the background.
  for (const Case c : {Case{10, 40, 8}, Case{10, 5, 4}, Case{0, 40, 8}}) {
    SCOPED_TRACE(testing::Message() << "left " << c.left << ", below " << c.below);
    UE_Config cfg;
    // With the other terms off, the pixel has only its links to the two neighbours to go by.
    cfg.grabcut_region_term_enable = cfg.grabcut_history_term_enable = cfg.grabcut_global_model_enable = false;
    cfg.grabcut_regional_model_enable = cfg.grabcut_geodesic_enable = false;
    Frame f(4, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) f.Paint(x, y, {100, 100, 100});
    // The corner pixel (3, 0) is the only uncertain one, with a foreground pixel on its left and a
    // default background pixel below.
    f.Label(3, 0) = 2;
    f.Label(2, 0) = 8;
    f.Paint(2, 0, {uint8_t(100 + c.left), 100, 100});
    f.Paint(3, 1, {uint8_t(100 + c.below), 100, 100});
    GrabCutSolver solver;
    solver.Init(4, 3, &cfg);
    std::vector<uint8_t> out = f.labels;
    solver.Run(f.color, f.labels, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(out[3], c.expected);
    if (c.left == 0) {
      // Beta is 0 here although the pixel below differs by 40.
      EXPECT_EQ(solver.Beta(), 0.0f);
    }
    const auto& g = solver.GraphOf();
    // One uncertain pixel and its two direct neighbours; the other nine definite pixels get no
    // node.
    EXPECT_EQ(g.NodeCount(), 3);
    EXPECT_EQ(g.WhatSegment(solver.NodeAt(2)), 0);      // the foreground seed
    EXPECT_EQ(g.WhatSegment(solver.NodeAt(4 + 3)), 1);  // the background seed
  }
}

TEST(GrabCutSolver, DefiniteNeighbourLabelledZeroHasNoTerminalWeights) {
  UE_Config cfg;
  Frame f(3, 1);
  // The left neighbour is definite but has label 0, which is neither foreground nor background, so
  // it ties its node to no terminal.
  f.labels = {0, 2, 8};
  GrabCutSolver solver;
  solver.Init(3, 1, &cfg);
  std::vector<uint8_t> out = f.labels;
  solver.Run(f.color, f.labels, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(solver.NodeAt(0), nullptr);
  EXPECT_EQ(solver.NodeAt(0)->residual, 0.0f);
  // The foreground neighbour keeps its whole terminal weight: with no background seed there is
  // nowhere for flow to go, so the flow is 0 and the middle pixel joins the foreground.
  EXPECT_EQ(solver.NodeAt(2)->residual, 375.0f);
  EXPECT_EQ(solver.GraphOf().Flow(), 0.0f);
  EXPECT_EQ(out[1], 8);
}

TEST(GrabCutSolver, HostileComponentsGiveFiniteCapacities) {
  const Frame f = RedBlueBand();
  HostileComponents k(f.width, f.height);
  GrabCutSolver solver;
  solver.Init(f.width, f.height, &k.cfg);
  std::vector<uint8_t> out = f.labels;
  solver.Run(f.color, f.labels, out, nullptr, &k.history, nullptr, &k.models, nullptr, k.set, k.set);
  for (int i = 0; i < f.width * f.height; ++i)
    if (f.labels[size_t(i)] == 2) {
      // NaN or infinity in a term would show up in the residual of the node. Only uncertain pixels
      // are checked.
      ASSERT_TRUE(Finite(solver.NodeAt(i))) << i;
      // Either side is accepted: the test asks for a valid decision, not for a particular one.
      EXPECT_TRUE(out[size_t(i)] == 4 || out[size_t(i)] == 8);
    }
  EXPECT_TRUE(std::isfinite(solver.GraphOf().Flow()));
}

TEST(GrabCutSolver, RefusesPlanesOfAnotherSizeAndKeepsDebugPlanesOnRequest) {
  const Frame f = RedBlueBand();
  UE_Config cfg;
  GrabCutSolver solver;
  solver.Init(f.width, f.height, &cfg);
  // Without the debug flag the plane is empty instead of filled with zeros.
  EXPECT_TRUE(solver.Inspection(GrabCutSolver::kHorizontalWeight).empty());
  std::vector<uint8_t> out(f.labels.size(), 77);
  // Exactly one row short, so the length still fits the width and only a check of the full size
  // notices it.
  const std::span<const uint8_t> short_labels(f.labels.data(), f.labels.size() - size_t(f.width));
  EXPECT_THROW(solver.Run(f.color, short_labels, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
               std::invalid_argument);
  EXPECT_THROW(solver.Run(std::span(f.color).first(10), f.labels, out, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
               std::invalid_argument);
  // Components have a size of their own, and one made for a wider frame is refused just like a
  // short plane.
  EdgeHistory other(f.width + 1, f.height, &cfg);
  EXPECT_THROW(solver.Run(f.color, f.labels, out, nullptr, nullptr, &other, nullptr, nullptr, nullptr, nullptr),
               std::invalid_argument);
  // All refused runs must fail before they write any output.
  EXPECT_EQ(out, std::vector<uint8_t>(f.labels.size(), 77));
  GrabCutSolver unready;
  EXPECT_THROW(unready.Run(f.color, f.labels, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
               std::logic_error);

  // A second solver is set up after the flag is switched on, so the flag is already there at its
  // Init.
  cfg.grabcut_debug_planes = true;
  GrabCutSolver debug;
  debug.Init(f.width, f.height, &cfg);
  debug.Run(f.color, f.labels, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const auto horizontal = debug.Inspection(GrabCutSolver::kHorizontalWeight);
  ASSERT_EQ(horizontal.size(), f.labels.size());
  // Entry x describes the link to the left neighbour: 16 joins two red pixels, and 20 joins red
  // column 19 with blue column 20.
  EXPECT_FLOAT_EQ(horizontal[16], 1.0f);        // flat red: the full edge weight
  EXPECT_LT(horizontal[20], 0.5f);              // across the colour edge
  EXPECT_EQ(horizontal[5], 0.0f);               // no edge inside the foreground
}

TEST(GraphWeightSource, FlatFrameGivesTheFullEdgeWeightFromColumnAndRowOne) {
  UE_Config cfg;
  Frame f(7, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) f.Paint(x, y, {90, 90, 90});
  GraphWeightSource source(7, 5, &cfg);
  EXPECT_STREQ(source.Name(), "GraphWeight");
  // -1 marks a source that has not been prepared; a flat frame gives 0 after Prepare, so the two
  // can be told apart.
  EXPECT_EQ(source.Beta(), -1.0f);
  source.Prepare(f.color, f.labels, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(source.Beta(), 0.0f);
  // The planes start at 3 to show that weights are added and not assigned: 3 + 75 = 78.
  cv::Mat h(5, 7, CV_32F, cv::Scalar(3.0f)), v(5, 7, CV_32F, cv::Scalar(3.0f));
  source.AddEdgeWeights(h, v);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // Column 0 has no left neighbour and keeps its 3; row 0 does the same in the vertical plane.
      EXPECT_EQ(h.at<float>(y, x), x == 0 ? 3.0f : 78.0f) << x << "," << y;
      EXPECT_EQ(v.at<float>(y, x), y == 0 ? 3.0f : 78.0f) << x << "," << y;
    }
  // Every optional component absent: no terminal terms at all.
  cv::Mat fg(5, 7, CV_32F, cv::Scalar(0.0f)), bg(5, 7, CV_32F, cv::Scalar(0.0f));
  source.AddNodeWeights(fg, bg);
  EXPECT_EQ(cv::countNonZero(fg), 0);
  EXPECT_EQ(cv::countNonZero(bg), 0);
}

TEST(GraphWeightSource, EdgeHistoryDampsOnlyBackgroundEdges) {
  UE_Config cfg;
  Frame f(8, 4);
  // Neighbouring columns differ by 3 x 40 = 120, in every row alike.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) f.Paint(x, y, x % 2 ? cv::Vec3b(60, 60, 60) : cv::Vec3b(100, 100, 100));
  EdgeHistory edges(8, 4, &cfg);
  edges.Update(f.color, f.labels);  // every pixel background: a confident left edge of 120 everywhere
  f.labels = std::vector<uint8_t>(32, 1);
  // Rows 0 to 3 now carry labels 1, 4, 8 and 2 over the same colours, so a difference between rows
  // can only come from the label.
  for (int x = 0; x < 8; ++x) f.Label(x, 1) = 4, f.Label(x, 2) = 8, f.Label(x, 3) = 2;
  GraphWeightSource damped(8, 4, &cfg), plain(8, 4, &cfg);
  damped.Prepare(f.color, f.labels, nullptr, nullptr, &edges, nullptr, nullptr, nullptr, nullptr);
  plain.Prepare(f.color, f.labels, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int y = 0; y < 4; ++y) {
    SCOPED_TRACE(y);
    const float d = damped.HorizontalEdgeWeight(3, y), p = plain.HorizontalEdgeWeight(3, y);
    // A colour edge known from the background counts for less, which makes the link stronger and
    // harder to cut. Labels 1 and 4 get this; foreground 8 and uncertain 2 keep the plain weight.
    if (y < 2)
      EXPECT_GT(d, p);
    else
      EXPECT_EQ(d, p);
  }
}

TEST(GraphWeightSource, HostileComponentsAndBadPlanes) {
  const Frame f = RedBlueBand();
  HostileComponents k(f.width, f.height);
  GraphWeightSource source(f.width, f.height, &k.cfg);
  cv::Mat fg(f.height, f.width, CV_32F, cv::Scalar(0.0f)), bg = fg.clone();
  // The weights depend on the frame given to Prepare, so asking earlier is an error of call order.
  EXPECT_THROW(source.AddNodeWeights(fg, bg), std::logic_error);
  EXPECT_THROW(source.NodeWeights(0, 0), std::logic_error);
  source.Prepare(f.color, f.labels, nullptr, &k.history, nullptr, &k.models, nullptr, k.set, k.set);
  source.AddNodeWeights(fg, bg);
  // checkRange fails on NaN and infinity, which zero variances or zero likelihoods could otherwise
  // bring in.
  EXPECT_TRUE(cv::checkRange(fg) && cv::checkRange(bg));
  // The history term alone: its two shares add up to the history weight.
  const auto [F, Bw] = source.NodeWeights(3, 4);
  // The likelihoods are turned into shares of one fixed weight, and the model that is switched off
  // must add nothing to the sum.
  EXPECT_FLOAT_EQ(F + Bw, k.cfg.grabcut_history_weight);

  cv::Mat shortPlane(f.height - 1, f.width, CV_32F, cv::Scalar(0.0f));
  EXPECT_THROW(source.AddNodeWeights(shortPlane, bg), std::invalid_argument);
  cv::Mat wide(f.height, f.width * 2, CV_32F, cv::Scalar(0.0f));
  // The size is right, but the rows are twice as far apart as their width, so the view is not
  // continuous; such a plane is refused.
  cv::Mat strided = wide.colRange(0, f.width);
  EXPECT_THROW(source.AddEdgeWeights(strided, bg), std::invalid_argument);
  // An entry belongs to the link to the left neighbour, so column 0 has none; asking for one is
  // out of range.
  EXPECT_THROW(source.HorizontalEdgeWeight(0, 3), std::out_of_range);
  EXPECT_THROW(source.VerticalEdgeWeight(f.width, 3), std::out_of_range);
  const std::span<const uint8_t> shortLabels(f.labels.data(), f.labels.size() - size_t(f.width));
  EXPECT_THROW(source.Prepare(f.color, shortLabels, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
               std::invalid_argument);
  // A refused Prepare leaves the earlier state whole, so the source can still be used afterwards.
  EXPECT_EQ(source.NodeWeights(3, 4), std::make_pair(F, Bw));  // still the frame prepared before
}

TEST(GraphWeightSource, ConcurrentNodeAndEdgeAdditions) {
  UE_Config cfg;
  const Frame f = RedBlueBand();
  GrabCutColorModels models;
  models.Init(f.width, f.height, &cfg);
  models.UpdateFull(f.color, f.labels);
  GraphWeightSource source(f.width, f.height, &cfg);
  // Prepare has to finish before the thread starts; from then on both calls only read the source.
  source.Prepare(f.color, f.labels, nullptr, nullptr, nullptr, &models, nullptr, nullptr, nullptr);
  auto zero = [&] { return cv::Mat(f.height, f.width, CV_32F, cv::Scalar(0.0f)); };
  cv::Mat fg = zero(), bg = zero(), h = zero(), v = zero();
  // The two calls write to separate planes, so they need no lock between them.
  std::thread nodes([&] { source.AddNodeWeights(fg, bg); });
  source.AddEdgeWeights(h, v);
  // Joining first makes sure fg and bg are complete before they are compared.
  nodes.join();
  // The same additions one after the other give the reference; the results must be equal to the
  // last bit.
  cv::Mat fg2 = zero(), bg2 = zero(), h2 = zero(), v2 = zero();
  source.AddNodeWeights(fg2, bg2);
  source.AddEdgeWeights(h2, v2);
  EXPECT_EQ(cv::norm(fg, fg2), 0.0);
  EXPECT_EQ(cv::norm(h, h2), 0.0);
  // Column 17 lies in the uncertain band on its red side, where the model trained on the red
  // foreground has to win.
  EXPECT_GT(fg.at<float>(5, 17), bg.at<float>(5, 17));  // red: the foreground model
}
