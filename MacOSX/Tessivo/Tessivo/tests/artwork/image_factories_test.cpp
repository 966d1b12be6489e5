// Every image factory of the artwork class, end to end: its size and orientation, its pixels against
// its routine drawn directly, what it keeps of its arguments, and which images are shared.
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_probe.h"
#include "style_colors.h"

namespace {

using tessivo::Ctx;
using tessivo::LazyImage;
using tessivo::StyleKitBrevast;
using K = StyleKitBrevast;

// What a caller hands a factory: the colours and the title, owned by the caller.
struct FactoryArgs {
  // The defaults make two separate FactoryArgs{} equal, so an image made from one can be compared
  // with a drawing made from another.
  QColor black100 = artwork_test::style::black100;
  QColor black60 = artwork_test::style::black60;
  QColor black20 = artwork_test::style::black20;
  QColor black10 = artwork_test::style::black10;
  QColor black3 = artwork_test::style::black3;
  QColor white100 = artwork_test::style::white100;
  QColor mainBlue100 = artwork_test::style::mainBlue100;
  QColor mainBlue60 = artwork_test::style::mainBlue60;
  QColor mainBlue40 = artwork_test::style::mainBlue40;
  QColor mainBlue6 = artwork_test::style::mainBlue6;
  QColor mainGreen = artwork_test::style::mainGreen;
  QColor mainGreenLight = artwork_test::style::mainGreenLight;
  QColor mainRed = artwork_test::style::mainRed;
  QColor mainRedLight = artwork_test::style::mainRedLight;
  QString title = QStringLiteral("Continue");
};

struct Factory {
  // Becomes part of the test's name and of the saved file's name, so it must be unique and made of
  // characters the test framework accepts, such as letters and digits.
  std::string name;
  // Serves both as the size the image must report and as the frame for the direct drawing.
  QSizeF size;
  // True where the image's y runs downward; it decides how the destination is set up for the
  // direct drawing.
  bool flipped;
  // True where repeated calls must hand out the same underlying image.
  bool cached;
  std::function<LazyImage(const FactoryArgs&)> make;
  // The factory's routine drawn directly into `frame`, aspect fit where it has a behaviour.
  std::function<void(const Ctx&, const QRectF&, const FactoryArgs&)> draw;
};

// Renders as an image is rendered: transparent, `ratio` device pixels a unit, y-up unless flipped.
QImage renderFactoryRoutine(const Factory& f, const FactoryArgs& args, qreal ratio) {
  // Rounds up so that a fractional ratio still covers the whole picture: 450 by 284 at 1.25 is
  // 562.5 by 355 and gives 563 by 355 pixels.
  QImage image(static_cast<int>(std::ceil(f.size.width() * ratio)), static_cast<int>(std::ceil(f.size.height() * ratio)),
               QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto it.
  image.fill(Qt::transparent);
  // Has to come before the painter is opened, because the painter takes its scale from the image
  // at that moment; drawing can then go on in natural units.
  image.setDevicePixelRatio(ratio);
  QPainter painter(&image);
  // The comparison is exact, so other hints than the image uses would change edge and text pixels
  // and fail it.
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  // The height lets the destination put its origin at the bottom when y runs upward.
  f.draw(tessivo::beginDestination(painter, f.size.height(), f.flipped), QRectF(QPointF(0, 0), f.size), args);
  // Closes the painter before the image is handed back, so no painter is active on the returned
  // pixels.
  painter.end();
  return image;
}

// Builds a fresh list on each call. A row pairs a factory with its routine under the same
// arguments, so a new row must repeat its constants in both lambdas and raise the expected count
// below.
std::vector<Factory> allFactories() {
  using A = FactoryArgs;
  return {
      {"PopUpButtonCell", {160, 30}, false, false,
       [](const A& a) {
         // This factory takes its size as an argument, so {160, 30} must agree with the row's
         // size.
         return K::imageOfPopUpButtonCellWithImageSize({160, 30}, a.black100, a.black60, a.black3, a.mainBlue100,
                                                       a.title, true, 2);
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         // This routine has no resizing argument; where other rows pass a 0 after the frame, that
         // is aspect fit.
         K::drawPopUpButtonCellWithFrame(c, f, a.black100, a.black60, a.black3, a.mainBlue100, a.title, true, 2);
       }},
      {"MenuItem", {147, 42}, false, false,
       [](const A& a) { return K::imageOfMenuItemWithMainRed(a.mainRed, a.white100, a.title); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawMenuItemWithFrame(c, f, 0, a.mainRed, a.white100, a.title); }},
      {"ShortcutListCanvas", {866, 644}, false, false,
       [](const A& a) { return K::imageOfShortcutListCanvasWithBlack100(a.black100, a.mainBlue100, a.white100, true); },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawShortcutListCanvasWithFrame(c, f, 0, a.black100, a.mainBlue100, a.white100, true);
       }},
      {"Close", {12, 12}, false, false, [](const A& a) { return K::imageOfCloseWithBlack100(a.black100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawCloseWithFrame(c, f, 0, a.black100); }},
      {"VelmoraLogo", {24, 24}, false, false, [](const A& a) { return K::imageOfVelmoraLogoWithMainBlue100(a.mainBlue100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawVelmoraLogoWithFrame(c, f, 0, a.mainBlue100); }},
      {"MinimizeButton", {12, 12}, false, false,
       [](const A& a) { return K::imageOfMinimizeButtonWithBlack100(a.black100, true, false); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawMinimizeButtonWithFrame(c, f, 0, a.black100, true, false); }},
      {"CloseButton", {12, 12}, false, false,
       [](const A& a) { return K::imageOfCloseButtonWithBlack100(a.black100, a.mainRed, true, false); },
       [](const Ctx& c, const QRectF& f, const A& a) {
         // The two flags differ, so passing them in the wrong order on one side can show in the
         // pixels.
         K::drawCloseButtonWithFrame(c, f, 0, a.black100, a.mainRed, true, false);
       }},
      {"HelpCanvas", {6, 10}, false, false, [](const A& a) { return K::imageOfHelpCanvasWithBlack60(a.black60); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawHelpCanvasWithFrame(c, f, 0, a.black60); }},
      {"AlertCloseButton", {48, 48}, false, false,
       [](const A& a) { return K::imageOfAlertCloseButtonWithMainRed(a.mainRed, a.white100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawAlertCloseButtonWithFrame(c, f, 0, a.mainRed, a.white100); }},
      {"CameraIssueIcon", {48, 40}, false, false,
       [](const A& a) { return K::imageOfCameraIssueIconWithMainRed(a.mainRed, a.mainRedLight); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawCameraIssueIconWithFrame(c, f, 0, a.mainRed, a.mainRedLight); }},
      {"AlertButton", {120, 36}, false, false,
       [](const A& a) {
         // As with the pop-up cell, the size argument has to repeat the row's size.
         return K::imageOfAlertButtonWithImageSize({120, 36}, a.black3, a.mainBlue100, a.white100, a.title, false);
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawAlertButtonWithFrame(c, f, a.black3, a.mainBlue100, a.white100, a.title, false);
       }},
      {"RedevurPosition", {72, 82}, false, false,
       [](const A& a) {
         return K::imageOfRedevurPositionWithMainBlue40(a.mainBlue40, a.black60, a.mainBlue100, a.white100, a.title, 2,
                                                         true);
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawRedevurPositionWithFrame(c, f, 0, a.mainBlue40, a.black60, a.mainBlue100, a.white100, a.title, 2, true);
       }},
      {"PresetMenuButton", {24, 24}, false, false,
       [](const A& a) { return K::imageOfPresetMenuButtonWithMainGreen(a.mainGreen, a.white100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawPresetMenuButtonWithFrame(c, f, 0, a.mainGreen, a.white100); }},
      {"PositionPreset", {116, 106}, false, false,
       [](const A& a) {
         // Six colours go by position here, and the trailing number, flag and pair must match
         // those in the routine's call.
         return K::imageOfPositionPresetWithMainBlue40(a.mainBlue40, a.black60, a.mainBlue100, a.white100, a.mainBlue6,
                                                        a.mainBlue60, a.title, 1, false, {6, 3});
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawPositionPresetWithFrame(c, f, 0, a.mainBlue40, a.black60, a.mainBlue100, a.white100, a.mainBlue6,
                                        a.mainBlue60, a.title, 1, false, {6, 3});
       }},
      {"SaveButton", {24, 24}, false, false,
       [](const A& a) { return K::imageOfSaveButtonWithMainGreen(a.mainGreen, a.white100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawSaveButtonWithFrame(c, f, 0, a.mainGreen, a.white100); }},
      {"ResetButton", {24, 24}, false, false,
       [](const A& a) { return K::imageOfResetButtonWithMainRed(a.mainRed, a.white100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawResetButtonWithFrame(c, f, 0, a.mainRed, a.white100); }},
      {"CheckedCanvas", {10, 6}, false, false,
       [](const A& a) { return K::imageOfCheckedCanvasWithMainBlue100(a.mainBlue100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawCheckedCanvasWithFrame(c, f, 0, a.mainBlue100); }},
      {"QuickActionSettingIconCanvas", {16, 16}, true, false,
       [](const A& a) {
         // One of the two rows marked flipped, so its reference is drawn with y downward as well.
         return K::imageOfQuickActionSettingIconCanvasWithMainBlue40(a.mainBlue40, a.mainBlue100, a.white100, true,
                                                                      false);
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawQuickActionSettingIconCanvasWithFrame(c, f, 0, a.mainBlue40, a.mainBlue100, a.white100, true, false);
       }},
      {"CloseCanvas", {10, 10}, false, false, [](const A& a) { return K::imageOfCloseCanvasWithMainRed(a.mainRed); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawCloseCanvasWithFrame(c, f, 0, a.mainRed); }},
      {"UpgradeButtonCanvas", {242, 48}, false, false,
       [](const A& a) {
         return K::imageOfUpgradeButtonCanvasWithMainGreen(a.mainGreen, a.black10, a.white100, a.title, true);
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawUpgradeButtonCanvasWithFrame(c, f, 0, a.mainGreen, a.black10, a.white100, a.title, true);
       }},
      {"RemoveBackgroundCanvas", {24, 24}, false, false,
       [](const A& a) { return K::imageOfRemoveBackgroundCanvasWithWhite100(a.white100); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawRemoveBackgroundCanvasWithFrame(c, f, 0, a.white100); }},
      {"CheckmarkCanvas", {24, 24}, false, false,
       [](const A& a) { return K::imageOfCheckmarkCanvasWithMainGreen(a.mainGreen); },
       [](const Ctx& c, const QRectF& f, const A& a) { K::drawCheckmarkCanvasWithFrame(c, f, 0, a.mainGreen); }},
      {"TQRadioButton", {300, 20}, false, false,
       [](const A& a) {
         return K::imageOfTQRadioButtonWithBlack100(a.black100, a.mainGreen, a.mainGreenLight, a.black20, a.title, true);
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawTQRadioButtonWithFrame(c, f, 0, a.black100, a.mainGreen, a.mainGreenLight, a.black20, a.title, true);
       }},
      {"InfoImageCanvas", {20, 20}, true, false,
       [](const A& a) { return K::imageOfInfoImageCanvasWithMainBlue100(a.mainBlue100, a.white100, false); },
       [](const Ctx& c, const QRectF& f, const A& a) {
         // The other flipped row; the frame and arguments are passed as usual, and just the
         // destination's orientation differs.
         K::drawInfoImageCanvasWithFrame(c, f, 0, a.mainBlue100, a.white100, false);
       }},
      {"WhyMirrorCanvas", {450, 284}, false, false,
       [](const A& a) {
         return K::imageOfWhyMirrorCanvasWithMainBlue40(a.mainBlue40, a.mainBlue100, a.mainBlue6, a.mainBlue60,
                                                         a.black20);
       },
       [](const Ctx& c, const QRectF& f, const A& a) {
         K::drawWhyMirrorCanvasWithFrame(c, f, 0, a.mainBlue40, a.mainBlue100, a.mainBlue6, a.mainBlue60, a.black20);
       }},
      {"GoogleIconCanvas", {16, 16}, false, true, [](const A&) { return K::imageOfGoogleIconCanvas(); },
       [](const Ctx& c, const QRectF& f, const A&) { K::drawGoogleIconCanvasWithFrame(c, f, 0); }},
      {"TwitchCanvas", {16, 16}, false, true, [](const A&) { return K::imageOfTwitchCanvas(); },
       [](const Ctx& c, const QRectF& f, const A&) { K::drawTwitchCanvasWithFrame(c, f, 0); }},
  };
}

// Each row runs through the five parameterised tests below, which makes 135 tests for 27 rows.
class ImageFactory : public testing::TestWithParam<Factory> {};

TEST(ImageFactories, AreTwentySevenWithDistinctNames) {
  const std::vector<Factory> factories = allFactories();
  // Catches a row dropped or added by accident, which the parameterised tests would not notice.
  EXPECT_EQ(factories.size(), 27u);
  for (std::size_t i = 0; i < factories.size(); ++i) {
    // Starting at i + 1 compares each pair once and no row with itself. Equal names would clash as
    // test names and overwrite each other's saved picture.
    for (std::size_t j = i + 1; j < factories.size(); ++j) {
      EXPECT_NE(factories[i].name, factories[j].name);
    }
  }
}

TEST_P(ImageFactory, HasItsRoutinesSizeAndOrientation) {
  const Factory& f = GetParam();
  const LazyImage image = f.make(FactoryArgs{});
  EXPECT_EQ(image.size(), f.size);
  EXPECT_EQ(image.flipped(), f.flipped);
}

TEST_P(ImageFactory, IsItsRoutineDrawnIntoItsFrameAtEveryRatio) {
  const Factory& f = GetParam();
  // The temporary arguments are gone once this statement ends, so both toImage calls already rely
  // on what the image kept.
  const LazyImage image = f.make(FactoryArgs{});
  const QImage one = image.toImage(1);
  const QImage two = image.toImage(2);
  ASSERT_FALSE(one.isNull());
  ASSERT_FALSE(two.isNull());
  // Exact doubling holds because the sizes in the list are whole numbers; a fractional size could
  // round up differently at each ratio.
  EXPECT_EQ(two.size(), one.size() * 2);
  // Without this, a factory and a routine that both drew nothing would agree and pass. The extra
  // parentheses keep the comma inside the braces from splitting the macro's argument.
  EXPECT_FALSE((artwork_test::Rendered{two, f.size}.blank()));
  // QImage's equality also looks at the format, so the image is first brought to the format of the
  // reference.
  EXPECT_EQ(one.convertToFormat(QImage::Format_ARGB32_Premultiplied), renderFactoryRoutine(f, FactoryArgs{}, 1));
  EXPECT_EQ(two.convertToFormat(QImage::Format_ARGB32_Premultiplied), renderFactoryRoutine(f, FactoryArgs{}, 2));
  two.save(QString::fromStdString(TESSIVO_BINARY_DIR "/test-output/artwork/factory-" + f.name + "@2x.png"));
}

TEST_P(ImageFactory, IsSharedOnlyWhenCached) {
  const Factory& f = GetParam();
  const LazyImage first = f.make(FactoryArgs{});
  const LazyImage second = f.make(FactoryArgs{});
  // Tests identity, not looks: an uncached factory must give two separate images even though their
  // pixels agree, as the next check requires.
  EXPECT_EQ(first.isSameImage(second), f.cached);
  EXPECT_EQ(first.toImage(2), second.toImage(2));
}

TEST_P(ImageFactory, KeepsWhatItNeedsOfItsArgumentsAfterTheCallersAreGone) {
  const Factory& f = GetParam();
  // Declared outside the block so that it outlives the arguments it is made from.
  LazyImage image;
  {
    // Held on the heap so that leaving the block really frees them, and does not just end a name's
    // scope.
    auto args = std::make_unique<FactoryArgs>();
    image = f.make(*args);
    // Changed after the image is made but before its first toImage. An image that held a reference
    // to the caller's title or colour would draw the new values; rows that use neither still test
    // the lifetime.
    args->title = QStringLiteral("changed");
    args->mainBlue100 = Qt::red;
  }
  // The reference uses fresh defaults, so the image must show the title and blue as they were when
  // it was made.
  EXPECT_EQ(image.toImage(1).convertToFormat(QImage::Format_ARGB32_Premultiplied),
            renderFactoryRoutine(f, FactoryArgs{}, 1));
}

TEST_P(ImageFactory, RefusesMoreThanTheLargestSideWithAnEmptyPicture) {
  const Factory& f = GetParam();
  const LazyImage image = f.make(FactoryArgs{});
  const qreal largest = std::max(f.size.width(), f.size.height());
  // The ratio brings the longer side to one pixel over the limit: for 866 by 644, 866 × (limit +
  // 1) / 866 is limit + 1. The answer is a null image, not a smaller one.
  EXPECT_TRUE(image.toImage((LazyImage::kLargestSide + 1) / largest).isNull());
  // Even a side of 6 units would need 6,000,000,000 pixels, more than a 32-bit int holds, so the
  // refusal must not depend on a size already narrowed to int.
  EXPECT_TRUE(image.toImage(1e9).isNull());
}

// ValuesIn copies the rows, so the temporary list may go. The last argument names each test after
// its row, such as All/ImageFactory.IsSharedOnlyWhenCached/MenuItem, instead of by index.
INSTANTIATE_TEST_SUITE_P(All, ImageFactory, testing::ValuesIn(allFactories()),
                         [](const testing::TestParamInfo<Factory>& info) { return info.param.name; });

TEST(CachedImageFactories, KeepOneImageEachForTheWholeProcess) {
  // Bound by reference on purpose: a copy would have its own address and the comparisons below
  // would fail.
  const LazyImage& google = K::imageOfGoogleIconCanvas();
  const LazyImage& twitch = K::imageOfTwitchCanvas();
  EXPECT_EQ(&google, &K::imageOfGoogleIconCanvas());
  EXPECT_EQ(&twitch, &K::imageOfTwitchCanvas());
  // Guards against both factories handing out one common image; the next check does the same for
  // their pixels.
  EXPECT_FALSE(google.isSameImage(twitch));
  EXPECT_NE(google.toImage(1), twitch.toImage(1));
}

TEST(ImageFactoryFlags, AnyNonZeroValueDrawsAsSet) {
  const FactoryArgs a;
  // Each value defeats a different shortcut: 2 has its lowest bit clear and is not equal to 1, -1
  // is negative, and 0x100 becomes 0 when cut to one byte.
  for (const int value : {2, -1, 0x100}) {
    EXPECT_EQ(K::imageOfMinimizeButtonWithBlack100(a.black100, value, value).toImage(2),
              K::imageOfMinimizeButtonWithBlack100(a.black100, true, true).toImage(2))
        << value;
    // The same rule for a routine with a number before its flag; the number stays 3 on both sides,
    // so just the flag can make a difference.
    EXPECT_EQ(K::imageOfRedevurPositionWithMainBlue40(a.mainBlue40, a.black60, a.mainBlue100, a.white100, a.title, 3,
                                                      value)
                  .toImage(2),
              K::imageOfRedevurPositionWithMainBlue40(a.mainBlue40, a.black60, a.mainBlue100, a.white100, a.title, 3,
                                                      true)
                  .toImage(2))
        << value;
  }
}

TEST(WhyMirrorImage, KeepsItsPixelsPerRatioAndStillMatchesItsRoutine) {
  const FactoryArgs a;
  // One image serves every ratio in the loop, so pixels kept from an earlier call could be handed
  // out wrongly at a later one.
  const LazyImage image = K::imageOfWhyMirrorCanvasWithMainBlue40(a.mainBlue40, a.mainBlue100, a.mainBlue6,
                                                                  a.mainBlue60, a.black20);
  // Kept in a variable because whyMirror refers to an element of it until the test ends.
  const std::vector<Factory> factories = allFactories();
  const auto found = std::find_if(factories.begin(), factories.end(),
                                  [](const Factory& f) { return f.name == "WhyMirrorCanvas"; });
  // Must be fatal, since the iterator is dereferenced next.
  ASSERT_NE(found, factories.end());
  const Factory& whyMirror = *found;
  // Drawn again at ratios met before and at new ones, in turn: each time its routine's pixels.
  for (const qreal ratio : {1.0, 2.0, 1.0, 1.5, 3.0, 0.5, 2.0, 1.25, 1.0}) {
    // Ratio 1 comes first, third and last, with others between, so returning to a ratio is tested
    // as well as changing it. The sizes range from 225 by 142 at 0.5 to 1350 by 852 at 3, and the
    // reference is drawn anew each time.
    EXPECT_EQ(image.toImage(ratio).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              renderFactoryRoutine(whyMirror, a, ratio))
        << ratio;
  }
}

}  // namespace
