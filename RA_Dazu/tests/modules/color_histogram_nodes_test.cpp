// Colour histogram node modules: parameters, the three ways of learning, the weight rows, the
// hand model, external weights, frames that do not fit and parallel rows.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "modules/AggressiveColorHistogramNode.h"
#include "modules/ColorHistogramNode.h"
#include "modules/ConservativeColorHistogramNode.h"
#include "modules/ExternalWeightNode.h"
#include "modules/HandColorHistogramNode.h"
#include "utils/het_mem.h"

namespace {

using module_test::MakeUniformScene;
using module_test::NodeWeights;
using module_test::PaintScene;

const cv::Size kSize(24, 18);
// Channels are in OpenCV's blue, green, red order. The shirt, the wall and the unseen colour lie
// many cells apart, so the neighbour votes of one never reach the cell of another.
const cv::Vec3b kShirt(40, 80, 200);
const cv::Vec3b kWall(180, 120, 60);
const cv::Vec3b kUnseen(10, 250, 130);

int Bin(const cv::Vec3b& c) { return BgrHistogram::BinIndex(c[0], c[1], c[2]); }

// The three 64 x 64 x 64 forms, each with its own parameters.
struct Form {
  const char* name;
  // Builds a new module on each call, so no learned state passes from one test or form to the
  // next.
  std::function<std::unique_ptr<ColorHistogramNode>(const ParamMap&)> make;
};

const std::vector<Form>& Forms() {
  // The order matters: OneUpdateOfEachForm looks up its expected numbers by position, plain first,
  // then aggressive, then conservative.
  static const std::vector<Form> forms = {
      {"ColorHistogramNode", [](const ParamMap& p) { return std::make_unique<ColorHistogramNode>(p); }},
      {"AggressiveColorHistogramNode",
       [](const ParamMap& p) { return std::make_unique<AggressiveColorHistogramNode>(p); }},
      {"ConservativeColorHistogramNode",
       [](const ParamMap& p) { return std::make_unique<ConservativeColorHistogramNode>(p); }},
  };
  return forms;
}

// Runs the simple entry on a plane filled with `start` and returns the result. The clone is needed
// because the plane's storage belongs to the local HetMem, which is gone after the return.
cv::Mat Weights(NodeWeightModule& module, const vmo::Frame& frame, float start = 0.0f) {
  vmo::HetMem w = NodeWeights(frame.colorWork.Mat().size(), start);
  module.AddNodeWeightsSimple(frame, w);
  return w.Mat().clone();
}

// Left half the shirt on the person's side well inside the margin, right half the wall well on
// the background side.
std::unique_ptr<vmo::Frame> HalfAndHalf() {
  // 25 lies beyond the default fg_erode of 20 and -25 beyond the bg_erode of 0, so with default
  // margins both halves can be sampled.
  auto frame = MakeUniformScene(kSize, kShirt, 25.0f);
  PaintScene(*frame, cv::Rect(kSize.width / 2, 0, kSize.width / 2, kSize.height), kWall, -25.0f);
  return frame;
}

TEST(ColorHistogramNode, NamesFlagsAndParameters) {
  // Whether the accelerated entry is offered depends on the processor, so the expectation is read
  // from the machine that runs the test.
  const bool neon = cv::checkHardwareSupport(CV_CPU_NEON);
  for (const Form& form : Forms()) {
    // The lexical cast accepts a leading plus sign, and a bool written as 1.
    auto module = form.make({{"gamma", "3"}, {"update_interval", "+4"}, {"use_log", "1"}});
    EXPECT_EQ(module->name, form.name);
    EXPECT_FALSE(module->serial);
    EXPECT_EQ(module->UsesAccelerated(), neon) << form.name;
    EXPECT_FLOAT_EQ(module->gamma, 3.0f);
    // Derived from gamma as a tenth of it: 3 gives 0.3 here, and 2 gives 0.2 for the hand module
    // below.
    EXPECT_FLOAT_EQ(module->log_gamma, 0.3f);
    EXPECT_EQ(module->update_interval, 4);
    EXPECT_TRUE(module->use_log);
    // From here on the keys were not given, so these are the defaults.
    EXPECT_TRUE(module->use_gauss_color);
    EXPECT_FLOAT_EQ(module->fg_erode, 20.0f);
    EXPECT_FLOAT_EQ(module->bg_erode, 0.0f);
    EXPECT_FLOAT_EQ(module->update_rate, 0.9f);
    EXPECT_FLOAT_EQ(module->log_likelihood_thres, 4.0f);
  }
  HandColorHistogramNode hand(ParamMap{{"gamma", "2"}});
  EXPECT_EQ(hand.name, "HandColorHistogramNode");
  EXPECT_FALSE(hand.serial);
  EXPECT_EQ(hand.flags.load(), 3);
  EXPECT_FLOAT_EQ(hand.log_gamma, 0.2f);
  EXPECT_FLOAT_EQ(hand.fg_prob, 0.008f);
  // 64 hue cells by 64 saturation cells.
  EXPECT_EQ(hand.GetHistogram().size(), 4096u);
  ExternalWeightNode external(ParamMap{{"gamma", "x"}});  // reads no key
  EXPECT_EQ(external.name, "ExternalWeightNode");

  // These parse as integers but are out of range, so the error is invalid_argument instead of a
  // failed cast, and its text has to name the key.
  for (const char* interval : {"0", "-3"}) {
    try {
      ColorHistogramNode module(ParamMap{{"update_interval", interval}});
      // Reached only if the constructor accepted the value.
      ADD_FAILURE() << interval;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("update_interval"), std::string::npos) << e.what();
    }
  }
  // None of these may be half accepted. 4294967297 is 2^32 + 1, which would become a valid
  // interval of 1 if it were cut down to 32 bits, and the cast reads only 0 or 1 as a bool.
  for (const ParamMap& malformed : std::vector<ParamMap>{{{"gamma", "x"}},
                                                         {{"update_interval", "1.5"}},
                                                         {{"update_interval", ""}},
                                                         {{"update_interval", "4294967297"}},
                                                         {{"use_log", "yes"}}}) {
    EXPECT_THROW(ConservativeColorHistogramNode{malformed}, boost::bad_lexical_cast);
  }
  // A valid number followed by other characters is refused as a whole.
  EXPECT_THROW(HandColorHistogramNode(ParamMap{{"fg_prob", "0.1x"}}), boost::bad_lexical_cast);
}

TEST(ColorHistogramNode, UpdateIntervalAppliesToThePlainFormOnly) {
  auto frame = HalfAndHalf();
  for (const Form& form : Forms()) {
    auto module = form.make({{"update_interval", "3"}});
    std::vector<int> learned;
    for (int call = 1; call <= 9; ++call) {
      // A learning call is recognised by a changed total. This works because nine updates from an
      // empty model stay far from the value where blending no longer moves it: the plain total
      // goes 0, 0.1, 0.19, 0.271 over its three.
      const float before = module->ForegroundModel().total;
      module->update(*frame);
      if (module->ForegroundModel().total != before) learned.push_back(call);
    }
    const bool plain = std::string(form.name) == "ColorHistogramNode";
    // With an interval of 3 the plain form learns on calls 3, 6 and 9; the other two ignore the
    // key and learn on each call.
    EXPECT_EQ(learned, plain ? std::vector<int>({3, 6, 9}) : std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9}))
        << form.name;
  }
}

TEST(ColorHistogramNode, OneUpdateOfEachForm) {
  // Interior cells: 3 own + 6 neighbour votes per pixel.
  const float r = 0.9f;
  auto frame = HalfAndHalf();
  // Numbers for one blend into an empty model, where only the new share of 1 - 0.9 = 0.1 counts.
  // Of nine votes the own cell takes three, so 0.1 * 3 / 9 = 0.0333, and a neighbour takes one,
  // 0.0111. The aggressive form divides by the votes of both equal halves together, which halves
  // these to 0.0167 and 0.0056.
  struct Expected {
    float ownCell, neighbourCell, total;
  };
  // Plain and conservative: each sample on its own scale; aggressive: half the joint total each.
  const std::vector<Expected> expected = {{(1 - r) / 3, (1 - r) / 9, 1 - r},
                                          {(1 - r) / 6, (1 - r) / 18, (1 - r) / 2},
                                          {(1 - r) / 3, (1 - r) / 9, 1 - r}};
  for (size_t f = 0; f < Forms().size(); ++f) {
    auto module = Forms()[f].make({{"use_gauss_color", "0"}});  // the blur would mix the halves
    module->update(*frame);
    for (const BgrHistogram* model : {&module->ForegroundModel(), &module->BackgroundModel()}) {
      // The foreground model has seen only the shirt and the background model only the wall, so
      // each is checked around its own colour.
      const int k = model == &module->ForegroundModel() ? Bin(kShirt) : Bin(kWall);
      EXPECT_NEAR(model->Bin(k), expected[f].ownCell, 1e-6f) << Forms()[f].name;
      EXPECT_NEAR(model->Bin(k + 1), expected[f].neighbourCell, 1e-6f) << Forms()[f].name;
      // One step down on the coarsest axis, where the line above goes one step up on the finest.
      // Both neighbours exist because the colours lie inside the grid.
      EXPECT_NEAR(model->Bin(k - 4096), expected[f].neighbourCell, 1e-6f) << Forms()[f].name;
      EXPECT_NEAR(model->total, expected[f].total, 1e-6f) << Forms()[f].name;
    }
    EXPECT_EQ(module->GetForegroundHistogram().size(), 262144u);
    // The exported vector must use the same cell order as BinIndex, or callers would read other
    // colours.
    EXPECT_EQ(module->GetForegroundHistogram()[Bin(kShirt)], module->ForegroundModel().Bin(Bin(kShirt)));
    EXPECT_EQ(module->GetBackgroundHistogram()[Bin(kShirt)], 0.0f);
  }
}

TEST(ColorHistogramNode, MarginsDecideWhatIsSampled) {
  // Signed 15 is inside fg_erode 20; 0 is not beyond bg_erode 0: the plain and conservative forms
  // take nothing of either, the aggressive form goes by the alpha alone.
  auto frame = MakeUniformScene(kSize, kShirt, 15.0f);
  // Top half wall at 0, bottom half shirt at 15, so each colour sits just short of its own margin.
  PaintScene(*frame, cv::Rect(0, 0, kSize.width, kSize.height / 2), kWall, 0.0f);
  for (const Form& form : Forms()) {
    auto module = form.make({});
    module->update(*frame);
    const bool aggressive = std::string(form.name) == "AggressiveColorHistogramNode";
    EXPECT_EQ(module->ForegroundModel().Bin(Bin(kShirt)) > 0.0f, aggressive) << form.name;
    EXPECT_EQ(module->BackgroundModel().Bin(Bin(kWall)) > 0.0f, aggressive) << form.name;
  }
  // Beyond the margins but with the other alpha: the plain form asks for agreement, the
  // conservative form does not read the alpha.
  auto disagreeing = HalfAndHalf();
  // Only the alpha changes; the signed values stay at 25 and -25. A difference between the two
  // models can therefore come only from reading the alpha.
  disagreeing->alphaWork.Mat().setTo(cv::Scalar(128));
  ColorHistogramNode plain(ParamMap{});
  ConservativeColorHistogramNode conservative(ParamMap{});
  plain.update(*disagreeing);
  conservative.update(*disagreeing);
  EXPECT_EQ(plain.ForegroundModel().Bin(Bin(kShirt)), 0.0f);
  EXPECT_GT(conservative.ForegroundModel().Bin(Bin(kShirt)), 0.0f);
}

// Black falls into the first cell and white into the last. Those two cells must stay empty
// although their neighbours are filled.
TEST(ColorHistogramNode, PureBlackAndWhiteGiveOnlyNeighbourVotes) {
  auto frame = MakeUniformScene(kSize, cv::Vec3b(0, 0, 0), 25.0f);
  PaintScene(*frame, cv::Rect(0, 0, kSize.width, kSize.height / 2), cv::Vec3b(255, 255, 255), 25.0f);
  for (const Form& form : Forms()) {
    // Without blur the two colours stay pure along the line where they meet, so no votes land in
    // cells between them.
    auto module = form.make({{"use_gauss_color", "0"}});
    module->update(*frame);
    const BgrHistogram& fg = module->ForegroundModel();
    EXPECT_EQ(fg.Bin(0), 0.0f) << form.name;
    EXPECT_EQ(fg.Bin(262143), 0.0f) << form.name;
    // Each corner cell has three neighbours inside the grid, one per axis, at distances 1, 64 and
    // 4096. Both colours cover half the picture, so in the plain form each of the six cells ends
    // at about 0.1 / 6 = 0.0167.
    for (int k : {1, 64, 4096, 262142, 262143 - 64, 262143 - 4096}) EXPECT_GT(fg.Bin(k), 0.0f) << form.name << " " << k;
    // Only the neighbour votes are left, each sample normalised over them.
    float sum = 0.0f;
    for (float v : module->GetForegroundHistogram()) sum += v;
    // The dropped centre votes must not count in the normalisation, otherwise the cells would sum
    // to less than the total.
    EXPECT_NEAR(sum, fg.total, 1e-6f) << form.name;
  }
}

TEST(ColorHistogramNode, UpdateWithoutForegroundSamplesScalesTheModel) {
  const float r = 0.9f;
  auto learn = HalfAndHalf();
  // Wall on the background side everywhere, so the second update finds no foreground pixel at all.
  auto background = MakeUniformScene(kSize, kWall, -25.0f);
  for (const Form& form : Forms()) {
    auto module = form.make({});
    module->update(*learn);
    const std::vector<float> before = module->GetForegroundHistogram();
    const float total = module->ForegroundModel().total;
    module->update(*background);
    const std::vector<float> after = module->GetForegroundHistogram();
    // Compared exactly: the empty sample adds zero, so a cell is just 0.9 times its old value.
    for (int k : {Bin(kShirt), Bin(kShirt) + 1, Bin(kShirt) - 64}) EXPECT_EQ(after[k], r * before[k]) << form.name;
    const bool plain = std::string(form.name) == "ColorHistogramNode";
    // The plain form blends a total of 1 - r whatever it sampled; the others blend the sample's 0.
    EXPECT_FLOAT_EQ(module->ForegroundModel().total, plain ? r * total + (1 - r) : r * total) << form.name;
  }
  HandColorHistogramNode hand(ParamMap{});
  auto handFrame = MakeUniformScene(kSize, kShirt, 25.0f);
  // The hand module learns where this plane marks the hand and the region label is 3, so here the
  // whole picture is a sample.
  handFrame->floatWorkB.Mat().setTo(cv::Scalar(1.0f));
  handFrame->maskWork.Mat().setTo(cv::Scalar(3));
  hand.update(*handFrame);
  const std::vector<float> before = hand.GetHistogram();
  handFrame->maskWork.Mat().setTo(cv::Scalar(0));  // no definite foreground: no hand sample
  hand.update(*handFrame);
  const std::vector<float> after = hand.GetHistogram();
  for (size_t k = 0; k < before.size(); ++k) ASSERT_EQ(after[k], r * before[k]) << k;
  // The hand total follows the plain form: 0.9 * 0.1 + 0.1 = 0.19, although the second sample was
  // empty.
  EXPECT_FLOAT_EQ(hand.HandModel().total, r * (1 - r) + (1 - r));
}

TEST(ColorHistogramNode, ResetClearsTheColourModelsOnly) {
  auto frame = HalfAndHalf();
  // With an interval of 2 the calls with an even counter learn, which makes it visible whether
  // Reset touches the counter.
  ColorHistogramNode module(ParamMap{{"update_interval", "2"}});
  module.update(*frame);
  module.update(*frame);
  ASSERT_GT(module.ForegroundModel().total, 0.0f);
  module.update(*frame);  // counter 3
  module.Reset();
  EXPECT_EQ(module.ForegroundModel().total, 0.0f);
  EXPECT_EQ(cv::countNonZero(module.ForegroundModel().bins), 0);
  EXPECT_EQ(cv::countNonZero(module.BackgroundModel().bins), 0);
  // Reset must leave the counter alone. Had it gone back to 0, the next call would be number 1 and
  // would not learn.
  EXPECT_EQ(module.UpdateCount(), 3);
  module.update(*frame);  // counter 4: learns again at once
  EXPECT_GT(module.ForegroundModel().Bin(Bin(kShirt)), 0.0f);

  HandColorHistogramNode hand(ParamMap{});
  frame->floatWorkB.Mat().setTo(cv::Scalar(1.0f));
  frame->maskWork.Mat().setTo(cv::Scalar(3));
  hand.update(*frame);
  // The hand model is meant to outlive a Reset, so its total and cells are compared with what it
  // held before.
  const float total = hand.HandModel().total;
  hand.Reset();
  EXPECT_EQ(hand.HandModel().total, total);
  EXPECT_GT(cv::countNonZero(hand.HandModel().bins), 0);
}

TEST(ColorHistogramNode, WeightsOfOpenPixels) {
  auto learn = HalfAndHalf();
  ColorHistogramNode difference(ParamMap{{"gamma", "2"}});
  ColorHistogramNode logarithmic(ParamMap{{"gamma", "2"}, {"use_log", "1"}});
  // Both modules learn once from the same frame and differ only in use_log, so they hold the same
  // model. That is why f and b, read from one of them below, serve for both.
  difference.update(*learn);
  logarithmic.update(*learn);

  // Rows: shirt, wall, unseen; the last column of each is definite foreground.
  auto frame = MakeUniformScene(kSize, kShirt, 0.0f);
  PaintScene(*frame, cv::Rect(0, 6, kSize.width, 6), kWall, 0.0f);
  PaintScene(*frame, cv::Rect(0, 12, kSize.width, 6), kUnseen, 0.0f);
  // Only label 0 is open for colour weights; 3 here and the single 1 below must both keep a pixel
  // out.
  frame->maskWork.Mat().col(kSize.width - 1).setTo(cv::Scalar(3));
  frame->maskWork.Mat().at<uint8_t>(0, 0) = 1;

  const float f = logarithmic.ForegroundModel().Bin(Bin(kShirt));
  const float b = logarithmic.BackgroundModel().Bin(Bin(kWall));
  ASSERT_GT(f, 0.0f);
  // The expected values below assume that the shirt is unknown to the background model, so its
  // probability drops out of the formulas.
  ASSERT_EQ(logarithmic.BackgroundModel().Bin(Bin(kShirt)), 0.0f);
  const cv::Mat d = Weights(difference, *frame);
  const cv::Mat l = Weights(logarithmic, *frame);
  // The difference form is gamma * (f - b) / (f + b + 1e-6). With b = 0 it comes close to gamma
  // itself: an f of 0.03 gives 1.9999.
  EXPECT_NEAR(d.at<float>(3, 3), 2.0f * f / (f + 1e-6f), 1e-5f);
  EXPECT_NEAR(d.at<float>(8, 3), -2.0f * b / (b + 1e-6f), 1e-5f);
  // Neither model knows this colour, so the difference is 0; in the log form below both sides are
  // 1e-6 and ln(1) is 0 as well.
  EXPECT_EQ(d.at<float>(15, 3), 0.0f);
  // The 1e-6 keeps the ratio finite when one model is empty at the colour. An f of 0.03 gives 0.2
  // * ln(30001), about 2.06.
  EXPECT_NEAR(l.at<float>(3, 3), 0.2f * std::log((f + 1e-6f) / 1e-6f), 1e-4f);
  EXPECT_NEAR(l.at<float>(8, 3), -0.2f * std::log((b + 1e-6f) / 1e-6f), 1e-4f);
  EXPECT_EQ(l.at<float>(15, 3), 0.0f);
  for (const cv::Mat* w : {&d, &l}) {
    EXPECT_EQ(cv::countNonZero(w->col(kSize.width - 1)), 0);
    EXPECT_EQ(w->at<float>(0, 0), 0.0f);
    // The direct neighbour is open and gets its weight, so the label closes single pixels and not
    // whole rows.
    EXPECT_NE(w->at<float>(0, 1), 0.0f);
  }
  // The weights add to what the plane holds.
  const cv::Mat added = Weights(difference, *frame, 1.5f);
  EXPECT_NEAR(added.at<float>(3, 3), 1.5f + d.at<float>(3, 3), 1e-6f);
  // A closed pixel keeps the earlier 1.5 exactly.
  EXPECT_EQ(added.at<float>(3, kSize.width - 1), 1.5f);
}

TEST(HandColorHistogramNode, SamplesVotesAndRareColours) {
  HueSaturationHistogram votes;
  votes.AddSample(0, 255);    // cell (h 0, s 63): two neighbours inside the grid
  votes.AddSample(179, 100);  // hue cell 44: cell 45 gets a neighbour vote
  // A sample gives three votes to its own cell and one to each neighbour inside the grid. Cells
  // are four values wide, so hue 4 is cell 1, saturation 251 is cell 62 and hue 180 is cell 45.
  EXPECT_EQ(votes.Bin(HueSaturationHistogram::BinIndex(0, 255)), 3.0f);
  EXPECT_EQ(votes.Bin(HueSaturationHistogram::BinIndex(4, 255)), 1.0f);
  EXPECT_EQ(votes.Bin(HueSaturationHistogram::BinIndex(0, 251)), 1.0f);
  EXPECT_EQ(votes.Bin(HueSaturationHistogram::BinIndex(180, 100)), 1.0f);
  // The first sample sits in a corner and casts 3 + 2 votes, the second has all four neighbours
  // and casts 3 + 4.
  EXPECT_EQ(votes.total, 5.0f + 7.0f);

  // The hand is learned only where the hand area meets definite foreground.
  HandColorHistogramNode hand(ParamMap{{"gamma", "2"}});
  auto frame = MakeUniformScene(kSize, kShirt, 25.0f);
  frame->floatWorkB.Mat()(cv::Rect(0, 0, 12, kSize.height)).setTo(cv::Scalar(1.0f));
  // The hand covers columns 0 to 11 and the definite foreground columns 0 to 5, so just the first
  // six columns are learned.
  frame->maskWork.Mat()(cv::Rect(0, 0, 6, kSize.height)).setTo(cv::Scalar(3));
  hand.update(*frame);
  const cv::Vec3b hsv = frame->hsvWork.Mat().at<cv::Vec3b>(0, 0);
  const float p = hand.HandModel().Bin(HueSaturationHistogram::BinIndex(hsv[0], hsv[1]));
  // All samples share one colour away from the grid border, so its cell holds 3 of 7 votes, scaled
  // by the new share 0.1: about 0.0429.
  EXPECT_NEAR(p, 0.1f * 3.0f / 7.0f, 1e-6f);

  // Weights: the hand area only, the region plane not read; a known colour gets nothing, an
  // unseen one log_gamma ln(1e-10).
  PaintScene(*frame, cv::Rect(0, 9, kSize.width, 9), kUnseen, 25.0f);
  frame->maskWork.Mat().setTo(cv::Scalar(3));
  const cv::Mat w = Weights(hand, *frame);
  // The learned 0.0429 is above the default fg_prob of 0.008, so the colour is not rare and gets
  // no weight.
  EXPECT_EQ(w.at<float>(0, 0), 0.0f);
  // For an unseen colour the ratio is 0, and the 1e-10 keeps the logarithm finite: 0.2 * ln(1e-10)
  // is about -4.6, the strongest push this gamma allows.
  EXPECT_NEAR(w.at<float>(12, 0), 0.2f * std::log(1e-10f), 1e-4f);
  EXPECT_EQ(cv::countNonZero(w.colRange(12, kSize.width)), 0);
  // Rows 9 to 17 by columns 0 to 11, the unseen colour inside the hand.
  EXPECT_EQ(cv::countNonZero(w.rowRange(9, kSize.height).colRange(0, 12)), 9 * 12);

  // A model probability just below fg_prob: log_gamma ln(p / fg_prob + 1e-10).
  HandColorHistogramNode strict(ParamMap{{"gamma", "2"}, {"fg_prob", "0.05"}});
  frame = MakeUniformScene(kSize, kShirt, 25.0f);
  frame->floatWorkB.Mat().setTo(cv::Scalar(1.0f));
  frame->maskWork.Mat().setTo(cv::Scalar(3));
  strict.update(*frame);
  EXPECT_NEAR(Weights(strict, *frame).at<float>(4, 4), 0.2f * std::log(p / 0.05f + 1e-10f), 1e-5f);
}

TEST(ExternalWeightNode, ReplacesEarlierWeightsOnlyWithAFittingMatrix) {
  auto frame = HalfAndHalf();
  ColorHistogramNode colour(ParamMap{});
  colour.update(*frame);
  ExternalWeightNode external(ParamMap{});
  cv::Mat given(kSize, CV_32FC1);
  cv::randu(given, -3.0f, 3.0f);

  // After another module: only the matrix is left.
  vmo::HetMem w = NodeWeights(kSize);
  colour.AddNodeWeightsSimple(*frame, w);
  // Makes sure there is something to replace; on an empty plane, adding and replacing would look
  // the same.
  ASSERT_GT(cv::countNonZero(w.Mat()), 0);
  frame->externalNodeWeights = given;
  external.AddNodeWeightsSimple(*frame, w);
  // A largest difference of 0 means that the plane equals the matrix in each element.
  EXPECT_EQ(cv::norm(w.Mat(), given, cv::NORM_INF), 0.0);
  // The accelerated entry does the same and keeps bit 0.
  w = NodeWeights(kSize, 7.0f);
  external.AddNodeWeightsAccelerated(*frame, w);
  EXPECT_EQ(cv::norm(w.Mat(), given, cv::NORM_INF), 0.0);
  EXPECT_TRUE(external.UsesAccelerated());
  // A view with gaps between its rows is copied as well.
  cv::Mat wide(kSize.height, kSize.width + 5, CV_32FC1, cv::Scalar(0));
  // Rows of this view are 29 floats apart but only 24 long, so a copy of one solid block would put
  // values in the wrong places.
  given.copyTo(wide.colRange(5, kSize.width + 5));
  frame->externalNodeWeights = wide.colRange(5, kSize.width + 5);
  w = NodeWeights(kSize, 7.0f);
  external.AddNodeWeightsSimple(*frame, w);
  EXPECT_EQ(cv::norm(w.Mat(), given, cv::NORM_INF), 0.0);

  // Empty, mis-sized or mistyped: the plane keeps what it holds, in its own storage.
  for (const cv::Mat& unfit : {cv::Mat(), cv::Mat(kSize.height - 1, kSize.width, CV_32FC1, cv::Scalar(1)),
                               cv::Mat(kSize, CV_64FC1, cv::Scalar(1)), cv::Mat(kSize, CV_32FC2, cv::Scalar(1))}) {
    frame->externalNodeWeights = unfit;
    w = NodeWeights(kSize, 7.0f);
    // The address shows whether the plane was reallocated, which a plain OpenCV copy from a matrix
    // of another size or type would do.
    const void* storage = w.Mat().data;
    external.AddNodeWeightsSimple(*frame, w);
    EXPECT_EQ(w.Mat().data, storage);
    EXPECT_EQ(cv::norm(w.Mat(), cv::Mat(kSize, CV_32FC1, cv::Scalar(7.0f)), cv::NORM_INF), 0.0);
  }
  // An unfit matrix is ignored, but an unfit output plane is an error. The frame still carries the
  // last unfit matrix, so the plane is checked even when there is nothing to copy.
  vmo::HetMem wrongPlane(kSize.width + 1, kSize.height, vmo::HetMem::FMT_32FC1);
  EXPECT_THROW(external.AddNodeWeightsSimple(*frame, wrongPlane), std::invalid_argument);
}

TEST(ColorHistogramNode, FramesWhosePlanesDifferAreSkipped) {
  for (const Form& form : Forms()) {
    auto module = form.make({{"use_gauss_color", "0"}});
    auto frame = HalfAndHalf();
    // A good update comes first so that the model is not empty; a skipped frame can then be told
    // from one that scales the model.
    module->update(*frame);
    const std::vector<float> model = module->GetForegroundHistogram();
    // Smaller alpha and signed region planes would be read past their end.
    frame->alphaWork = vmo::HetMem(kSize.width, kSize.height - 2, vmo::HetMem::FMT_8UC1);
    frame->floatWorkA = vmo::HetMem(kSize.width - 1, kSize.height, vmo::HetMem::FMT_32FC1);
    module->update(*frame);
    // The frame is skipped as a whole: the old model is not even scaled by 0.9.
    EXPECT_EQ(module->GetForegroundHistogram(), model) << form.name;
    // A smaller region plane: the rows add nothing.
    frame->maskWork = vmo::HetMem(kSize.width, kSize.height / 2, vmo::HetMem::FMT_8UC1);
    EXPECT_EQ(cv::countNonZero(Weights(*module, *frame)), 0) << form.name;
  }
  HandColorHistogramNode hand(ParamMap{});
  auto frame = MakeUniformScene(kSize, kShirt, 25.0f);
  frame->floatWorkB = vmo::HetMem(kSize.width / 2, kSize.height, vmo::HetMem::FMT_32FC1);
  // The narrow plane is filled with ones, so a module that read it would find a hand and learn.
  frame->floatWorkB.Mat().setTo(cv::Scalar(1.0f));
  hand.update(*frame);
  EXPECT_EQ(hand.HandModel().total, 0.0f);
  EXPECT_EQ(cv::countNonZero(Weights(hand, *frame)), 0);
}

TEST(ColorHistogramNode, ConcurrentRowsEqualSerialRows) {
  const cv::Size size(96, 54);
  std::vector<std::unique_ptr<NodeWeightModule>> parallel, serial;
  for (int copy = 0; copy < 2; ++copy) {
    // Both lists get the same modules with the same parameters; only the serial flag differs.
    auto& list = copy == 0 ? parallel : serial;
    list.push_back(std::make_unique<ColorHistogramNode>(ParamMap{{"fg_erode", "2"}}));
    list.push_back(std::make_unique<ColorHistogramNode>(ParamMap{{"use_log", "1"}, {"use_gauss_color", "0"}}));
    // After one update the whole model holds at most 0.1, so no cell reaches a fg_prob of 0.5 and
    // each hand pixel gets a weight.
    list.push_back(std::make_unique<HandColorHistogramNode>(ParamMap{{"fg_prob", "0.5"}}));
    for (auto& m : list) m->serial = copy == 1;
  }
  auto learn = module_test::MakeModuleScene({.size = size, .seed = 3});
  for (size_t i = 0; i < parallel.size(); ++i) {
    parallel[i]->update(*learn);
    serial[i]->update(*learn);
  }
  // Another seed than the one learned from, so the weights are not taken on the learning picture
  // itself.
  auto frame = module_test::MakeModuleScene({.size = size, .seed = 77});
  // Opens all pixels to the colour modules, so that each row has work to do.
  frame->maskWork.Mat().setTo(cv::Scalar(0));
  for (size_t i = 0; i < parallel.size(); ++i) {
    const cv::Mat a = Weights(*parallel[i], *frame), b = Weights(*serial[i], *frame);
    // Exact equality is fair here because a pixel's weight does not depend on the order in which
    // rows are handled.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << parallel[i]->name;
    // Two planes of zeros would be equal too, so some weights must exist.
    EXPECT_GT(cv::countNonZero(a), 0) << parallel[i]->name;
  }
}

}  // namespace
