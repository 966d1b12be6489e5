// Erf variants: how the aggressive, conservative and motion modules learn, the camera-shake
// detector and its gate, the motion term, and the factory name table.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "modules/AggressiveColorHistoryErf.h"
#include "modules/CameraShakingDetection.h"
#include "modules/ColorHistoryErfVariants.h"
#include "modules/ConservativeColorHistoryErf.h"
#include "modules/MotionColorHistoryErf.h"
#include "utils/het_mem.h"

namespace {

using module_test::MakeUniformScene;
using module_test::NodeWeights;
using module_test::PaintScene;

// Teaches colour-history modules on painted scenes and reads back the count, mean and variance
// they keep for each pixel. A weighing call sizes the history to the frame and update then learns
// from that frame, so the helpers weigh first and learn second. The shake detector is also driven
// directly with hand-made planes, and the motion module is followed from its votes to the weight
// they produce. The factory tests tie each name to its class and colour transform.
const cv::Size kVariantSize(20, 16);
const cv::Vec3b kVariantWall(60, 110, 170);

// The weights are thrown away; the call is made for its side effect of fitting the module's
// history to the frame's size.
void Size(ColorHistoryErf& module, const vmo::Frame& frame) {
  vmo::HetMem w = NodeWeights(frame.colorWork.Mat().size());
  module.AddNodeWeightsSimple(frame, w);
}

// After one such round, a test may call update alone as long as the frame size stays the same.
void WeighAndLearn(ColorHistoryErf& module, const vmo::Frame& frame, int times) {
  for (int i = 0; i < times; ++i) {
    Size(module, frame);
    module.update(frame);
  }
}

struct History {
  cv::Mat count, mean, variance;
};

// The images share their pixels with the module, so writing to them changes what it has learned.
// The shake test relies on this to plant a high variance.
History HistoryOf(const ColorHistoryErf& module) {
  History h;
  module.GetHistory(h.count, h.mean, h.variance);
  return h;
}

std::unique_ptr<ColorHistoryErf> Make(ColorHistoryErfKind kind, const ParamMap& params = {}) {
  switch (kind) {
    case ColorHistoryErfKind::Aggressive:
      return std::make_unique<AggressiveColorHistoryErf>("AggressiveColorHistoryErf", params, IdentityColorTransform);
    case ColorHistoryErfKind::Conservative:
      return std::make_unique<ConservativeColorHistoryErf>("ConservativeColorHistoryErf", params,
                                                           IdentityColorTransform);
    case ColorHistoryErfKind::Motion:
      return std::make_unique<MotionColorHistoryErf>(params, IdentityColorTransform);
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return nullptr;
}

TEST(ErfVariants, MatchingForegroundKeepsThreeQuartersOrHalfOfTheCount) {
  struct Case {
    ColorHistoryErfKind kind;
    int32_t kept;
  };
  // From a count of 5, three quarters is 3.75 and is kept as 3, while half is 2.5 and is kept as
  // 2.
  for (const Case& c : {Case{ColorHistoryErfKind::Aggressive, 3}, Case{ColorHistoryErfKind::Conservative, 2},
                        Case{ColorHistoryErfKind::Motion, 2}}) {
    auto module = Make(c.kind);
    // Background five times (alpha 0, signed -5), then the same colour on the person.
    WeighAndLearn(*module, *MakeUniformScene(kVariantSize, kVariantWall, -5.0f), 5);
    auto person = MakeUniformScene(kVariantSize, kVariantWall, 5.0f);
    // The magenta patch differs from the learned wall, so its count must stay at 5. Pixel (1, 1)
    // lies inside it and (8, 8) outside, which lets a single update show both outcomes.
    PaintScene(*person, cv::Rect(0, 0, 4, 4), cv::Vec3b(255, 0, 255), 5.0f);  // not matching
    module->update(*person);
    const History h = HistoryOf(*module);
    EXPECT_EQ(h.count.at<int32_t>(8, 8), c.kept) << module->name;
    EXPECT_EQ(h.count.at<int32_t>(1, 1), 5) << module->name;
  }
}

TEST(ErfVariants, NewBackgroundPixelTakesItsTransformedColourAndVariance25) {
  for (const ColorHistoryErfVariant& v : ColorHistoryErfVariants()) {
    auto module = CreateColorHistoryErf(v, {});
    // Casting to a reference throws if the factory returns a module of another family, which ends
    // the test at once.
    auto& erf = dynamic_cast<ColorHistoryErf&>(*module);
    auto frame = MakeUniformScene(kVariantSize, kVariantWall, -5.0f);
    WeighAndLearn(erf, *frame, 1);
    const History h = HistoryOf(erf);
    const cv::Vec3f t = v.transform(PackBgr(kVariantWall.val));
    EXPECT_EQ(h.count.at<int32_t>(3, 4), 1) << v.name;
    EXPECT_EQ(h.mean.at<cv::Vec3f>(3, 4), t) << v.name;
    EXPECT_EQ(h.variance.at<cv::Vec3f>(3, 4), cv::Vec3f(25, 25, 25)) << v.name;
    // A second observation blends with the update rate and the extra variance.
    erf.update(*frame);
    const History h2 = HistoryOf(erf);
    // The second colour equals the mean, so no squared difference enters: 0.99 * 25 + 0.01 * 0.01
    // = 24.7501.
    EXPECT_FLOAT_EQ(h2.variance.at<cv::Vec3f>(3, 4)[1], 0.99f * 25.0f + (1.0f - 0.99f) * 0.01f) << v.name;
    // The mean should not move, but blending in floats may round it, so the tolerance grows with
    // the size of the channel.
    EXPECT_NEAR(h2.mean.at<cv::Vec3f>(3, 4)[2], t[2], 1e-4f * (1 + std::fabs(t[2]))) << v.name;
  }
}

TEST(AggressiveColorHistoryErf, LearnsOutsideTheErodedPerson) {
  auto frame = module_test::MakeModuleScene({.size = {48, 36}, .withUsers = false});
  // The clone is needed twice: as the source of the expected mask and as the reference showing
  // that learning left the frame's alpha alone.
  const cv::Mat alpha = frame->alphaWork.Mat().clone();
  cv::Mat outside;
  cv::bitwise_not(alpha, outside);
  struct Case {
    const char* erode;
    cv::Mat learned;
  };
  cv::Mat eroded;
  // Eroding the background with a 5 x 5 square takes away the two pixels nearest the person. The
  // picture's own edges do not shrink, because OpenCV's default border for erosion never lowers a
  // pixel.
  cv::erode(outside, eroded, cv::getStructuringElement(cv::MORPH_RECT, {5, 5}));
  for (const Case& c : {Case{"0", outside}, Case{"5", eroded}}) {
    AggressiveColorHistoryErf module("AggressiveColorHistoryErf", {{"bg_erode", c.erode}, {"fg_erode", c.erode}},
                                     IdentityColorTransform);
    WeighAndLearn(module, *frame, 1);
    // Comparing with 0 yields a mask of 0 and 255, the same form as the expected one, so a single
    // differing pixel makes the maximum norm non-zero.
    EXPECT_EQ(cv::norm(HistoryOf(module).count > 0, c.learned, cv::NORM_INF), 0.0) << c.erode;
    EXPECT_EQ(cv::norm(frame->alphaWork.Mat(), alpha, cv::NORM_INF), 0.0);  // the frame is not touched
    module.Reset();  // keeps the counts
    EXPECT_GT(cv::countNonZero(HistoryOf(module).count), 0);
  }
  // The expected type shows that the value is refused for its size: text that is not a number
  // raises bad_lexical_cast instead.
  EXPECT_THROW(AggressiveColorHistoryErf("A", {{"fg_erode", "1e9"}}, IdentityColorTransform), std::invalid_argument);
}

// Shake detector inputs: signed region, variance and count images of one size.
struct ShakeInputs {
  // The defaults describe a shaking camera: background everywhere, a high variance and counts of
  // 20, above the limit of 10. Tests that want a steady or undecided cell must overwrite them.
  explicit ShakeInputs(cv::Size size)
      : signedRegion(size, CV_32FC1, cv::Scalar(-5)),
        variance(size, CV_32FC3, cv::Scalar::all(1000)),
        count(size, CV_32SC1, cv::Scalar(20)) {}
  cv::Mat signedRegion, variance, count;
};

TEST(CameraShakingDetection, WarmsUpThenVotesOverDecidedCellsOnly) {
  ShakeInputs in({32, 16});  // two cells of 16
  CameraShakingDetection detector({});
  // Starting at -1 makes it visible that the detector writes 0 even while it is still warming up.
  double confidence = -1.0;
  // These inputs would count as shaking, yet the first ten calls must say no; the eleventh is the
  // first that may vote.
  for (int call = 1; call <= 10; ++call) {
    EXPECT_FALSE(detector.DetectCameraShaking(in.signedRegion, in.variance, in.count, confidence));
    EXPECT_EQ(confidence, 0.0) << call;
  }
  ASSERT_EQ(detector.Cells().size(), 2u);
  EXPECT_EQ(detector.Cells()[1], cv::Rect(16, 0, 16, 16));

  // Per cell: the variance of its history and how many of its rows are confident.
  struct Cell {
    float variance;
    int confidentRows;
  };
  struct Case {
    Cell left, right;
    bool shaking;
    double confidence;
  };
  // A cell with 8 of its 16 rows confident does not take part in the vote. The confidence is the
  // share of shaking cells among the decided ones: shaking beside steady gives 1/2, which is not
  // enough, while shaking beside undecided gives 1/1.
  const Cell shaking{1000, 16}, steady{100, 16}, undecided{1000, 8};
  const std::vector<Case> cases = {
      {steady, steady, false, 0.0},       {shaking, steady, false, 0.5}, {shaking, shaking, true, 1.0},
      {shaking, undecided, true, 1.0},    {steady, undecided, false, 0.0},
  };
  for (const Case& c : cases) {
    ShakeInputs s({32, 16});
    for (int i = 0; i < 2; ++i) {
      const Cell& cell = i == 0 ? c.left : c.right;
      const cv::Rect r(16 * i, 0, 16, 16);
      s.variance(r).setTo(cv::Scalar::all(cell.variance));
      // With 16 confident rows the range is empty and nothing is overwritten.
      s.count(r).rowRange(cell.confidentRows, 16).setTo(cv::Scalar(10));  // 10 is not above 10
    }
    // Each case needs a new detector, because the warm-up count carries over from call to call.
    CameraShakingDetection d({});
    for (int i = 0; i < 10; ++i) d.DetectCameraShaking(s.signedRegion, s.variance, s.count, confidence);
    EXPECT_EQ(d.DetectCameraShaking(s.signedRegion, s.variance, s.count, confidence), c.shaking) << c.confidence;
    EXPECT_DOUBLE_EQ(confidence, c.confidence) << c.shaking;
  }
}

TEST(CameraShakingDetection, BitHistoryRecentForegroundAndNewSizes) {
  // A threshold of 0 drops the warm-up, so the very first call can report shaking. Cells of 5 on a
  // 12 x 7 picture make columns of 5, 5 and 2 and rows of 5 and 2: six cells, the last one cut to
  // 2 x 2.
  CameraShakingDetection detector({{"shaking_count_confidence_threshold", "0"}, {"shaking_statistical_cell_size", "5"}});
  ShakeInputs in({12, 7});
  // Only values below zero are background, so this pixel alone must set a bit in the history.
  in.signedRegion.at<float>(2, 2) = 0.0f;  // counts as not background
  double confidence = 0.0;
  EXPECT_TRUE(detector.DetectCameraShaking(in.signedRegion, in.variance, in.count, confidence));
  EXPECT_EQ(detector.Cells().size(), 6u);
  EXPECT_EQ(detector.Cells().back(), cv::Rect(10, 5, 2, 2));
  EXPECT_EQ(detector.BitHistory().at<uint8_t>(2, 2), 1);
  EXPECT_EQ(cv::countNonZero(detector.BitHistory()), 1);
  // A new size rebuilds the cells and the history.
  ShakeInputs other({6, 6});
  detector.DetectCameraShaking(other.signedRegion, other.variance, other.count, confidence);
  EXPECT_EQ(detector.Cells().size(), 4u);
  EXPECT_EQ(detector.BitHistory().size(), cv::Size(6, 6));
  // The variance image still has the old 12 x 7 size while the other two are 6 x 6.
  EXPECT_THROW(detector.DetectCameraShaking(other.signedRegion, in.variance, other.count, confidence),
               std::invalid_argument);

  // A cell size must be positive, and the message has to name the parameter so that a bad setting
  // can be found.
  for (const char* bad : {"0", "-4"}) {
    try {
      CameraShakingDetection refused(ParamMap{{"shaking_statistical_cell_size", bad}});
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("shaking_statistical_cell_size"), std::string::npos);
    }
  }
  EXPECT_THROW(CameraShakingDetection(ParamMap{{"shaking_variance_threshold", "high"}}), boost::bad_lexical_cast);
}

TEST(ConservativeColorHistoryErf, ShakeForgetsAndDoubtHalvesTheCounts) {
  const cv::Size size(32, 16);
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {{"enable_camera_shaking_detection", "1"}},
                                     IdentityColorTransform);
  auto wall = MakeUniformScene(size, kVariantWall, -5.0f);
  WeighAndLearn(module, *wall, 23);  // 10 warm-up calls, then steady cells learn on
  // The count equals the number of rounds, so learning goes on during the warm-up and is not held
  // back by the detector.
  EXPECT_EQ(HistoryOf(module).count.at<int32_t>(0, 0), 23);
  EXPECT_EQ(module.ShakeDetector().CallCount(), 23);

  // The left cell's history varies a lot: half the decided cells shake, above the 0.35 limit.
  History h = HistoryOf(module);
  // This writes straight into the module's own history, and the next update judges the altered
  // variance.
  h.variance(cv::Rect(0, 0, 16, 16)).setTo(cv::Scalar::all(1000));
  Size(module, *wall);
  module.update(*wall);
  EXPECT_EQ(HistoryOf(module).count.at<int32_t>(0, 0), 12);  // 11.5 rounded
  // The steady cell is halved too: doubt applies to the whole picture. The remaining 12 is still
  // above the confidence limit of 10, so both cells stay decided for the next step.
  EXPECT_EQ(HistoryOf(module).count.at<int32_t>(0, 20), 12);

  // Both cells: the camera shakes, everything is forgotten and the warm-up starts again.
  h.variance.setTo(cv::Scalar::all(1000));
  module.update(*wall);
  EXPECT_EQ(cv::countNonZero(HistoryOf(module).count), 0);
  EXPECT_EQ(module.ShakeDetector().CallCount(), 0);
  EXPECT_EQ(cv::countNonZero(module.ShakeDetector().BitHistory()), 0);

  module.update(*wall);
  // Learning starts over at once: the update after a shake counts its pixel as a first
  // observation.
  EXPECT_EQ(HistoryOf(module).count.at<int32_t>(0, 0), 1);
  // Unlike the aggressive module, whose Reset keeps the counts, this one clears them.
  module.Reset();
  EXPECT_EQ(cv::countNonZero(HistoryOf(module).count), 0);
}

TEST(MotionColorHistoryErf, MotionTermAfterEnoughVotesOncePerPixelOnBothEntries) {
  ParamMap params = {{"min_histogram_sum", "50"}, {"update_rate", "0.999"},
                     {"enable_video_stabilization", "1"}};
  MotionColorHistoryErf module(params, LinearLrgColorTransform);
  EXPECT_EQ(module.name, "MotionColorHistoryErfNode");
  // The module keeps stabilization off even though the parameters ask for it.
  EXPECT_FALSE(module.enable_video_stabilization);

  // A stable wall, then four "screen" pixels turn green on the background: 7 votes each.
  const cv::Vec3b wall(200, 50, 50), green(50, 200, 50);
  const cv::Rect screen(4, 4, 2, 2);
  // The wall has to be well learned first, so that the green pixels afterwards count as a change.
  WeighAndLearn(module, *MakeUniformScene(kVariantSize, wall, -5.0f), 12);
  auto changed = MakeUniformScene(kVariantSize, wall, -5.0f);
  PaintScene(*changed, screen, green, -5.0f);

  // Scored frame: no evidence anywhere, the screen green.
  auto scored = MakeUniformScene(kVariantSize, wall, 0.0f);
  PaintScene(*scored, screen, green, 0.0f);
  // Each call scores into a fresh plane, so results do not pile up. The scene is captured by
  // reference, which lets the repaint further down take effect without a new lambda.
  const auto weights = [&](bool accelerated) {
    vmo::HetMem w = NodeWeights(kVariantSize);
    if (accelerated) {
      module.AddNodeWeightsAccelerated(*scored, w);
    } else {
      module.AddNodeWeightsSimple(*scored, w);
    }
    return w.Mat().clone();
  };

  Size(module, *changed);
  module.update(*changed);
  // Four pixels with 7 votes each make 28, below the required 50, so no motion probability may
  // appear yet. A second round brings 56 and opens the gate.
  EXPECT_FLOAT_EQ(module.ChangeModel().histogram.total, 28.0f);
  cv::Mat w = weights(false);
  EXPECT_EQ(cv::countNonZero(module.MotionProbability()), 0);
  EXPECT_GT(w.at<float>(4, 4), 0.0f);  // the base calls the new colour the person

  Size(module, *changed);
  module.update(*changed);
  ASSERT_FLOAT_EQ(module.ChangeModel().histogram.total, 56.0f);
  w = weights(false);
  // Over two rounds the four pixels put 4 * 3 * 2 = 24 votes into the centre bin, so q is about
  // 0.43. The expected weight is then log(0.01 / q), about -3.76, which pulls the screen towards
  // the background.
  const float q = 24.0f / 56.0f;  // the centre bin holds 3 of every 7 votes
  EXPECT_FLOAT_EQ(module.MotionProbability().at<float>(4, 4), q);
  EXPECT_EQ(cv::countNonZero(module.MotionProbability()), 4);
  // Only the motion term on the screen: the base's person weight is refused there.
  EXPECT_NEAR(w.at<float>(4, 4), std::log(0.01f / q + 1e-10f), 1e-5f);
  EXPECT_EQ(cv::countNonZero(w > 0.0f), 0);
  // Equality on a fresh plane shows that the accelerated entry adds the motion term once as well,
  // not a second time on top of the simple result.
  const cv::Mat accelerated = weights(true);
  EXPECT_EQ(cv::norm(w, accelerated, cv::NORM_INF), 0.0);
  EXPECT_FALSE(module.UsesAccelerated());

  // A pixel next to the person's side is not scored.
  PaintScene(*scored, cv::Rect(6, 4, 1, 1), wall, 3.0f);
  w = weights(false);
  EXPECT_EQ(module.MotionProbability().at<float>(4, 5), 0.0f);
  EXPECT_NEAR(w.at<float>(4, 4), std::log(0.01f / q + 1e-10f), 1e-5f);
}

TEST(ColorHistoryErfVariants, FactoryNamesClassesAndTransforms) {
  const std::vector<std::string> names = {
      "AggressiveColorHistoryErf",         "ConservativeColorHistoryErf",        "AggressiveColorHistoryErfLinear",
      "ConservativeColorHistoryErfLinear", "AggressiveColorHistoryErfLrg",       "ConservativeColorHistoryErfLrg",
      "AggressiveColorHistoryErfLinearLrg", "ConservativeColorHistoryErfLinearLrg", "MotionColorHistoryErf"};
  ASSERT_EQ(ColorHistoryErfVariants().size(), names.size());
  const uint32_t colour = PackBgr(kVariantWall.val);
  for (size_t i = 0; i < names.size(); ++i) {
    const ColorHistoryErfVariant* v = FindColorHistoryErfVariant(names[i]);
    ASSERT_NE(v, nullptr) << names[i];
    // Comparing addresses checks two things: the lookup returns the table's own entry, not a copy,
    // and the table keeps this order.
    EXPECT_EQ(v, &ColorHistoryErfVariants()[i]);
    auto module = CreateColorHistoryErf(*v, {});
    // The factory adds "Node" to the table name. That longer name is not a lookup key, as the
    // checks after the loop confirm.
    EXPECT_EQ(module->name, names[i] + "Node");
    const auto* erf = dynamic_cast<const ColorHistoryErf*>(module.get());
    ASSERT_NE(erf, nullptr);
    EXPECT_EQ(erf->Transform()(colour), v->transform(colour));
    const bool aggressive = names[i].starts_with("Aggressive");
    const bool motion = names[i].starts_with("Motion");
    EXPECT_EQ(dynamic_cast<const AggressiveColorHistoryErf*>(erf) != nullptr, aggressive);
    EXPECT_EQ(dynamic_cast<const MotionColorHistoryErf*>(erf) != nullptr, motion);
    // Together with the two checks above, this allows exactly one of the three classes for each
    // name.
    EXPECT_EQ(dynamic_cast<const ConservativeColorHistoryErf*>(erf) != nullptr, !aggressive && !motion);
    // The motion variant uses the linear Lrg transform although its name mentions neither, so it
    // has to be added by hand in both flags.
    const bool lrg = names[i].ends_with("Lrg") || motion;
    const bool linear = names[i].find("Linear") != std::string::npos || motion;
    const ColorTransform expected = lrg ? (linear ? LinearLrgColorTransform : LrgColorTransform)
                                        : (linear ? LinearColorTransform : IdentityColorTransform);
    EXPECT_EQ(v->transform, expected) << names[i];
  }
  EXPECT_EQ(FindColorHistoryErfVariant("ColorHistoryErf"), nullptr);
  EXPECT_EQ(FindColorHistoryErfVariant("MotionColorHistoryErfNode"), nullptr);
  EXPECT_THROW(CreateColorHistoryErf(*FindColorHistoryErfVariant("MotionColorHistoryErf"), {{"bg_motion_prob", "?"}}),
               boost::bad_lexical_cast);
}

TEST(ConservativeColorHistoryErf, ANewlySizedHistoryDumpsZeros) {
  // Learnt at one size, resized away and back: the new history must not show the freed one.
  const cv::Size size(64, 36);
  ConservativeColorHistoryErf module("ConservativeColorHistoryErf", {}, IdentityColorTransform);
  WeighAndLearn(module, *MakeUniformScene(size, kVariantWall, -5.0f), 3);
  // Going to a smaller size and back forces new buffers, which may land on the memory just freed
  // and still hold the old numbers unless they are cleared.
  Size(module, *MakeUniformScene({32, 18}, kVariantWall, -5.0f));
  auto frame = MakeUniformScene(size, kVariantWall, -5.0f);
  Size(module, *frame);
  module.DumpState(*frame);
  const auto& images = frame->namedMats.at(module.name);
  for (const char* key : {"count", "mean", "var"}) {
    ASSERT_EQ(images.at(key).size(), size) << key;
    // countNonZero accepts a single channel only, so the three-channel mean and variance are first
    // viewed as one wide channel.
    EXPECT_EQ(cv::countNonZero(images.at(key).reshape(1)), 0) << key;
  }
}

TEST(ConservativeColorHistoryErf, ConcurrentLearningEqualsSerialLearning) {
  const cv::Size size(128, 72);
  // With the shake detector, whose cells run in parallel too.
  const ParamMap params = {{"enable_camera_shaking_detection", "1"}, {"shaking_count_confidence_threshold", "2"}};
  ConservativeColorHistoryErf parallel("ConservativeColorHistoryErfLrg", params, LrgColorTransform);
  ConservativeColorHistoryErf serial("ConservativeColorHistoryErfLrg", params, LrgColorTransform);
  serial.serial = true;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    auto frame = module_test::MakeModuleScene({.size = size, .seed = seed});
    WeighAndLearn(parallel, *frame, 2);
    WeighAndLearn(serial, *frame, 2);
  }
  const History a = HistoryOf(parallel), b = HistoryOf(serial);
  // The norms must be exactly 0: the split of work may not change even the last bit of a result.
  EXPECT_EQ(cv::norm(a.count, b.count, cv::NORM_INF), 0.0);
  // Mean and variance mean something only where a pixel has been counted.
  const cv::Mat observed = a.count > 0;
  EXPECT_EQ(cv::norm(a.mean, b.mean, cv::NORM_INF, observed), 0.0);
  EXPECT_EQ(cv::norm(a.variance, b.variance, cv::NORM_INF, observed), 0.0);
  // Guards against an empty comparison: more than a third of the pixels must have been counted for
  // the equalities above to mean anything.
  EXPECT_GT(cv::countNonZero(a.count), size.area() / 3);
  // Six scenes with two updates each make 12. A detected shake would have set the counter back to
  // 0, so this also shows that none occurred.
  EXPECT_EQ(parallel.ShakeDetector().CallCount(), 12);
  EXPECT_EQ(cv::norm(parallel.ShakeDetector().BitHistory(), serial.ShakeDetector().BitHistory(), cv::NORM_INF), 0.0);
}

}  // namespace
