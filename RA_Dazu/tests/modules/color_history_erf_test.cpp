// ColorHistoryErf: colour transforms, the erf likelihood, the weights a learned history gives, the
// internal flags, refused parameters and stabilisation (stand-in and real stabiliser).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ModuleScene.h"
#include "modules/ColorTransform.h"
#include "modules/ConservativeColorHistoryErf.h"
#include "modules/ErfLikelihood.h"
#include "users/UserInformation.h"
#include "utils/het_mem.h"

namespace {

using module_test::MakeUniformScene;
using module_test::NodeWeights;

const cv::Size kErfSize(24, 18);
const cv::Vec3b kErfWall(60, 110, 170);
const cv::Vec3b kFar(230, 20, 5);

// Blue goes into the lowest byte, then green, then red: (10, 20, 30) becomes 10 + 20 * 256 + 30 *
// 65536 = 1971210.
uint32_t Packed(int b, int g, int r) { return uint32_t(b) | (uint32_t(g) << 8) | (uint32_t(r) << 16); }

// A weight pass sizes the history; an update learns from the same frame.
void Learn(ColorHistoryErf& module, const vmo::Frame& frame, int times) {
  for (int i = 0; i < times; ++i) {
    vmo::HetMem w = NodeWeights(frame.colorWork.Mat().size());
    module.AddNodeWeightsSimple(frame, w);
    module.update(frame);
  }
}

// A call is more than a read: the pass sizes the history when needed and runs the stabiliser, so
// the number of calls matters in the tests below.
cv::Mat Weights(ColorHistoryErf& module, const vmo::Frame& frame) {
  vmo::HetMem w = NodeWeights(frame.colorWork.Mat().size());
  module.AddNodeWeightsSimple(frame, w);
  return w.Mat().clone();
}

// Empty until the first weight pass has given the history its size.
cv::Mat Counts(const ColorHistoryErf& module) {
  cv::Mat count, mean, variance;
  module.GetHistory(count, mean, variance);
  return count;
}

TEST(ColorTransforms, ValuesOfTheFourSpaces) {
  struct Case {
    ColorTransform transform;
    uint32_t colour;
    cv::Vec3f expected;
  };
  // Keeps the sum of the channels above zero, so the shares of a black pixel come out as 0 instead
  // of 0 / 0.
  const float tiny = 5.9604646e-9f;
  // The Lrg rows hold a quarter of the channel sum, then the red and green shares scaled to 255.
  // For (10, 20, 30) the sum is 60, which gives 15, 255 * 30 / 60 = 127.5 and 255 * 20 / 60 = 85.
  // The linear form uses 0.33 of the sum instead of a quarter.
  const std::vector<Case> cases = {
      {IdentityColorTransform, Packed(10, 20, 30), {10, 20, 30}},
      {LinearColorTransform, Packed(10, 20, 30), {10, 20, 30}},
      {LrgColorTransform, Packed(10, 20, 30), {15, 127.5f, 85}},
      {LinearLrgColorTransform, Packed(0, 0, 0), {0.33f * tiny, 0, 0}},
      {LinearLrgColorTransform, Packed(255, 255, 255), {0.33f * 765, 85, 85}},
      {LrgColorTransform, Packed(0, 0, 0), {0.25f * tiny, 0, 0}},
  };
  for (const Case& c : cases) {
    const cv::Vec3f t = c.transform(c.colour);
    // The tolerance grows with the expected value. Near zero it is an absolute 1e-4, so for black
    // the test asks for a value close to 0, not for the exact tiny number.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], c.expected[k], 1e-4f * (1 + std::fabs(c.expected[k])));
  }
}

TEST(ErfLikelihood, WithinTheApproximationOfDoublePrecision) {
  // Geometric steps cover nine decades in few rounds. The product with the true root is 1 for an
  // exact result, so the bound is a relative error.
  for (float z = 1e-3f; z < 1e6f; z *= 1.7f) {
    EXPECT_NEAR(erf_likelihood::InverseSqrt(z) * std::sqrt(z), 1.0f, 2e-3f) << z;
  }
  for (float z = -4.0f; z <= 4.0f; z += 0.05f) EXPECT_NEAR(erf_likelihood::Erf(z), std::erf(double(z)), 6e-4) << z;
  // Each erf is within 5e-4 and the inverse square root within 0.2 %.
  for (float variance : {0.0f, 0.3f, 4.0f, 25.0f, 400.0f, 5000.0f}) {
    for (float d = -40.0f; d <= 40.0f; d += 0.5f) {
      // The small term keeps the scale finite for variance 0. The distribution is then almost a
      // step: at d = 0 the bin holds 1, at d = 0.5 it holds one half.
      const double s = 1.0 / std::sqrt(2.0 * variance + 5.9604646e-9);
      // The probability of a bin one unit wide around d, as the difference of the distribution at
      // its two edges.
      const double exact = 0.5 * (std::erf((d + 0.5) * s) - std::erf((d - 0.5) * s));
      // Two erf errors of 5e-4, halved by the factor 0.5, add up to 5e-4 at most; the rest of the
      // 1.5e-3 is room for the approximate inverse root.
      EXPECT_NEAR(erf_likelihood::BinProbability(100.0f + d, 100.0f, variance), exact, 1.5e-3) << d << " " << variance;
    }
  }
}

TEST(ColorHistoryErf, LearnedBackgroundPullsDownAndNewColoursPushUpWithinGammaLn100) {
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {{"gamma", "2"}}, IdentityColorTransform);
  // The module adds "Node" to the name it was given. DumpState files its pictures under this full
  // name.
  EXPECT_EQ(module.name, "ConservativeColorHistoryErfNode");
  EXPECT_FALSE(module.serial);
  auto wall = MakeUniformScene(kErfSize, kErfWall, -5.0f);

  // Ten observations are not enough.
  Learn(module, *wall, 10);
  // With ten observations a pixel is still treated as unknown, even for the very colour it has
  // learned.
  EXPECT_EQ(cv::countNonZero(Weights(module, *wall)), 0);
  module.update(*wall);  // the 11th
  cv::Mat w = Weights(module, *wall);
  double lo, hi;
  cv::minMaxLoc(w, &lo, &hi);
  // The largest weight is below 0, so each pixel of the known wall is pulled towards the
  // background.
  EXPECT_LT(hi, 0.0);

  // A far colour: positive on the person's side, bounded by gamma ln 100, nothing below the
  // threshold (0 by default).
  auto far = MakeUniformScene(kErfSize, kFar, 0.0f);
  // Three bands of six rows with signed values -1, 0 and 3. The middle one keeps 0 from the
  // uniform scene, which puts it exactly on the threshold.
  module_test::PaintScene(*far, cv::Rect(0, 0, kErfSize.width, 6), kFar, -1.0f);
  module_test::PaintScene(*far, cv::Rect(0, 12, kErfSize.width, 6), kFar, 3.0f);
  w = Weights(module, *far);
  EXPECT_EQ(cv::countNonZero(w.rowRange(0, 6)), 0);
  cv::minMaxLoc(w.rowRange(6, 18), &lo, &hi);
  // The smallest weight covers the band at 0 as well, so a value equal to the threshold counts as
  // the person's side.
  EXPECT_GT(lo, 0.0);
  // With gamma 2 the limit is 2 * ln(100), about 9.21; the small addition allows for float
  // rounding.
  EXPECT_LE(hi, 2.0 * std::log(100.0) + 1e-4);

  // A region label other than 0 gets nothing.
  wall->maskWork.Mat().setTo(cv::Scalar(1));
  EXPECT_EQ(cv::countNonZero(Weights(module, *wall)), 0);
}

TEST(ColorHistoryErf, FingerGammaScalesBackgroundOnTheHand) {
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {{"gamma", "1"}, {"finger_gamma", "3"}},
                                     IdentityColorTransform);
  auto wall = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  // Twelve observations, more than the ten that still give no weights.
  Learn(module, *wall, 12);
  // Marks a 4 x 4 patch as hand; the pixel at (10, 10) stays outside and serves as the reference
  // with the plain gamma of 1.
  wall->floatWorkB.Mat()(cv::Rect(0, 0, 4, 4)).setTo(cv::Scalar(1.0f));
  const cv::Mat w = Weights(module, *wall);
  EXPECT_NEAR(w.at<float>(0, 0), 3.0f * w.at<float>(10, 10), 1e-4f);
}

TEST(ColorHistoryErf, SkipFgWeightKeepsOnlyBackgroundInModes0To5) {
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {{"skip_fg_weight", "1"}},
                                     IdentityColorTransform);
  auto frame = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  Learn(module, *frame, 12);
  // Painted after learning, so the left half shows a colour the history does not know, on the
  // person's side, while the right half is still the learned wall.
  module_test::PaintScene(*frame, cv::Rect(0, 0, 12, kErfSize.height), kFar, 4.0f);
  for (uint32_t mode = 0; mode <= 5; ++mode) {
    frame->mode = mode;
    const cv::Mat w = Weights(module, *frame);
    // The flag takes effect in modes 0, 4 and 5; in modes 1, 2 and 3 the positive weights stay
    // although it is set.
    const bool skips = mode == 0 || mode == 4 || mode == 5;
    EXPECT_EQ(cv::countNonZero(w > 0.0f) > 0, !skips) << mode;
    // The right half, 12 x 18 = 216 pixels, keeps its negative weights in each mode.
    EXPECT_EQ(cv::countNonZero(w < 0.0f), 12 * kErfSize.height) << mode;
  }
}

TEST(ColorHistoryErf, InternalFlagsAndDumpState) {
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {}, IdentityColorTransform);
  struct Step {
    const char* flag;
    int set;
    int read;
  };
  // The steps run in order on one module. The first flag is a switch, so 7 reads back as 1; the
  // threshold keeps its number, negative ones included. Names are case sensitive, and an unknown
  // one reads as -1.
  const std::vector<Step> steps = {{"SkipFgWeight", 7, 1},          {"SkipFgWeight", 0, 0},
                                   {"SkipFgWeightThreshold", 5, 5}, {"SkipFgWeightThreshold", -2, -2},
                                   {"Unknown", 9, -1},              {"skipfgweight", 1, -1}};
  for (const Step& s : steps) {
    module.SetInternalFlag(s.flag, s.set);
    EXPECT_EQ(module.GetInternalFlag(s.flag), s.read) << s.flag;
  }
  // The two unknown names set after it must not have changed the threshold.
  EXPECT_EQ(module.skip_fg_weight_thres, -2);

  auto frame = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  Learn(module, *frame, 2);
  module.DumpState(*frame);
  // The pictures lie under the module's name, so several modules can dump into one frame; at()
  // throws if the entry is absent.
  const auto& images = frame->namedMats.at(module.name);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images.at("count").type(), CV_32SC1);
  EXPECT_EQ(images.at("mean").type(), CV_32FC3);
  EXPECT_EQ(images.at("var").type(), CV_32FC3);
  // Two rounds of Learn, so each pixel has been observed twice.
  EXPECT_EQ(images.at("count").at<int32_t>(3, 3), 2);
  // Deep copies: learning on does not change them.
  module.update(*frame);
  EXPECT_EQ(images.at("count").at<int32_t>(3, 3), 2);
}

TEST(ColorHistoryErf, RefusedParametersAndUpdateInterval) {
  // These values parse, but zero and negative numbers are out of range. The second entry of a pair
  // is the key that the message has to name.
  const std::vector<std::pair<ParamMap, const char*>> refused = {{{{"update_interval", "0"}}, "update_interval"},
                                                                 {{{"update_interval", "-3"}}, "update_interval"},
                                                                 {{{"count_max_confidence", "0"}}, "count_max_confidence"},
                                                                 {{{"count_max_confidence", "-1"}}, "count_max_confidence"}};
  for (const auto& [params, key] : refused) {
    try {
      ConservativeColorHistoryErf module("ConservativeColorHistoryErf", params, IdentityColorTransform);
      ADD_FAILURE() << key;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
  for (const ParamMap& malformed : std::vector<ParamMap>{{{"gamma", "x"}}, {{"update_interval", "1.5"}},
                                                         {{"skip_fg_weight", "yes"}}}) {
    // Text that does not parse fails in the cast, with another exception type than a number out of
    // range.
    EXPECT_THROW(ConservativeColorHistoryErf("C", malformed, IdentityColorTransform), boost::bad_lexical_cast);
  }

  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {{"update_interval", "3"}}, IdentityColorTransform);
  auto frame = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  Learn(module, *frame, 7);
  EXPECT_EQ(Counts(module).at<int32_t>(0, 0), 2);  // calls 3 and 6
}

TEST(ColorHistoryErf, NewProcessingSizeClearsTheHistory) {
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {}, IdentityColorTransform);
  // Learning before any weight pass, or from a frame of another size, changes nothing.
  module.update(*MakeUniformScene(kErfSize, kErfWall, -5.0f));
  EXPECT_TRUE(Counts(module).empty());
  Learn(module, *MakeUniformScene(kErfSize, kErfWall, -5.0f), 3);
  // The frame is 10 x 8 while the history is 24 x 18, so the update is skipped and the count stays
  // at 3.
  module.update(*MakeUniformScene({10, 8}, kErfWall, -5.0f));
  EXPECT_EQ(Counts(module).at<int32_t>(0, 0), 3);

  auto other = MakeUniformScene({10, 8}, kErfWall, -5.0f);
  // A weight pass with a new size, unlike an update, rebuilds the history and starts the counts at
  // 0.
  Weights(module, *other);
  EXPECT_EQ(Counts(module).size(), cv::Size(10, 8));
  EXPECT_EQ(cv::countNonZero(Counts(module)), 0);

  vmo::HetMem wrong = NodeWeights({10, 8});
  auto mismatched = MakeUniformScene({10, 8}, kErfWall, -5.0f);
  // A region plane half as wide as the colour plane. A weight pass refuses such a frame with an
  // exception instead of skipping it.
  mismatched->maskWork = vmo::HetMem(5, 8, vmo::HetMem::FMT_8UC1);
  EXPECT_THROW(module.AddNodeWeightsSimple(*mismatched, wrong), std::invalid_argument);
}

// Answers a fixed status with a fixed transform and counts its calls.
class StandInStabilizer : public ColorHistoryErf::Stabilizer {
public:
  StandInStabilizer(int* calls, int* answer, cv::Mat transform = cv::Mat::eye(2, 3, CV_32F))
      : calls_(calls), answer_(answer), transform_(transform) {}
  int Process(const cv::Mat&, const cv::Mat&) override {
    ++*calls_;
    return *answer_;
  }
  const cv::Mat& Transform() const override { return transform_; }

private:
  int* calls_;
  int* answer_;
  cv::Mat transform_;
};

struct StabilisedModule {
  explicit StabilisedModule(ParamMap params) : module("ConservativeColorHistoryErf", params, IdentityColorTransform) {
    module.SetStabilizer(std::make_unique<StandInStabilizer>(&calls, &answer));
  }
  // Declared before the module, so these two are set up before the constructor body hands out
  // their addresses and destroyed only after the module.
  int calls = 0;
  int answer = 2;
  ConservativeColorHistoryErf module;
};

TEST(ColorHistoryErf, FailingStabiliserIsRetriedAfter10ThenEvery15Frames) {
  StabilisedModule s(ParamMap{{"enable_video_stabilization", "1"}});
  auto frame = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  // Numbers of the weight passes, counted from 1, on which the stabiliser was really asked.
  std::vector<int> calledOn;
  for (int i = 1; i <= 60; ++i) {
    const int before = s.calls;
    Weights(s.module, *frame);
    if (s.calls != before) calledOn.push_back(i);
  }
  // After the failure on pass 1, ten passes go by without a call, so the next is 12. From then on
  // 15 are left out each time: 12 + 16 = 28, then 44 and 60.
  EXPECT_EQ(calledOn, (std::vector<int>{1, 12, 28, 44, 60}));
  EXPECT_EQ(s.module.StabilizerStatus(), 2);
}

TEST(ColorHistoryErf, NoUserFrameIsNotAlignedAndGetsNoWeights) {
  StabilisedModule s({{"enable_video_stabilization", "1"}, {"video_stabilization_no_user_checking", "1"}});
  s.answer = 4;
  auto withUser = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  // A single entry with default values is enough for the frame to count as having a user.
  withUser->users->emplace_back();
  auto alone = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  Learn(s.module, *withUser, 12);
  EXPECT_EQ(s.module.StabilizerStatus(), 4);
  EXPECT_GT(cv::countNonZero(Weights(s.module, *withUser)), 0);
  // Taken after the frames with a user, so the last check shows that the frame without one never
  // reached the stabiliser.
  const int calls = s.calls;
  EXPECT_EQ(cv::countNonZero(Weights(s.module, *alone)), 0);
  // The module sets 8 itself here, since the stabiliser would have answered 4.
  EXPECT_EQ(s.module.StabilizerStatus(), 8);
  EXPECT_EQ(s.calls, calls);
}

TEST(ColorHistoryErf, NewReferenceOrLostReferenceClearsTheCounts) {
  StabilisedModule s(ParamMap{{"enable_video_stabilization", "1"}});
  auto frame = MakeUniformScene(kErfSize, kErfWall, -5.0f);
  // Both rounds use the same module, so the second starts with what the first left behind.
  for (int status : {1, 2}) {
    s.answer = 4;
    Learn(s.module, *frame, 5);
    // The first round starts from nothing and counts 5. It ends with a count of 1, to which the
    // second round adds five more.
    EXPECT_EQ(Counts(s.module).at<int32_t>(0, 0), status == 1 ? 5 : 6) << status;
    s.answer = status;
    Weights(s.module, *frame);
    // The weight pass itself clears the counts, before any update sees the frame.
    EXPECT_EQ(cv::countNonZero(Counts(s.module)), 0) << status;
    s.module.update(*frame);  // status 1 and 2 still learn
    EXPECT_EQ(Counts(s.module).at<int32_t>(0, 0), 1) << status;
    // Status 8 neither learns nor adds weights, and keeps the counts.
    s.answer = 8;
    // After a 2 the stabiliser is left alone for ten passes, so the new answer would not be
    // fetched at once. These passes use up the wait, and the count of 1 has to survive them.
    if (status == 2) {
      for (int i = 0; i < 10; ++i) Weights(s.module, *frame);  // the retry pacing
    }
    EXPECT_EQ(cv::countNonZero(Weights(s.module, *frame)), 0);
    s.module.update(*frame);
    // Still 1: the update under status 8 was ignored, and nothing was cleared.
    EXPECT_EQ(Counts(s.module).at<int32_t>(0, 0), 1) << status;
  }
}

// The real stabiliser: a picture moved by 5 pixels is aligned back onto the learned reference.
TEST(ColorHistoryErf, RealStabiliserKeepsShiftedBackgroundNegative) {
  const cv::Size size(160, 120);
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf",
                                     {{"enable_video_stabilization", "1"}, {"bg_erode", "2"}, {"fg_erode", "2"}},
                                     IdentityColorTransform);
  // Colour weights everywhere, so the whole background is scored.
  auto reference = module_test::MakeModuleScene({.size = size, .blockWall = true});
  reference->maskWork.Mat().setTo(cv::Scalar(0));
  // Fourteen observations, enough for the history to give weights.
  Learn(module, *reference, 14);
  EXPECT_EQ(module.StabilizerStatus(), 4);

  // Everything moves 5 pixels to the right.
  auto shifted = module_test::MakeModuleScene({.size = size, .blockWall = true});
  // Maps a point x to x + 5 and leaves y alone; warpAffine reads it as source to destination.
  const cv::Mat shift = (cv::Mat_<float>(2, 3) << 1, 0, 5, 0, 1, 0);
  vmo::Frame& f = *shifted;
  f.maskWork.Mat().setTo(cv::Scalar(0));
  // All planes move together, so that the region labels, signed values, hand and alpha still
  // belong to the colours under them.
  for (vmo::HetMem* plane : {&f.colorWork, &f.maskWork, &f.floatWorkA, &f.floatWorkB, &f.alphaWork}) {
    cv::Mat moved;
    // Nearest neighbour keeps labels from being blended into values that do not exist; the five
    // columns uncovered at the left repeat the edge.
    cv::warpAffine(plane->Mat(), moved, shift, size, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    moved.copyTo(plane->Mat());
  }
  const cv::Mat w = Weights(module, f);
  ASSERT_EQ(module.StabilizerStatus(), 4);
  // The transform leads from the current picture back to the reference, hence -5 for a move of +5.
  EXPECT_NEAR(module.StabilizerTransform().at<float>(0, 2), -5.0f, 0.6f);
  EXPECT_NEAR(module.StabilizerTransform().at<float>(1, 2), 0.0f, 0.6f);

  int background = 0, negative = 0;
  for (int y = 0; y < size.height; ++y) {
    // Starts right of the five repeated columns, with three more as a margin, because the repeated
    // pixels have no true counterpart in the reference.
    for (int x = 8; x < size.width; ++x) {
      // Counts only open pixels at -4 or lower, which leaves out the person and a band around the
      // outline.
      if (f.maskWork.Mat().at<uint8_t>(y, x) != 0 || f.floatWorkA.Mat().at<float>(y, x) > -4.0f) continue;
      ++background;
      negative += w.at<float>(y, x) < 0.0f;
    }
  }
  // Without a fair number of pixels the share below would say little.
  ASSERT_GT(background, 1000);
  EXPECT_GT(negative, background * 95 / 100);
}

TEST(ColorHistoryErf, ConcurrentRowsEqualSerialRows) {
  const cv::Size size(128, 72);
  ConservativeColorHistoryErf parallel("ConservativeColorHistoryErf", {{"update_rate", "0.9"}}, LrgColorTransform);
  ConservativeColorHistoryErf serial("ConservativeColorHistoryErf", {{"update_rate", "0.9"}}, LrgColorTransform);
  serial.serial = true;
  // Eleven frames give eleven observations, just past the ten that yield no weights. Changing
  // seeds vary the learning pictures.
  for (uint32_t seed = 1; seed <= 11; ++seed) {
    auto frame = module_test::MakeModuleScene({.size = size, .seed = seed});
    frame->maskWork.Mat().setTo(cv::Scalar(0));
    Learn(parallel, *frame, 1);
    Learn(serial, *frame, 1);
  }
  auto frame = module_test::MakeModuleScene({.size = size, .seed = 99});
  frame->maskWork.Mat().setTo(cv::Scalar(0));
  const cv::Mat a = Weights(parallel, *frame), b = Weights(serial, *frame);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  // A third of 128 x 72 is 3072 pixels, so the equality is not that of two nearly empty planes.
  EXPECT_GT(cv::countNonZero(a < 0.0f), size.area() / 3);
  EXPECT_EQ(cv::norm(Counts(parallel), Counts(serial), cv::NORM_INF), 0.0);

  // Aligned: the rows fill the accumulator that is warped back after them.
  int calls = 0, answer = 4;
  // A move by 2 and -1 instead of the identity, so that warping the weights back really shifts
  // them.
  const cv::Mat moved = (cv::Mat_<float>(2, 3) << 1, 0, 2, 0, 1, -1);
  for (ConservativeColorHistoryErf* m : {&parallel, &serial}) {
    m->enable_video_stabilization = true;
    // Both modules share one counter and one answer, which is fine because their passes run one
    // after the other.
    m->SetStabilizer(std::make_unique<StandInStabilizer>(&calls, &answer, moved));
  }
  const cv::Mat c = Weights(parallel, *frame), d = Weights(serial, *frame);
  ASSERT_EQ(parallel.StabilizerStatus(), 4);
  // Warping back must not bring in a difference between parallel and serial rows either.
  EXPECT_EQ(cv::norm(c, d, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::countNonZero(c < 0.0f), size.area() / 3);
}

}  // namespace
