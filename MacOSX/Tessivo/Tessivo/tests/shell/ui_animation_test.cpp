// The animation model and its helpers, stepped by a manual clock.
#include <QtGui/QColor>
#include <QtGui/QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "UI/Base/QCMethod.h"
#include "UI/Base/VLAnimation.h"

namespace {

using tessivo::QCMethod;
using namespace tessivo::anim;

// Durations are in seconds. The animation is shared, not copied: the helpers under test change it
// in place, and the tests look at the same object afterwards.
std::shared_ptr<BasicAnimation> basicAnimation(double from, double to, double duration) {
  auto a = BasicAnimation::make(QStringLiteral("opacity"));
  a->fromValue = from;
  a->toValue = to;
  a->duration = duration;
  return a;
}

// The name becomes the test's name suffix, so it may hold just letters, digits and underscores:
// 0_3 stands for 0.3. A tolerance of 0 asks for the exact value.
struct HelperDurationCase {
  const char* name;
  // A function and not a value, so that the helper runs inside the test and not while the cases
  // are being registered.
  std::function<double()> got;
  double want;
  double tolerance;
};

class AnimationHelperDurations : public testing::TestWithParam<HelperDurationCase> {};

TEST_P(AnimationHelperDurations, GivesTheDocumentedSeconds) {
  EXPECT_NEAR(GetParam().got(), GetParam().want, GetParam().tolerance);
}

// Begin time counts towards the length and is doubled with it by autoreverse: (0.2 + 0.3) x 2 =
// 1.0. For a list the longest member decides: 0.5 x 3 = 1.5 beats 1.2. An empty list, a group
// without members and an animation that is no group give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnimationHelperDurations,
    testing::Values(
        HelperDurationCase{"group_of_one_0_3s",
                           [] { return QCMethod::group({basicAnimation(0, 1, 0.3)}, FillMode::forwards, false, 0)->duration; },
                           0.3, 1e-12},
        HelperDurationCase{"endless_member_gives_2_pow_63",
                           [] {
                             auto a = basicAnimation(0, 1, 1);
                             // An endless member cannot give an endless group, so the length stops
                             // at 2 to the power of 63, which a double holds exactly.
                             a->repeatCount = std::numeric_limits<float>::infinity();
                             return QCMethod::group({a}, FillMode::forwards, false, 0)->duration;
                           },
                           9223372036854775808.0, 0},
        HelperDurationCase{"autoreverse_begin_0_2_duration_0_3",
                           [] {
                             auto a = basicAnimation(0, 1, 0.3);
                             a->beginTime = 0.2;
                             a->autoreverses = true;
                             return QCMethod::totalDuration({a});
                           },
                           1.0, 1e-12},
        HelperDurationCase{"repeat_3_times_longest_member",
                           [] {
                             auto a = basicAnimation(0, 1, 0.5);
                             a->repeatCount = 3;
                             return QCMethod::totalDuration({basicAnimation(0, 1, 1.2), a});
                           },
                           1.5, 1e-12},
        HelperDurationCase{"empty_list", [] { return QCMethod::totalDuration({}); }, 0, 0},
        HelperDurationCase{"instances_5_delay_0_1_duration_0_5",
                           [] {
                             // Each instance starts 0.1 after the one before, so the fifth starts
                             // at 4 x 0.1 = 0.4 and ends at 0.4 + 0.5 = 0.9.
                             auto a = basicAnimation(0, 1, 0.5);
                             a->userValues.insert(QStringLiteral("instanceDelay"), 0.1);
                             return QCMethod::group({a}, std::nullopt, true, 5)->duration;
                           },
                           0.9, 1e-6},
        HelperDurationCase{"instances_repeat_and_autoreverse",
                           [] {
                             auto a = basicAnimation(0, 1, 0.5);
                             // The way back is counted once, not once for each repeat: one run,
                             // one way back and two more runs make 2.0, where three full round
                             // trips would make 3.0. With a single instance no delay is added.
                             a->repeatCount = 3;
                             a->autoreverses = true;
                             auto g = AnimationGroup::make();
                             g->animations = {a};
                             return QCMethod::totalInstanceDuration(g, 1);  // 0.5 + 0.5 + 1.0
                           },
                           2.0, 1e-12},
        HelperDurationCase{"instances_endless_gives_1000",
                           [] {
                             auto a = basicAnimation(0, 1, 0.5);
                             // For instances an endless repeat gives 1000, not the 2 to the power
                             // of 63 that a plain group gets.
                             a->repeatCount = std::numeric_limits<float>::infinity();
                             auto g = AnimationGroup::make();
                             g->animations = {a};
                             return QCMethod::totalInstanceDuration(g, 2);
                           },
                           1000, 0},
        HelperDurationCase{"instances_of_non_group", [] { return QCMethod::totalInstanceDuration(basicAnimation(0, 1, 2), 3); },
                           0, 0},
        HelperDurationCase{"instances_of_empty_group",
                           [] { return QCMethod::totalInstanceDuration(AnimationGroup::make(), 3); }, 0, 0}),
    [](const testing::TestParamInfo<HelperDurationCase>& info) { return std::string(info.param.name); });

TEST(AnimationHelpers, GroupWithFillModeStaysAndPassesTheModeOn) {
  auto member = basicAnimation(0, 1, 0.3);
  const auto group = QCMethod::group({member}, FillMode::forwards, false, 0);
  EXPECT_FALSE(group->removedOnCompletion);
  EXPECT_EQ(group->fillMode, FillMode::forwards);
  // The mode is written into the caller's own member, not into a copy.
  EXPECT_EQ(member->fillMode, FillMode::forwards);
  const auto plain = QCMethod::group({basicAnimation(0, 1, 0.3)}, std::nullopt, false, 0);
  EXPECT_TRUE(plain->removedOnCompletion);
  EXPECT_EQ(plain->fillMode, FillMode::removed);
}

TEST(AnimationHelpers, ReversingInsideItsOwnSpanSwapsValuesInPlace) {
  auto a = basicAnimation(2, 8, 0.3);
  a->timingFunction = TimingFunction::easeIn();
  const AnimationPtr got = QCMethod::reversed(a, 0.3);
  EXPECT_EQ(got, a);
  // The new begin is the span less the animation's end: 0.3 - 0.3 = 0. With nothing to wait for,
  // no wrapper is needed and the same object comes back.
  EXPECT_DOUBLE_EQ(a->beginTime, 0);
  EXPECT_EQ(a->fromValue.toDouble(), 8);
  EXPECT_EQ(a->toValue.toDouble(), 2);
  ASSERT_TRUE(a->timingFunction);
  // Reversing a curve takes each control point from 1 and swaps the two. Ease-in has (0.42, 0) and
  // (1, 1), which become (0, 0) and (0.58, 1).
  EXPECT_EQ(*a->timingFunction, (TimingFunction{{0, 0}, {0.58, 1}}));
}

TEST(AnimationHelpers, ReversingInsideALongerSpanWrapsInAGroup) {
  auto a = basicAnimation(2, 8, 0.3);
  const AnimationPtr got = QCMethod::reversed(a, 1.0);
  ASSERT_NE(got, a);
  const auto* group = dynamic_cast<const AnimationGroup*>(got.get());
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->animations.size(), 1u);
  EXPECT_EQ(group->animations[0], a);
  // The animation ran from 0 to 0.3 of a 1.0 span, so played backwards it runs from 0.7 to 1.0.
  // Filling both ways makes it show its first value during the wait.
  EXPECT_NEAR(a->beginTime, 0.7, 1e-12);
  EXPECT_EQ(a->fillMode, FillMode::both);
  EXPECT_NEAR(group->duration, 1.0, 1e-12);
}

TEST(AnimationHelpers, ReversingKeyframesAndGroups) {
  auto k = KeyframeAnimation::make(QStringLiteral("position"));
  k->values = {1.0, 2.0, 5.0};
  k->keyTimes = {0, 0.2, 1};
  k->duration = 0.3;
  auto bounce = basicAnimation(0, 1, 0.1);
  bounce->autoreverses = true;  // its own reverse: values stay
  auto g = AnimationGroup::make();
  g->animations = {k, bounce};
  const AnimationPtr got = QCMethod::reversed(g, 0.3);
  EXPECT_EQ(got, g);
  EXPECT_EQ(k->values, (QVariantList{5.0, 2.0, 1.0}));
  // The values alone are turned round; the key times keep their order, so 2.0 still falls at 0.2.
  EXPECT_EQ(k->keyTimes, (std::vector<double>{0, 0.2, 1}));
  EXPECT_EQ(bounce->fromValue.toDouble(), 0);
  // There and back the bounce lasts 2 x 0.1 = 0.2, so in a span of 0.3 it begins at 0.3 - 0.2 =
  // 0.1.
  EXPECT_NEAR(bounce->beginTime, 0.1, 1e-12);
  // The bounce now starts late: it comes back wrapped, and every member fills both ways.
  ASSERT_EQ(g->animations.size(), 2u);
  EXPECT_EQ(g->animations[0], k);
  EXPECT_NE(g->animations[1], bounce);
  EXPECT_EQ(g->animations[0]->fillMode, FillMode::both);
  EXPECT_EQ(g->animations[1]->fillMode, FillMode::both);
  EXPECT_NEAR(g->duration, 0.4, 1e-12);  // the wrapper: (0.1 + 0.1) x 2
}

TEST(AnimationHelpers, PathConversionKeepsEveryElement) {
  tessivo::BezierPath path;
  path.moveTo({0, 0}).lineTo({10, 0}).curveTo({10, 10}, {12, 2}, {12, 8}).close();
  const QPainterPath got = QCMethod::cgPath(path);
  ASSERT_EQ(got.elementCount(), 6);  // move, line, curve (three elements), close's line back
  EXPECT_EQ(got.elementAt(1).type, QPainterPath::LineToElement);
  // curveTo takes the end point first, while QPainterPath stores the two control points before it.
  // A mix-up would keep the element count and change just these points.
  EXPECT_EQ(QPointF(got.elementAt(2)), QPointF(12, 2));
  EXPECT_EQ(QPointF(got.elementAt(3)), QPointF(12, 8));
  EXPECT_EQ(QPointF(got.elementAt(4)), QPointF(10, 10));
  EXPECT_EQ(QPointF(got.elementAt(5)), QPointF(0, 0));
}

class AnimationModel : public testing::Test {
 protected:
  // The order of these members matters: the scoped clock refers to the manual one, and the layer
  // is made after both and destroyed before them. Time moves just when a test advances the clock.
  ManualClock clock_;
  ScopedClock scoped_{clock_};
  Layer layer_;
};

TEST_F(AnimationModel, CommitKeepsTheShownValueAfterRemoval) {
  layer_.setValue(QStringLiteral("opacity"), 0.0);
  auto a = basicAnimation(0, 10, 1);
  layer_.addAnimation(QCMethod::group({a}, FillMode::forwards, false, 0), QStringLiteral("k"));
  clock_.advance(0.4);
  // At 0.4 of the way from 0 to 10 the layer shows 4. The commit writes that into the model value;
  // without it, removing the animation would bring back the 0 set above.
  QCMethod::commitPresentationValue(layer_.animation(QStringLiteral("k")), layer_);
  layer_.removeAllAnimations();
  EXPECT_NEAR(layer_.presentationValue(QStringLiteral("opacity")).toDouble(), 4, 1e-9);
  QCMethod::commitPresentationValue(nullptr, layer_);  // nothing to do
  EXPECT_NEAR(layer_.value(QStringLiteral("opacity")).toDouble(), 4, 1e-9);
}

struct ModelTimeCase {
  const char* name;
  std::function<void(Animation&)> setUp;
  double at;
  double want;  // NaN: the model value shows
};

// WithParamInterface and not TestWithParam, because AnimationModel is already a testing::Test and
// a second such base would be ambiguous.
class AnimationModelTimes : public AnimationModel, public testing::WithParamInterface<ModelTimeCase> {};

TEST_P(AnimationModelTimes, ShowsTheValueAtThatTime) {
  // -1 lies outside the animated range of 0 to 10, so it cannot be mistaken for a value the
  // animation gave.
  layer_.setValue(QStringLiteral("opacity"), -1.0);
  auto a = basicAnimation(0, 10, 1);
  GetParam().setUp(*a);
  ASSERT_TRUE(layer_.addAnimation(a, QStringLiteral("k")));
  clock_.advance(GetParam().at);
  // NaN equals nothing, itself included, so the marker has to be found with isnan before the
  // comparison.
  const double want = std::isnan(GetParam().want) ? -1.0 : GetParam().want;
  EXPECT_NEAR(layer_.presentationValue(QStringLiteral("opacity")).toDouble(), want, 1e-6);
}

const double kModelShowsItsOwn = std::numeric_limits<double>::quiet_NaN();

// The animation runs from 0 to 10 in one second unless a case changes it. On the way back at 1.25,
// a quarter is undone: 10 - 2.5 = 7.5. In a second repeat the same moment is a quarter of the way:
// 2.5. A zero duration counts as 0.25 s, so 0.125 is halfway: 5. Outside its active time the
// animation shows just with a fitting fill mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnimationModelTimes,
    testing::Values(
        ModelTimeCase{"linear_half", [](Animation&) {}, 0.5, 5},
        ModelTimeCase{"after_end_removed_fill", [](Animation&) {}, 1.5, kModelShowsItsOwn},
        ModelTimeCase{"after_end_forward_fill", [](Animation& a) { a.fillMode = FillMode::forwards; }, 3, 10},
        ModelTimeCase{"before_begin_no_fill", [](Animation& a) { a.beginTime = 0.5; }, 0.25, kModelShowsItsOwn},
        ModelTimeCase{"before_begin_backward_fill",
                      [](Animation& a) {
                        a.beginTime = 0.5;
                        a.fillMode = FillMode::backwards;
                      },
                      0.25, 0},
        ModelTimeCase{"autoreverse_on_the_way_back", [](Animation& a) { a.autoreverses = true; }, 1.25, 7.5},
        ModelTimeCase{"autoreverse_ends_at_start",
                      [](Animation& a) {
                        a.autoreverses = true;
                        a.fillMode = FillMode::forwards;
                      },
                      5, 0},
        ModelTimeCase{"second_repeat", [](Animation& a) { a.repeatCount = 2; }, 1.25, 2.5},
        ModelTimeCase{"ease_in_is_slow_at_first",
                      [](Animation& a) { a.timingFunction = TimingFunction::easeIn(); }, 0.5, 3.1535681257},
        ModelTimeCase{"zero_duration_is_a_quarter_second", [](Animation& a) { a.duration = 0; }, 0.125, 5}),
    [](const testing::TestParamInfo<ModelTimeCase>& info) { return std::string(info.param.name); });

TEST_F(AnimationModel, KeyframesInterpolateColoursAndPoints) {
  auto colours = KeyframeAnimation::make(QStringLiteral("fillColor"));
  // Without key times the values are spread evenly, here at 0 and 1.
  colours->values = {QColor(0, 0, 0), QColor(200, 100, 50)};
  colours->duration = 1;
  auto points = KeyframeAnimation::make(QStringLiteral("position"));
  points->values = {QPointF(0, 0), QPointF(10, 20), QPointF(30, 20)};
  points->keyTimes = {0, 0.5, 1};
  points->duration = 1;
  ASSERT_TRUE(layer_.addAnimation(colours, QStringLiteral("c")));
  ASSERT_TRUE(layer_.addAnimation(points, QStringLiteral("p")));
  // For the points, 0.75 lies halfway between the key times 0.5 and 1, so the position is halfway
  // from (10, 20) to (30, 20).
  clock_.advance(0.75);
  const QColor c = layer_.presentationValue(QStringLiteral("fillColor")).value<QColor>();
  // Compared as fractions, since 0.75 x 50 = 37.5 is no whole step of an 8-bit channel.
  EXPECT_NEAR(c.redF(), 0.75 * 200 / 255.0, 1e-3);
  EXPECT_NEAR(c.blueF(), 0.75 * 50 / 255.0, 1e-3);
  EXPECT_EQ(layer_.presentationValue(QStringLiteral("position")).toPointF(), QPointF(20, 20));
}

TEST_F(AnimationModel, ReplacingAndEndingReportStops) {
  std::vector<std::pair<AnimationPtr, bool>> stops;
  const auto record = [&](const AnimationPtr& a, bool finished) { stops.emplace_back(a, finished); };
  auto first = basicAnimation(0, 1, 1);
  first->onStop = record;
  auto second = basicAnimation(0, 1, 1);
  second->onStop = record;
  ASSERT_TRUE(layer_.addAnimation(first, QStringLiteral("k")));
  ASSERT_TRUE(layer_.addAnimation(second, QStringLiteral("k")));
  ASSERT_EQ(stops.size(), 1u);
  // Adding under a key in use stops the earlier animation at once, before any tick, and reports it
  // as not finished.
  EXPECT_EQ(stops[0], std::make_pair(AnimationPtr(first), false));
  EXPECT_EQ(layer_.animationKeys().size(), 1u);
  clock_.advance(0.5);
  layer_.tick();
  EXPECT_EQ(stops.size(), 1u);
  EXPECT_TRUE(layer_.changing());
  // The clock now stands at exactly 1.0, the animation's length. The end counts as reached, so the
  // tick reports it as finished and drops the key.
  clock_.advance(0.5);
  layer_.tick();
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[1], std::make_pair(AnimationPtr(second), true));
  EXPECT_TRUE(layer_.animationKeys().empty());
  EXPECT_FALSE(layer_.changing());
}

TEST_F(AnimationModel, BadNumbersAreNotAdded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::function<void(Animation&)>> spoilers = {
      [&](Animation& a) { a.duration = nan; },
      [](Animation& a) { a.duration = -0.3; },
      [&](Animation& a) { a.beginTime = nan; },
      [](Animation& a) { a.repeatCount = std::numeric_limits<float>::quiet_NaN(); },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    // A fresh animation for each spoiler, so that the bad values do not pile up.
    auto a = basicAnimation(0, 1, 1);
    spoilers[i](*a);
    EXPECT_FALSE(layer_.addAnimation(a, QStringLiteral("bad"))) << "spoiler " << i;
    // A bad number must be found inside a group too, not just on the animation handed over.
    EXPECT_FALSE(layer_.addAnimation(QCMethod::group({a}, FillMode::forwards, false, 0), QStringLiteral("bad")))
        << "grouped spoiler " << i;
  }
  EXPECT_FALSE(layer_.addAnimation(nullptr, QStringLiteral("bad")));
  EXPECT_TRUE(layer_.animationKeys().empty());
}

}  // namespace
