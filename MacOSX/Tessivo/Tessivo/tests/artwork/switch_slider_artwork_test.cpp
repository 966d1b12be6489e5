// The on/off switch, the slider's parts, the input background and the alert's close button.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <gtest/gtest.h>

#include <limits>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "clip_probe.h"
#include "style_colors.h"

namespace {

using artwork_test::colorNear;
using artwork_test::render;
using artwork_test::Rendered;
using tessivo::Ctx;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// Draws the small controls and reads back colours, ink bounds and the clips they set. Where one
// part has to be measured alone, the others are given transparent colours, so that the remaining
// ink is the knob or the text. Two helpers fix the picture size and frame handling for the switch
// and the slider's value, and the other tests render directly. Positions are in the units of the
// picture, so the switch's own coordinates are moved by (20, 10) before they are compared.
const QColor kSwitchTestGreyBlue = QColor::fromRgbF(0.561f, 0.627f, 0.682f, 1);

// The switch at natural size at (20, 10) of a 72 x 40 picture, so that a knob past either end shows.
Rendered onOffSwitch(const QColor& on, const QColor& off, bool selected, qreal slide, bool onClick) {
  // The 20 units to the left and right leave room for the farthest knobs among the cases: slide -1
  // starts at x = 10 and slide 2 ends at 62, both within the 72.
  return render({72, 40}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawOnOffWithFrame(ctx, {20, 10, 32, 20}, 0, on, off, style::white100, selected, slide, onClick);
  });
}

struct KnobCase {
  qreal slide;
  bool onClick;
  QRectF knob;  // natural coordinates of the switch
};

class OnOffKnob : public testing::TestWithParam<KnobCase> {};

// Both track colours are transparent, so the ink bounds are those of the knob. The colour at its
// middle then shows that the ink is the white knob.
TEST_P(OnOffKnob, SlidesTwelveUnitsPerUnitAndWidensWhenPressed) {
  const KnobCase& c = GetParam();
  const Rendered out = onOffSwitch(Qt::transparent, Qt::transparent, false, c.slide, c.onClick);
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value()) << c.slide << " " << c.onClick;
  const QRectF want = c.knob.translated(20, 10);
  EXPECT_NEAR(ink->left(), want.left(), 0.3) << c.slide << " " << c.onClick;
  EXPECT_NEAR(ink->right(), want.right(), 0.3) << c.slide << " " << c.onClick;
  EXPECT_NEAR(ink->top(), want.top(), 0.3) << c.slide << " " << c.onClick;
  EXPECT_NEAR(ink->bottom(), want.bottom(), 0.3) << c.slide << " " << c.onClick;
  EXPECT_TRUE(colorNear(out.at(want.center().x(), want.center().y()), style::white100));
}

// A resting knob is 16 wide and starts at 2 + 12 * slide. A pressed one is 18 wide: at slides 0
// and -0.5 it keeps that left edge and grows to the right, while at 0.5 and 1 it keeps the right
// edge. At slide 1 both end at 30, as 14 + 16 and 12 + 18.
INSTANTIATE_TEST_SUITE_P(
    Positions, OnOffKnob,
    testing::Values(KnobCase{0, false, {2, 2, 16, 16}}, KnobCase{1, false, {14, 2, 16, 16}},
                    KnobCase{0.5, false, {8, 2, 16, 16}}, KnobCase{0, true, {2, 2, 18, 16}},
                    KnobCase{1, true, {12, 2, 18, 16}}, KnobCase{0.5, true, {6, 2, 18, 16}},
                    // Never clamped: past the track's ends either way.
                    KnobCase{-0.5, true, {-4, 2, 18, 16}}, KnobCase{-1, false, {-10, 2, 16, 16}},
                    KnobCase{2, false, {26, 2, 16, 16}}),
    [](const testing::TestParamInfo<KnobCase>& info) {
      // GoogleTest needs unique names of letters, digits and underscores. Several cases share a
      // prefix, so the index tells them apart.
      return (info.param.onClick ? "Pressed" : "Resting") + std::to_string(info.index);
    });

// All four combinations are drawn, so a track that took its colour from the slide would fail in
// two of them.
TEST(OnOffSwitch, TheTrackFollowsSelectedWhereverTheKnobIs) {
  for (const bool selected : {false, true}) {
    for (const qreal slide : {0.0, 1.0}) {
      const Rendered out = onOffSwitch(style::mainGreen, style::black10, selected, slide, false);
      out.save(QStringLiteral("on-off-%1-%2").arg(selected ? "on" : "off").arg(slide));
      // At slide 0 the knob covers x = 22 to 38 and at slide 1 x = 34 to 50, which leaves 48 and
      // 24 respectively on the bare track.
      const QColor track = selected ? style::mainGreen : style::black10;
      // The end of the track the knob is not at.
      EXPECT_TRUE(colorNear(out.at(slide > 0 ? 24 : 48, 20), track)) << selected << " " << slide;
      EXPECT_FALSE(out.painted(20.4, 10.4));  // rounded end, radius 10
    }
  }
}

TEST(OnOffSwitch, AKnobPositionThatIsNotANumberDrawsTheTrackAlone) {
  // The largest finite value belongs here too: multiplied by 12 units it overflows to infinity.
  for (const qreal slide : {std::numeric_limits<qreal>::quiet_NaN(), std::numeric_limits<qreal>::infinity(),
                            -std::numeric_limits<qreal>::infinity(), std::numeric_limits<qreal>::max()}) {
    for (const bool onClick : {false, true}) {
      // With a transparent track a blank picture proves that no knob was drawn. The coloured
      // drawing after it shows that the bad slide does not stop the track as well.
      EXPECT_TRUE(onOffSwitch(Qt::transparent, Qt::transparent, true, slide, onClick).blank()) << slide;
      const Rendered out = onOffSwitch(style::mainGreen, style::black10, true, slide, onClick);
      EXPECT_TRUE(colorNear(out.at(30, 20), style::mainGreen)) << slide;  // where a resting knob would be
    }
  }
  // Far but finite: the knob is placed, out of sight, and nothing fails.
  EXPECT_TRUE(onOffSwitch(Qt::transparent, Qt::transparent, true, 1e9, true).blank());
}

// The two routines order their colours differently. The bar takes its enabled colour second, the
// knob takes it first, so swapping the arguments of either would go wrong in both states.
TEST(SliderParts, BarAndKnobTakeTheirColoursFromTheEnabledState) {
  for (const bool enabled : {false, true}) {
    const Rendered bar = render({184, 2}, [&](const Ctx& ctx) {
      StyleKitBrevast::drawSliderBarCanvasWithFrame(ctx, {0, 0, 184, 2}, 0, style::black3, style::black10, enabled);
    });
    EXPECT_TRUE(colorNear(bar.at(92, 1), enabled ? style::black10 : style::black3)) << enabled;
    EXPECT_FALSE(bar.painted(0.1, 0.1)) << enabled;  // rounded ends, radius 1
    const Rendered knob = render({16, 16}, [&](const Ctx& ctx) {
      StyleKitBrevast::drawSliderKnobCanvasWithFrame(ctx, {0, 0, 16, 16}, 0, style::mainGreen, style::black10,
                                                     enabled);
    });
    EXPECT_TRUE(colorNear(knob.at(8, 8), enabled ? style::mainGreen : style::black10)) << enabled;
    EXPECT_FALSE(knob.painted(1, 1)) << enabled;
  }
}

// Unlike its neighbours this routine takes no resizing behaviour, only the frame itself.
Rendered sliderValue(const QRectF& frame, const QColor& background, const QString& title) {
  return render({80, 30}, [&](const Ctx& ctx) {
    StyleKitBrevast::drawSliderValueCanvasWithFrame(ctx, frame, background, title);
  });
}

TEST(SliderValueCanvas, WithAClearBackgroundOnlyTheGreyBlueTextShows) {
  const Rendered out = sliderValue({10, 5, 60, 16}, Qt::transparent, QStringLiteral("75%"));
  out.save(QStringLiteral("slider-value"));
  const auto ink = out.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_TRUE(QRectF(10, 5, 60, 16).adjusted(-0.3, -0.3, 0.3, 0.3).contains(*ink));
  EXPECT_NEAR(ink->left(), 10, 1.5);  // left aligned in the frame
  int inked = 0;
  for (int y = 0; y < out.image.height(); ++y) {
    for (int x = 0; x < out.image.width(); ++x) {
      const QColor c = out.image.pixelColor(x, y);
      // Faint pixels at the glyph edges are skipped, as little of their colour survives
      // premultiplied storage. The rest are compared with their alpha dropped, because the
      // expected colour is opaque.
      if (c.alpha() > 160) {
        ++inked;
        EXPECT_TRUE(colorNear(QColor(c.red(), c.green(), c.blue()), kSwitchTestGreyBlue, 6)) << x << "," << y;
      }
    }
  }
  // Without this the loop could pass with no pixel checked.
  EXPECT_GT(inked, 0);
}

TEST(SliderValueCanvas, FillsExactlyItsFrameAndCutsALongValueToIt) {
  const QRectF frame(10, 5, 40, 14);
  const Rendered filled = sliderValue(frame, style::mainBlue60, QStringLiteral("12"));
  ASSERT_TRUE(filled.ink().has_value());
  // The plate reaches all four edges of the frame, so the ink bounds equal it with no margin. The
  // short text lies inside and cannot widen them.
  EXPECT_EQ(*filled.ink(), frame);
  EXPECT_TRUE(colorNear(filled.at(48, 6), style::mainBlue60));

  // A clear background leaves the text as the only ink, so its bounds show whether the long value
  // spills over the frame.
  const Rendered cut = sliderValue(frame, Qt::transparent,
                                   QStringLiteral("a value far too long for the label wraps and is cut"));
  ASSERT_TRUE(cut.ink().has_value());
  EXPECT_TRUE(frame.adjusted(-0.3, -0.3, 0.3, 0.3).contains(*cut.ink()));
}

TEST(InputBackground, IsARoundedPlateInBlack3) {
  const Rendered out = render({184, 36}, [](const Ctx& ctx) {
    StyleKitBrevast::drawInputBackgroundCanvasWithFrame(ctx, {0, 0, 184, 36}, 0, style::black3);
  });
  EXPECT_TRUE(colorNear(out.at(92, 18), style::black3));
  EXPECT_TRUE(colorNear(out.at(0.3, 18), style::black3));
  // The corner's circle is centred at (8, 8), and (1, 1) is about 9.9 units from it, beyond the
  // radius of 8.
  EXPECT_FALSE(out.painted(1, 1));      // radius 8
  EXPECT_FALSE(out.painted(183, 35));
}

TEST(AlertCloseButton, AWhitePlateWithTheCrossGroupAt20By19Point5) {
  const Rendered out = render({48, 48}, [](const Ctx& ctx) {
    StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, {0, 0, 48, 48}, 0, style::mainRed, style::white100);
  });
  out.save(QStringLiteral("alert-close-button"));
  EXPECT_TRUE(colorNear(out.at(4, 24), style::white100));
  EXPECT_FALSE(out.painted(1, 1));
  // The routine is run a second time to collect its clips, since a finished picture does not show
  // where the group's frame was.
  EXPECT_TRUE(artwork_test::hasClip(artwork_test::clipsSetBy({48, 48}, [](const Ctx& ctx) {
    StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, {0, 0, 48, 48}, 0, style::mainRed, style::white100);
  }), {20, 19.5, 9, 9}));
}

// Behaviour 2 stretches 48 to 24, a factor of 0.5 on both axes, so the group at (20, 19.5) with
// size 9 must move to (10, 9.75) with size 4.5.
TEST(AlertCloseButton, StretchedToHalfSizeItsCornersAndGroupHalveToo) {
  const Rendered out = render({24, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, {0, 0, 24, 24}, 2, style::mainRed, style::white100);
  });
  EXPECT_TRUE(colorNear(out.at(0.3, 12), style::white100));
  EXPECT_FALSE(out.painted(0.8, 0.8));  // radius 4
  // Together with the bare point before it this pins the radius. From the centre (4, 4) this point
  // is about 3.5 units away and inside; with an unscaled radius of 8 it would be outside the
  // corner and bare.
  EXPECT_TRUE(colorNear(out.at(1.5, 1.5), style::white100));
  EXPECT_TRUE(artwork_test::hasClip(artwork_test::clipsSetBy({24, 24}, [](const Ctx& ctx) {
    StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, {0, 0, 24, 24}, 2, style::mainRed, style::white100);
  }), {10, 9.75, 4.5, 4.5}));
}

TEST(AlertCloseButton, TheNestedCrossCrossesInMainRedAtTheGroupsMiddle) {
  const Rendered out = render({48, 48}, [](const Ctx& ctx) {
    StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, {0, 0, 48, 48}, 0, style::mainRed, style::white100);
  });
  // The group spans 20 to 29 and 19.5 to 28.5, so its middle is (24.5, 24). The probe sits 0.45
  // above that, still within the cross's strokes.
  EXPECT_TRUE(colorNear(out.at(24.5, 24.45), style::mainRed));
}

}  // namespace
