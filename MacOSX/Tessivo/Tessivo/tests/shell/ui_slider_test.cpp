// The labelled slider and its painted inner slider.
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "UI/Controls/TQSliderView.h"
#include "ui_harness.h"

namespace {

// Checks how the labelled slider turns its data source's answers into label frames, tick marks, a
// value and colours. The source below hands back plain fields; a test changes them and then calls
// reloadData(), which carries the change into the view and its inner slider. Layout and colour
// descriptions are compared directly, and grabbing the view to a picture also runs its layout and
// painting. Bad ranges and values go through a parameterised fixture built on the same view.
class SliderSource : public TQSliderViewDataSource {
 public:
  std::vector<double> range{0, 20};
  QStringList titles{QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"),
                     QStringLiteral("20")};
  double value = 10;
  bool ticks = true;
  bool enabled = true;
  std::vector<double> rangeOf(TQSliderView&) override { return range; }
  QStringList rangeTitleOf(TQSliderView&) override { return titles; }
  double rangeSlideValueFor(TQSliderView&) override { return value; }
  bool isUseTickMarkOf(TQSliderView&) override { return ticks; }
  bool isEnableOf(TQSliderView&) override { return enabled; }
};

class SliderView : public testing::Test {
 protected:
  // The label positions expected below follow from this width of 200. source_ is declared before
  // view_, so it exists when the constructor body hands it over, and it is destroyed after the
  // view.
  SliderView() {
    view_.resize(200, 40);
    view_.dataSource = source_;
  }
  std::shared_ptr<SliderSource> source_ = std::make_shared<SliderSource>();
  TQSliderView view_;
};

TEST_F(SliderView, FiveLabelsSpreadOverTwoHundredPoints) {
  view_.reloadData();
  const std::vector<QRectF> frames = view_.labelFrames();
  ASSERT_EQ(frames.size(), 5u);
  // Each label is 200 / (5 - 1) = 50 wide. The first four start 47.8 apart, beginning at 1. The
  // same step would put the fifth at 192.2, but the last label has its own rule: 200 - 7 * 2 =
  // 186, seven points for each character of "20".
  const double xs[] = {1, 48.8, 96.6, 144.4, 186};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(frames[i].x(), xs[i], 1e-9) << "label " << i;
    EXPECT_EQ(frames[i].y(), 0);
    EXPECT_EQ(frames[i].width(), 50);
    EXPECT_EQ(frames[i].height(), 13);
  }
  EXPECT_EQ(view_.slider()->numberOfTickMarks(), 5);
  EXPECT_DOUBLE_EQ(view_.slider()->doubleValue(), 10);
  ui_test::grabToPng(view_, "five-labels");  // lays the slider out, as showing it would
  EXPECT_EQ(view_.slider()->geometry().topLeft(), QPoint(0, 1));
  EXPECT_EQ(view_.slider()->width(), 200);
}

TEST_F(SliderView, TickMarksLimitValuesAndLowerTheKnob) {
  source_->value = 12;  // between ticks: the nearest one
  view_.reloadData();
  EXPECT_DOUBLE_EQ(view_.slider()->doubleValue(), 10);
  // Five ticks over 0 to 20 stand 5 apart; 13 is 3 away from 10 but 2 away from 15, so it snaps
  // up.
  view_.slider()->setDoubleValue(13);
  EXPECT_DOUBLE_EQ(view_.slider()->doubleValue(), 15);
  const QRectF knob = view_.slider()->knobRect();
  // The last argument is the tick count: five moves the frame one point down, zero leaves the
  // rectangle as given.
  EXPECT_EQ(VLSliderCell::knob(knob, true, 5).frame, knob.translated(0, 1));
  EXPECT_EQ(VLSliderCell::knob(knob, true, 0).frame, knob);
  EXPECT_EQ(VLSliderCell::knob(knob, true, 0).resizing, 3);
  EXPECT_EQ(VLSliderCell::bar(QRectF(0, 8, 200, 4), true).resizing, 0);
}

TEST_F(SliderView, WithoutTicksTheCountStays) {
  source_->ticks = false;
  view_.reloadData();
  // The source still has its five titles, so a count of zero shows that titles alone add no tick
  // marks.
  EXPECT_EQ(view_.slider()->numberOfTickMarks(), 0);
}

TEST_F(SliderView, DisabledColours) {
  source_->enabled = false;
  view_.reloadData();
  EXPECT_FALSE(view_.slider()->isEnabled());
  const QImage picture = ui_test::grabToPng(view_, "disabled");
  const VLSliderCell::Call bar = VLSliderCell::bar(view_.slider()->barRect(), false);
  EXPECT_FALSE(bar.enabled);
  EXPECT_EQ(bar.first, QColor::fromRgbF(0.949f, 0.965f, 0.973f));
  EXPECT_EQ(bar.second, QColor::fromRgbF(0.898f, 0.922f, 0.941f));
  const VLSliderCell::Call knob = VLSliderCell::knob(view_.slider()->knobRect(), false, 5);
  // The described knob keeps its green even when disabled, so the grey it is shown in has to be
  // sampled from the picture.
  EXPECT_EQ(knob.first, QColor::fromRgbF(0.282f, 0.851f, 0.624f));
  // The knob shows black10 when disabled: sample its centre (slider at y 1 in the view).
  const QPointF centre = knob.frame.center() + QPointF(0, 1);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, static_cast<int>(centre.x()), static_cast<int>(centre.y())),
                                 QColor::fromRgbF(0.898f, 0.922f, 0.941f)));
}

TEST_F(SliderView, OneLabelSitsByTheLastLabelRule) {
  source_->titles = {QStringLiteral("100%")};
  view_.reloadData();
  const std::vector<QRectF> frames = view_.labelFrames();
  ASSERT_EQ(frames.size(), 1u);
  // A single label would make the divisor count - 1 zero, so it gets the full width of 200
  // instead. Its x is 200 - 28 = 172, from the four characters of "100%".
  EXPECT_EQ(frames[0], QRectF(200 - 7 * 4, 0, 200, 13));
  ui_test::grabToPng(view_, "one-label");
}

TEST_F(SliderView, NoLabelsNoDataSource) {
  source_->titles = {};
  view_.reloadData();
  EXPECT_TRUE(view_.labelFrames().empty());
  TQSliderView lonely;
  lonely.reloadData();  // no data source: the slider's defaults stay
  EXPECT_DOUBLE_EQ(lonely.slider()->minValue(), 0);
  EXPECT_DOUBLE_EQ(lonely.slider()->maxValue(), 1);
  EXPECT_TRUE(lonely.rangeTitle().isEmpty());
}

struct SliderBadInput {
  const char* name;
  std::vector<double> range;
  double value;
};

// SliderView is already a testing::Test, so just the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SliderViewBadInput : public SliderView, public testing::WithParamInterface<SliderBadInput> {};

TEST_P(SliderViewBadInput, KeepsTheSlidersDefaults) {
  source_->ticks = false;
  source_->range = GetParam().range;
  source_->value = GetParam().value;
  view_.reloadData();
  EXPECT_DOUBLE_EQ(view_.slider()->minValue(), 0);
  EXPECT_DOUBLE_EQ(view_.slider()->maxValue(), 1);
  // The nan_value case uses the range 0 to 1, equal to the defaults, so the two checks above
  // cannot tell it apart and this one decides.
  EXPECT_TRUE(std::isfinite(view_.slider()->doubleValue()));
}

// Ordered comparisons with NaN are false, so a test for a reversed range would not catch it.
const double kSliderNan = std::numeric_limits<double>::quiet_NaN();

// The generated names may hold letters, digits and underscores and must differ from each other, so
// a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Cases, SliderViewBadInput,
                         testing::Values(SliderBadInput{"empty_range", {}, 0.5},
                                         SliderBadInput{"reversed_range", {10, 0}, 5},
                                         SliderBadInput{"nan_range", {kSliderNan, 10}, 5},
                                         SliderBadInput{"infinite_range", {0, std::numeric_limits<double>::infinity()}, 5},
                                         SliderBadInput{"nan_value", {0, 1}, kSliderNan}),
                         [](const testing::TestParamInfo<SliderBadInput>& info) { return std::string(info.param.name); });

TEST_F(SliderView, ThousandsOfTitlesAreClipped) {
  source_->titles.clear();
  for (int i = 0; i < 3000; ++i) source_->titles << QString::number(i);
  view_.reloadData();
  const std::vector<QRectF> frames = view_.labelFrames();
  ASSERT_EQ(frames.size(), 3000u);
  // The width is about 0.067, so the grab below paints labels far narrower than a pixel.
  EXPECT_NEAR(frames[1].width(), 200.0 / 2999, 1e-12);
  ui_test::grabToPng(view_, "crowded");
}

TEST_F(SliderView, UserMovesSendTheActionCodeDoesNot) {
  view_.reloadData();
  int actions = 0;
  QObject::connect(&view_, &TQSliderView::action, [&](TQSliderView* sender) {
    EXPECT_EQ(sender, &view_);
    ++actions;
  });
  view_.slider()->setDoubleValue(20);
  // Reloading puts the source's 10 back over the 20 set in code. The Left key then moves one tick,
  // from 10 to 5; starting from 20 it would not reach 5.
  view_.reloadData();
  EXPECT_EQ(actions, 0);
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QApplication::sendEvent(view_.slider(), &left);
  EXPECT_EQ(actions, 1);
  EXPECT_DOUBLE_EQ(view_.slider()->doubleValue(), 5);
}

}  // namespace
