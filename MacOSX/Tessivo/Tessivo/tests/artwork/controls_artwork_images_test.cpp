// Images of the window controls, buttons and glyphs: each is its routine at natural size.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "style_colors.h"

namespace {

using artwork_test::kProbeScale;
using artwork_test::render;
using tessivo::Ctx;
using tessivo::LazyImage;
using tessivo::StyleKitBrevast;
namespace style = artwork_test::style;

// Checks that the images made by the imageOf functions show the same pixels as the drawing
// routines behind them. Each case pairs a factory with a direct call of its routine, and the
// parameterised test renders both at kProbeScale and compares them exactly. The colours, flags and
// titles in a case's two lambdas must therefore be changed together. The separate tests below
// cover the sized alert button: how long its colours and title last, how it is laid out, and at
// which sizes it renders nothing.
struct ControlsImageCase {
  const char* name;
  // Called inside the test body, so listing the cases builds no image.
  std::function<LazyImage()> make;
  // In units, and used twice: as the size the image must report and as the frame the routine draws
  // into. The camera icon's 48 x 40 gives 192 x 160 pixels on both sides.
  QSizeF size;
  std::function<void(const Ctx&, const QRectF&)> draw;  // the routine, aspect fit into the frame
};

// The plain TEST cases below share this name but not this fixture: the parameterised ones register
// under Images/ControlsImage. Test names must still differ between the two, since both go into
// generated class names of the form ControlsImage_Name_Test.
class ControlsImage : public testing::TestWithParam<ControlsImageCase> {};

TEST_P(ControlsImage, IsItsRoutineFittedIntoItsNaturalSize) {
  const ControlsImageCase& c = GetParam();
  const LazyImage image = c.make();
  EXPECT_EQ(image.size(), c.size) << c.name;
  EXPECT_FALSE(image.flipped()) << c.name;
  // The scale must be the one render() uses, or the two pictures would differ in size before a
  // pixel is compared.
  const QImage got = image.toImage(kProbeScale);
  const artwork_test::Rendered want = render(c.size, [&](const Ctx& ctx) { c.draw(ctx, QRectF(QPointF(0, 0), c.size)); });
  // Fatal, because the pixel comparison means nothing without a picture.
  ASSERT_FALSE(got.isNull()) << c.name;
  // Two empty pictures would compare equal, so the expected one has to show something first.
  EXPECT_FALSE(want.blank()) << c.name;
  // QImage's equality also requires the same format, so the image is brought to the format
  // render() draws in.
  EXPECT_EQ(got.convertToFormat(QImage::Format_ARGB32_Premultiplied), want.image) << c.name;
}

// Each case's name becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores; hence "makersLogo" where the contract table can say "maker's logo".
INSTANTIATE_TEST_SUITE_P(
    Images, ControlsImage,
    testing::Values(
        ControlsImageCase{"cross", [] { return StyleKitBrevast::imageOfCloseWithBlack100(style::black100); }, {12, 12},
                          [](const Ctx& ctx, const QRectF& f) {
                            // Resizing 0 is the aspect fit. The frame is the natural size, so it
                            // scales by 1 and adds no margin.
                            StyleKitBrevast::drawCloseWithFrame(ctx, f, 0, style::black100);
                          }},
        ControlsImageCase{"makersLogo",
                          [] { return StyleKitBrevast::imageOfVelmoraLogoWithMainBlue100(style::mainBlue100); },
                          {24, 24},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawVelmoraLogoWithFrame(ctx, f, 0, style::mainBlue100);
                          }},
        ControlsImageCase{"minimize",
                          [] { return StyleKitBrevast::imageOfMinimizeButtonWithBlack100(style::black100, true, false); },
                          {12, 12},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawMinimizeButtonWithFrame(ctx, f, 0, style::black100, true, false);
                          }},
        ControlsImageCase{"minimizeInactive",
                          [] { return StyleKitBrevast::imageOfMinimizeButtonWithBlack100(style::black100, true, true); },
                          {12, 12},
                          [](const Ctx& ctx, const QRectF& f) {
                            // Only the last flag differs from the case above. It has to change in
                            // both lambdas, or one state would be compared with the other.
                            StyleKitBrevast::drawMinimizeButtonWithFrame(ctx, f, 0, style::black100, true, true);
                          }},
        ControlsImageCase{"closeButton",
                          [] {
                            return StyleKitBrevast::imageOfCloseButtonWithBlack100(style::black100, style::mainRed,
                                                                                   true, false);
                          },
                          {12, 12},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawCloseButtonWithFrame(ctx, f, 0, style::black100, style::mainRed, true,
                                                                      false);
                          }},
        ControlsImageCase{"questionMark", [] { return StyleKitBrevast::imageOfHelpCanvasWithBlack60(style::black60); },
                          {6, 10},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawHelpCanvasWithFrame(ctx, f, 0, style::black60);
                          }},
        ControlsImageCase{"alertClose",
                          [] {
                            return StyleKitBrevast::imageOfAlertCloseButtonWithMainRed(style::mainRed,
                                                                                       style::white100);
                          },
                          {48, 48},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, f, 0, style::mainRed, style::white100);
                          }},
        ControlsImageCase{"cameraIssue",
                          [] {
                            return StyleKitBrevast::imageOfCameraIssueIconWithMainRed(style::mainRed,
                                                                                      style::mainRedLight);
                          },
                          {48, 40},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawCameraIssueIconWithFrame(ctx, f, 0, style::mainRed,
                                                                          style::mainRedLight);
                          }},
        ControlsImageCase{"alertButton",
                          [] {
                            return StyleKitBrevast::imageOfAlertButtonWithImageSize(
                                {120, 36}, style::black3, style::mainBlue100, style::white100,
                                QStringLiteral("Sign in"), true);
                          },
                          {120, 36},
                          [](const Ctx& ctx, const QRectF& f) {
                            // This routine takes no resizing value and lays itself out against the
                            // frame. The test passes 120 x 36, the same size the factory is given
                            // above.
                            StyleKitBrevast::drawAlertButtonWithFrame(ctx, f, style::black3, style::mainBlue100,
                                                                      style::white100, QStringLiteral("Sign in"),
                                                                      true);
                          }},
        ControlsImageCase{"preset",
                          [] {
                            return StyleKitBrevast::imageOfPresetMenuButtonWithMainGreen(style::mainGreen,
                                                                                         style::white100);
                          },
                          {24, 24},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawPresetMenuButtonWithFrame(ctx, f, 0, style::mainGreen,
                                                                           style::white100);
                          }},
        ControlsImageCase{"save",
                          [] {
                            return StyleKitBrevast::imageOfSaveButtonWithMainGreen(style::mainGreen, style::white100);
                          },
                          {24, 24},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawSaveButtonWithFrame(ctx, f, 0, style::mainGreen, style::white100);
                          }},
        ControlsImageCase{"reset",
                          [] { return StyleKitBrevast::imageOfResetButtonWithMainRed(style::mainRed, style::white100); },
                          {24, 24},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawResetButtonWithFrame(ctx, f, 0, style::mainRed, style::white100);
                          }},
        ControlsImageCase{"tick", [] { return StyleKitBrevast::imageOfCheckedCanvasWithMainBlue100(style::mainBlue100); },
                          {10, 6},
                          [](const Ctx& ctx, const QRectF& f) {
                            StyleKitBrevast::drawCheckedCanvasWithFrame(ctx, f, 0, style::mainBlue100);
                          }}),
    [](const testing::TestParamInfo<ControlsImageCase>& info) { return std::string(info.param.name); });

TEST(ControlsImage, KeepsItsColoursAndTitleAfterTheCallersCopiesAreGone) {
  // Declared outside the block so that it outlives the colour and title it is made from.
  LazyImage image;
  {
    // Both values live on the heap and are freed at the end of the block, and the title is
    // overwritten first. An image that kept a reference to either would then read "changed" or
    // freed memory, while one that holds its own copies still draws "Retry".
    auto body = std::make_unique<QColor>(style::mainBlue100);
    auto title = std::make_unique<QString>(QStringLiteral("Retry"));
    image = StyleKitBrevast::imageOfAlertButtonWithImageSize({100, 32}, style::black3, *body, style::white100, *title,
                                                             true);
    *title = QStringLiteral("changed");
  }
  const QImage want = render({100, 32}, [](const Ctx& ctx) {
    StyleKitBrevast::drawAlertButtonWithFrame(ctx, {0, 0, 100, 32}, style::black3, style::mainBlue100,
                                              style::white100, QStringLiteral("Retry"), true);
  }).image;
  // The picture is first asked for here, after the block has ended, so drawing depends on what the
  // image itself holds.
  EXPECT_EQ(image.toImage(kProbeScale).convertToFormat(QImage::Format_ARGB32_Premultiplied), want);
}

TEST(ControlsImage, TheSizedAlertButtonIsLaidOutForItsSizeNotScaled) {
  const auto button = [](QSizeF size) {
    return StyleKitBrevast::imageOfAlertButtonWithImageSize(size, style::black3, style::mainBlue100, style::white100,
                                                            QStringLiteral("OK"), false);
  };
  // One pixel a unit, so the pixel positions below read directly as units, with row 0 at the top.
  const QImage wide = button({240, 36}).toImage(1);
  ASSERT_EQ(wide.size(), QSize(240, 36));
  // The corners keep radius 8 at any width: a copy of a 120-wide button scaled would round 16 across.
  EXPECT_EQ(wide.pixelColor(4, 18), style::black3);
  // The corner's arc is centred on (8, 8). This pixel's middle, (1.5, 1.5), is about 9.2 away,
  // beyond the radius of 8, so it stays clear; the middle of pixel (2, 4) is about 6.5 away, so it
  // has the full background colour.
  EXPECT_EQ(wide.pixelColor(1, 1).alpha(), 0);
  EXPECT_EQ(wide.pixelColor(2, 4), style::black3);
}

// An unusable size is not refused when the image is made; it shows up as a null QImage from
// toImage. A side must be above zero and at most 16384 device pixels.
TEST(ControlsImage, TheSizedAlertButtonRendersEmptyAtSizesAnImageCannotHave) {
  const auto button = [](QSizeF size) {
    return StyleKitBrevast::imageOfAlertButtonWithImageSize(size, style::black3, style::mainBlue100, style::white100,
                                                            QStringLiteral("OK"), false);
  };
  // Zero and negative sides are tried in both directions, and 16385 is one pixel over the limit at
  // scale 1.
  for (const QSizeF size : {QSizeF(0, 36), QSizeF(120, 0), QSizeF(-120, 36), QSizeF(120, -1), QSizeF(16385, 36)}) {
    EXPECT_TRUE(button(size).toImage(1).isNull()) << size.width() << "x" << size.height();
  }
  // The limit applies after scaling: a width of 10000 units is within it at scale 1 but not at
  // scale 2.
  EXPECT_TRUE(button({10000, 36}).toImage(2).isNull());  // 20000 device pixels across
  EXPECT_FALSE(button({16384, 36}).toImage(1).isNull());
}

}  // namespace
