// The switch and the loading indicator, stepped by a manual clock and checked by layer values and
// sampled pixels.
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <numbers>

#include "UI/Controls/VLLoadingView.h"
#include "UI/Controls/VLSwitchButton.h"
#include "UI/Styles/VLStyleManager.h"
#include "ui_harness.h"

namespace {

using tessivo::anim::ManualClock;
using tessivo::anim::ScopedClock;

// Drives the switch and the loading indicator with a clock that moves when a test advances it, so
// that an animation can be examined at an exact moment. State changes and clicks add animations to
// named layers; the tests read the values shown at the current time, and some also sample pixels
// of a grabbed picture. Advancing the clock changes what the layers show, while completions are
// delivered by a separate tick(). In both fixtures the clock is installed before a control is
// built.
const QColor kSwitchTestGreen = QColor::fromRgbF(0.324f, 0.868f, 0.685f);
const QColor kSwitchTestLight = QColor::fromRgbF(0.918f, 0.937f, 0.953f);

// A style missing from the theme becomes an invalid QColor here, instead of an empty optional
// being dereferenced.
QColor switchTestTheme(VLColorStyleEnum style) { return VLStyleManager::shared().color(style).value_or(QColor()); }

testing::AssertionResult sameColour(const QColor& got, const QColor& want) {
  return ui_test::colorNear(got.toRgb(), want.toRgb(), 1);
}

// The point (16, 10) is the centre of the 32 by 20 switch. The buttons argument holds the state
// after the event, hence NoButton on release. sendEvent() delivers at once, so state and action
// count can be checked as soon as this returns.
void clickSwitch(VLSwitchButton& sw) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(16, 10), QPointF(16, 10), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&sw, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(16, 10), QPointF(16, 10), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&sw, &release);
}

class SwitchButton : public testing::Test {
 protected:
  SwitchButton() {
    sw_.resize(32, 20);
    QObject::connect(&sw_, &VLSwitchButton::action, [this](VLSwitchButton* sender) {
      EXPECT_EQ(sender, &sw_);
      ++actions_;
    });
  }
  // Counts finished animations too, as long as the layer still holds them under their keys.
  std::size_t animationsOn(const char* layer) { return sw_.layer(QString::fromLatin1(layer))->animationKeys().size(); }

  // The order of these members matters: the switch is built after the manual clock is installed
  // and destroyed before it is taken away.
  ManualClock clock_;
  ScopedClock scoped_{clock_};
  VLSwitchButton sw_;
  int actions_ = 0;
};

TEST_F(SwitchButton, StartsOffWithTheRestingLook) {
  // -1 means that no state has been written yet; it is neither on (1) nor off (0), though the knob
  // rests at the left as for off.
  EXPECT_EQ(sw_.state(), -1);
  EXPECT_EQ(sw_.knobCenter(), QPointF(10, 10));
  EXPECT_TRUE(sameColour(sw_.trackColor(), switchTestTheme(VLColorStyleEnum::black10)));
  EXPECT_EQ(sw_.mouseState(), VLMouseState::exit);
}

TEST_F(SwitchButton, ClickInStateOneTurnsItOffAndSendsOneAction) {
  sw_.setState(1);
  clock_.advance(0.5);
  clickSwitch(sw_);
  EXPECT_EQ(sw_.state(), 0);
  EXPECT_EQ(actions_, 1);
  // At the moment of the click the off animation is at its start, so the knob is still at the
  // right and the track still green, although state() already says 0.
  EXPECT_EQ(sw_.knobCenter(), QPointF(22, 10));
  EXPECT_TRUE(sameColour(sw_.trackColor(), kSwitchTestGreen));
  clock_.advance(0.15);
  // Half of the 0.3 seconds has passed, so the knob is halfway: 22 - 12 * 0.5 = 16.
  EXPECT_NEAR(sw_.knobCenter().x(), 16, 1e-6);
  clock_.advance(0.15);
  EXPECT_EQ(sw_.knobCenter(), QPointF(10, 10));
  EXPECT_TRUE(sameColour(sw_.trackColor(), kSwitchTestLight));
}

TEST_F(SwitchButton, ClickFromTheFirstStateTurnsItOn) {
  // A click turns the switch off from state 1; from the unwritten state -1 it turns it on.
  clickSwitch(sw_);
  EXPECT_EQ(sw_.state(), 1);
  EXPECT_EQ(actions_, 1);
  clock_.advance(0.3);
  EXPECT_EQ(sw_.knobCenter(), QPointF(22, 10));
  EXPECT_TRUE(sameColour(sw_.trackColor(), kSwitchTestGreen));
  // The knob ends at the right and the track is green on screen too (y-up layer, y-down picture).
  const QImage picture = ui_test::grabToPng(sw_, "on");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 22, 10), QColor(Qt::white)));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 6, 10), kSwitchTestGreen.toRgb()));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 16, 1), kSwitchTestGreen.toRgb()));
}

TEST_F(SwitchButton, WritingTheStateAnimatesOnlyOnChangeAndSendsNothing) {
  std::vector<QString> stopped;
  sw_.setState(1);
  const auto first = sw_.layer(QStringLiteral("oval"))->animation(QStringLiteral("ovalOnAnim"));
  ASSERT_NE(first, nullptr);
  clock_.advance(0.1);
  sw_.setState(1);
  EXPECT_EQ(sw_.layer(QStringLiteral("oval"))->animation(QStringLiteral("ovalOnAnim")), first);
  // After 0.1 of 0.3 seconds the knob is at 10 + 12 / 3 = 14; a restart would have put it back at
  // 10.
  EXPECT_NEAR(sw_.knobCenter().x(), 14, 1e-6);  // still a third of the way, not restarted
  EXPECT_EQ(actions_, 0);
  sw_.setState(0);
  EXPECT_EQ(sw_.state(), 0);
  EXPECT_EQ(actions_, 0);
  // The last animation added decides; the on animation stays held under its own key.
  EXPECT_EQ(animationsOn("oval"), 2u);
  clock_.advance(0.3);
  EXPECT_EQ(sw_.knobCenter(), QPointF(10, 10));
}

TEST_F(SwitchButton, FirstWriteOfZeroPassesThroughGreen) {
  // Going from -1 to 0 counts as a change, so the off animation runs from its green start even
  // though the switch was never on.
  sw_.setState(0);
  EXPECT_TRUE(sameColour(sw_.trackColor(), kSwitchTestGreen));
  clock_.advance(0.3);
  EXPECT_TRUE(sameColour(sw_.trackColor(), kSwitchTestLight));
}

TEST_F(SwitchButton, DisabledShowsBlack3AtOnceAndIgnoresClicks) {
  sw_.setState(0);
  clock_.advance(1);
  sw_.setEnabled(false);
  // Checked without advancing the clock: the disabled colour is not faded in.
  EXPECT_TRUE(sameColour(sw_.trackColor(), switchTestTheme(VLColorStyleEnum::black3)));
  clickSwitch(sw_);
  EXPECT_EQ(sw_.state(), 0);
  EXPECT_EQ(actions_, 0);
  const QImage picture = ui_test::grabToPng(sw_, "disabled");
  // The translucent track over whatever lies behind it (the corner is outside the pill); the
  // knob is on its way back from the right, as the off animation replays.
  const QColor behind = ui_test::pixel(picture, 0, 0);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 4, 10),
                                 ui_test::blend(behind, switchTestTheme(VLColorStyleEnum::black3))));
  // Enabling again replays the off animation from green to light grey.
  sw_.setEnabled(true);
  EXPECT_TRUE(sameColour(sw_.trackColor(), kSwitchTestGreen));
  clock_.advance(0.3);
  EXPECT_TRUE(sameColour(sw_.trackColor(), kSwitchTestLight));
}

TEST_F(SwitchButton, CompletionRunsOnceAndCanKeepTheEndValues) {
  std::vector<bool> finishedFlags;
  sw_.updateLayerValueForCompletedAnimation = true;
  sw_.animateOn(false, [&](bool finished) { finishedFlags.push_back(finished); });
  clock_.advance(0.2);
  // Moving the clock does not deliver a completion by itself; tick() does. At 0.2 seconds the
  // 0.3-second animation is still running, so the callback must stay silent.
  sw_.ownLayer().tick();
  EXPECT_TRUE(finishedFlags.empty());
  clock_.advance(0.1);
  sw_.ownLayer().tick();
  EXPECT_EQ(finishedFlags, std::vector<bool>{true});
  // The end values went into the layers and the on animations were taken off.
  EXPECT_EQ(sw_.layer(QStringLiteral("oval"))->value(QStringLiteral("position")).toPointF(), QPointF(22, 10));
  EXPECT_EQ(sw_.layer(QStringLiteral("oval"))->animation(QStringLiteral("ovalOnAnim")), nullptr);
  EXPECT_EQ(sw_.knobCenter(), QPointF(22, 10));
}

TEST_F(SwitchButton, ReplacedMarkerReportsUnfinishedAndKeepsTheAnimations) {
  std::vector<bool> finishedFlags;
  sw_.updateLayerValueForCompletedAnimation = true;
  sw_.animateOn(false, [&](bool finished) { finishedFlags.push_back(finished); });
  sw_.animateOn(false, {});  // no completion: no marker, the first stays
  EXPECT_TRUE(finishedFlags.empty());
  // A second completion replaces the first one's marker, and the first is told false at once,
  // without a tick. Since it did not finish, the end values are not written and the animations
  // stay, even with updateLayerValueForCompletedAnimation set.
  sw_.animateOn(false, [](bool) {});
  EXPECT_EQ(finishedFlags, std::vector<bool>{false});
  EXPECT_NE(sw_.layer(QStringLiteral("oval"))->animation(QStringLiteral("ovalOnAnim")), nullptr);
}

TEST_F(SwitchButton, ReversedOnAnimationFillsBothWays) {
  sw_.animateOn(true);
  // Played in reverse, the on animation starts at its end value: the knob jumps to the right at
  // once, though no state was written, and is still held at the left when the time is up.
  EXPECT_EQ(sw_.knobCenter(), QPointF(22, 10));
  clock_.advance(0.3);
  EXPECT_EQ(sw_.knobCenter(), QPointF(10, 10));
}

TEST_F(SwitchButton, HoverRecordsThePointerOnlyWhileEnabled) {
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&sw_, &enter);
  EXPECT_EQ(sw_.mouseState(), VLMouseState::enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&sw_, &leave);
  EXPECT_EQ(sw_.mouseState(), VLMouseState::exit);
  sw_.setEnabled(false);
  // Qt drops mouse presses for a disabled widget but still delivers enter events, so the switch
  // itself has to ignore this one.
  QApplication::sendEvent(&sw_, &enter);
  EXPECT_EQ(sw_.mouseState(), VLMouseState::exit);
}

class LoadingView : public testing::Test {
 protected:
  ManualClock clock_;
  ScopedClock scoped_{clock_};
};

TEST_F(LoadingView, TurnsAQuarterBackwardsIn250Milliseconds) {
  VLLoadingView view;
  EXPECT_DOUBLE_EQ(view.rotation(), 0);
  EXPECT_FALSE(view.loadingImage().isNull()) << "the bundled loading image is missing";
  view.addLoadingAnimation();
  clock_.advance(0.25);
  // A quarter turn in 0.25 seconds makes one full turn a second. The angle is negative because the
  // layer's y axis points up, where a clockwise turn counts backwards.
  EXPECT_NEAR(view.rotation(), -std::numbers::pi / 2, 1e-9);
  // The image's arc starts between twelve and three o'clock and turns clockwise on screen.
  const QColor arc = QColor(0x48, 0xD9, 0x9F);
  const QImage quarter = ui_test::grabToPng(view, "quarter-turn");
  // The sampled points mirror each other about (28, 28): the arc starts near (42, 14), reaches
  // (42, 42) after a quarter turn and (14, 42) after a half.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(quarter, 42, 42), arc, 40));
  EXPECT_FALSE(ui_test::colorNear(ui_test::pixel(quarter, 42, 14), arc, 40));
  clock_.advance(1.0);  // endless: the next turn is at the same place
  EXPECT_NEAR(view.rotation(), -std::numbers::pi / 2, 1e-9);
  // The total is now 0.25 + 1 + 3600.25 = 3601.5 seconds, which leaves half a turn. After more
  // than an hour the tick must still find the animation in place.
  clock_.advance(3600.25);
  view.layer(QStringLiteral("loading"))->tick();
  EXPECT_NEAR(view.rotation(), -std::numbers::pi, 1e-6);
  const auto group = view.layer(QStringLiteral("loading"))->animation(QStringLiteral("loadingRotationAnim"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->duration, tessivo::anim::kEndlessGroupDuration);
  const QImage half = ui_test::grabToPng(view, "half-turn");
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(half, 14, 42), arc, 40));
  EXPECT_FALSE(ui_test::colorNear(ui_test::pixel(half, 42, 42), arc, 40));
}

TEST_F(LoadingView, AddingTwiceLeavesOneAnimation) {
  VLLoadingView view;
  view.addLoadingAnimation();
  clock_.advance(0.5);
  view.addLoadingAnimation();
  EXPECT_EQ(view.layer(QStringLiteral("loading"))->animationKeys(), std::vector<QString>{QStringLiteral("loadingRotationAnim")});
  // Without a restart, 0.5 seconds would show half a turn; adding under the same key replaces the
  // old animation and begins again at 0.
  EXPECT_NEAR(view.rotation(), 0, 1e-9);  // restarted
}

TEST_F(LoadingView, WindowChangesStartItAndRemovingStopsIt) {
  // The window is declared first so that the view is destroyed before it; a parent deletes its
  // remaining children, which must not happen to a view on the stack.
  QWidget window;
  VLLoadingView view;
  EXPECT_TRUE(view.layer(QStringLiteral("loading"))->animationKeys().empty());
  view.setParent(&window);
  EXPECT_EQ(view.layer(QStringLiteral("loading"))->animationKeys().size(), 1u);
  clock_.advance(0.125);
  view.removeAllAnimations();
  EXPECT_TRUE(view.layer(QStringLiteral("loading"))->animationKeys().empty());
  // Removing the animation keeps the angle reached, 0.125 seconds or an eighth of a turn, instead
  // of jumping back to 0.
  const double stoppedAt = view.rotation();
  EXPECT_NEAR(stoppedAt, -std::numbers::pi / 4, 1e-9);
  clock_.advance(0.3);
  EXPECT_DOUBLE_EQ(view.rotation(), stoppedAt);
  view.setParent(nullptr);  // leaving the window spins it again
  EXPECT_EQ(view.layer(QStringLiteral("loading"))->animationKeys().size(), 1u);
}

TEST_F(LoadingView, LayerKeepsItsFirstSizeAndResetNeedsItsName) {
  VLLoadingView view(nullptr, QSize(40, 30));
  view.resize(80, 80);
  EXPECT_EQ(view.loadingFrame(), QRectF(0, 0, 40, 30));
  const QImage before = view.loadingImage();
  view.resetLayerProperties(QStringList{QStringLiteral("other")});
  // Copies of a QImage share one cache key, so an equal key means the image was left alone and a
  // different one means it was set anew.
  EXPECT_EQ(view.loadingImage().cacheKey(), before.cacheKey());
  view.resetLayerProperties(QStringList{QStringLiteral("loading")});
  EXPECT_NE(view.loadingImage().cacheKey(), before.cacheKey());
}

}  // namespace
