// The illustrations, progress bar, sign-in marks and redevur artworks drawn directly, and every image
// factory's first render at two device pixels a unit; the why-mirror image also drawn again.
#include <QtCore/QString>
#include <QtGui/QColor>

#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"
#include "artwork_bench.h"
#include "style_colors.h"

namespace {

namespace style = artwork_test::style;

using tessivo::Ctx;
using tessivo::LazyImage;
using K = tessivo::StyleKitBrevast;

// Registers two kinds of benchmark: direct drawings through Routine and image factories through
// Image. A Routine draws into a cleared target at four device pixels a unit, while an Image calls
// its factory and then toImage in each pass, at the default ratio of 2. The figures of the two
// kinds are therefore not like for like, even for the same artwork. Registration happens during
// static initialisation, and the lambdas read their colours and title only when a benchmark runs.
const artwork_bench::Routine gIllustrationsBenchIllustration("IllustrationCanvas", {190, 220}, [](const Ctx& ctx) {
  K::drawIllustrationCanvasWithFrame(ctx, {0, 0, 190, 220}, 0, style::mainBlue100, style::mainBlue6, style::mainBlue60);
});
// The largest of the direct drawings here, 1800 x 1136 pixels at four a unit.
const artwork_bench::Routine gIllustrationsBenchWhyMirror("WhyMirrorCanvas", {450, 284}, [](const Ctx& ctx) {
  K::drawWhyMirrorCanvasWithFrame(ctx, {0, 0, 450, 284}, 0, style::mainBlue40, style::mainBlue100, style::mainBlue6,
                                  style::mainBlue60, style::black20);
});
const artwork_bench::Routine gIllustrationsBenchArrow("MirrorArrowCanvas", {113, 24}, [](const Ctx& ctx) {
  K::drawMirrorArrowCanvasWithFrame(ctx, {0, 0, 113, 24}, 0, style::mainBlue40);
});
// The text argument is a fixed 20%, so each pass draws the same content; the target is 2188 x 72
// pixels.
const artwork_bench::Routine gIllustrationsBenchProgress("ProgressCanvas", {547, 18}, [](const Ctx& ctx) {
  K::drawProgressCanvasWithFrame(ctx, {0, 0, 547, 18}, 0, style::black100, style::mainGreen, style::mainGreenLight,
                                 QStringLiteral("20%"));
});
// This mark and the next take no colours, only the frame and a number, so their figures do not
// depend on the shared style colours.
const artwork_bench::Routine gIllustrationsBenchGoogle("GoogleIconCanvas", {16, 16}, [](const Ctx& ctx) {
  K::drawGoogleIconCanvasWithFrame(ctx, {0, 0, 16, 16}, 0);
});
const artwork_bench::Routine gIllustrationsBenchTwitch("TwitchCanvas", {16, 16}, [](const Ctx& ctx) {
  K::drawTwitchCanvasWithFrame(ctx, {0, 0, 16, 16}, 0);
});
// The image factory for this artwork is registered further down with the same 3 and false but
// another text, so the two differ in text as well as in ratio.
const artwork_bench::Routine gIllustrationsBenchPosition("RedevurPosition", {72, 82}, [](const Ctx& ctx) {
  K::drawRedevurPositionWithFrame(ctx, {0, 0, 72, 82}, 0, style::mainBlue40, style::black60, style::mainBlue100,
                                  style::white100, QStringLiteral("Center"), 3, false);
});
// Drawn with 2 and true, where the image factory below gets 1 and false, so the two registrations
// cover different arguments of the same artwork.
const artwork_bench::Routine gIllustrationsBenchPreset("PositionPreset", {116, 106}, [](const Ctx& ctx) {
  K::drawPositionPresetWithFrame(ctx, {0, 0, 116, 106}, 0, style::mainBlue40, style::black60, style::mainBlue100,
                                 style::white100, style::mainBlue6, style::mainBlue60, QStringLiteral("Sit"), 2, true,
                                 {0, 0});
});

// The why-mirror image: a new one each time (its first render), and one kept and drawn again.
const artwork_bench::Image gIllustrationsBenchWhyMirrorFirst("ImageOf/WhyMirrorCanvas/first", [] {
  // A new image is built on each call, so building it is timed along with its render. The colours
  // match those of the kept image below, which leaves reuse as the difference between the two
  // figures.
  return K::imageOfWhyMirrorCanvasWithMainBlue40(style::mainBlue40, style::mainBlue100, style::mainBlue6,
                                                 style::mainBlue60, style::black20);
});
const artwork_bench::Image gIllustrationsBenchWhyMirrorAgain("ImageOf/WhyMirrorCanvas/again", [] {
  // A function-local static is initialised once, by the first call, and other threads arriving
  // meanwhile wait for it. Later calls skip the factory and return the kept image.
  static const LazyImage kept = [] {
    const LazyImage image = K::imageOfWhyMirrorCanvasWithMainBlue40(style::mainBlue40, style::mainBlue100,
                                                                    style::mainBlue6, style::mainBlue60, style::black20);
    // The picture is thrown away; the call is there to have the first render done before the image
    // is kept. Its ratio must equal the one Image passes, 2 by default, or the timed calls would
    // ask for a size not yet rendered.
    image.toImage(2);
    return image;
  }();
  return kept;
});

// One text shared by the factories that take a title, so none of them differs by the length of its
// text. The lambdas can use it without a capture because it has static storage, and it outlives
// the registered callables' runs.
const QString kIllustrationsBenchTitle = QStringLiteral("Continue");

// This factory and the alert button's are given their image size, here 160 x 30 units, so 320 x 60
// pixels at ratio 2. The others here get no size from the caller.
const artwork_bench::Image gIllustrationsBenchPopUp("ImageOf/PopUpButtonCell", [] {
  return K::imageOfPopUpButtonCellWithImageSize({160, 30}, style::black100, style::black60, style::black3,
                                                style::mainBlue100, kIllustrationsBenchTitle, true, 2);
});
const artwork_bench::Image gIllustrationsBenchMenuItem("ImageOf/MenuItem", [] {
  return K::imageOfMenuItemWithMainRed(style::mainRed, style::white100, kIllustrationsBenchTitle);
});
// A new card image is made in each pass, whereas ShortcutListImage/dpr2 renders one kept image
// again with the same arguments. The pair shows what making the image anew adds.
const artwork_bench::Image gIllustrationsBenchShortcuts("ImageOf/ShortcutListCanvas", [] {
  return K::imageOfShortcutListCanvasWithBlack100(style::black100, style::mainBlue100, style::white100, true);
});
// Uses black100, where the direct drawing of the same cross uses black80; the arguments are
// otherwise not shared between the two registrations.
const artwork_bench::Image gIllustrationsBenchClose("ImageOf/Close", [] {
  return K::imageOfCloseWithBlack100(style::black100);
});
const artwork_bench::Image gIllustrationsBenchLogo("ImageOf/VelmoraLogo", [] {
  return K::imageOfVelmoraLogoWithMainBlue100(style::mainBlue100);
});
const artwork_bench::Image gIllustrationsBenchMinimize("ImageOf/MinimizeButton", [] {
  return K::imageOfMinimizeButtonWithBlack100(style::black100, true, false);
});
const artwork_bench::Image gIllustrationsBenchCloseButton("ImageOf/CloseButton", [] {
  return K::imageOfCloseButtonWithBlack100(style::black100, style::mainRed, true, false);
});
const artwork_bench::Image gIllustrationsBenchHelp("ImageOf/HelpCanvas", [] {
  return K::imageOfHelpCanvasWithBlack60(style::black60);
});
const artwork_bench::Image gIllustrationsBenchAlertClose("ImageOf/AlertCloseButton", [] {
  return K::imageOfAlertCloseButtonWithMainRed(style::mainRed, style::white100);
});
const artwork_bench::Image gIllustrationsBenchCameraIssue("ImageOf/CameraIssueIcon", [] {
  return K::imageOfCameraIssueIconWithMainRed(style::mainRed, style::mainRedLight);
});
// The last flag is false here and true in the direct drawing of the alert button, so each
// registration covers one of its two values.
const artwork_bench::Image gIllustrationsBenchAlertButton("ImageOf/AlertButton", [] {
  return K::imageOfAlertButtonWithImageSize({120, 36}, style::black3, style::mainBlue100, style::white100,
                                            kIllustrationsBenchTitle, false);
});
const artwork_bench::Image gIllustrationsBenchRedevurPosition("ImageOf/RedevurPosition", [] {
  return K::imageOfRedevurPositionWithMainBlue40(style::mainBlue40, style::black60, style::mainBlue100, style::white100,
                                                 kIllustrationsBenchTitle, 3, false);
});
const artwork_bench::Image gIllustrationsBenchPresetMenu("ImageOf/PresetMenuButton", [] {
  return K::imageOfPresetMenuButtonWithMainGreen(style::mainGreen, style::white100);
});
// The closing pair of zeros is the same as in the direct drawing; the number and the flag before
// it are not.
const artwork_bench::Image gIllustrationsBenchPositionPreset("ImageOf/PositionPreset", [] {
  return K::imageOfPositionPresetWithMainBlue40(style::mainBlue40, style::black60, style::mainBlue100, style::white100,
                                                style::mainBlue6, style::mainBlue60, kIllustrationsBenchTitle, 1,
                                                false, {0, 0});
});
const artwork_bench::Image gIllustrationsBenchSave("ImageOf/SaveButton", [] {
  return K::imageOfSaveButtonWithMainGreen(style::mainGreen, style::white100);
});
const artwork_bench::Image gIllustrationsBenchReset("ImageOf/ResetButton", [] {
  return K::imageOfResetButtonWithMainRed(style::mainRed, style::white100);
});
const artwork_bench::Image gIllustrationsBenchChecked("ImageOf/CheckedCanvas", [] {
  return K::imageOfCheckedCanvasWithMainBlue100(style::mainBlue100);
});
// Passes true and then false, so one combination of the two flags is timed out of four.
const artwork_bench::Image gIllustrationsBenchQuickAction("ImageOf/QuickActionSettingIconCanvas", [] {
  return K::imageOfQuickActionSettingIconCanvasWithMainBlue40(style::mainBlue40, style::mainBlue100, style::white100,
                                                              true, false);
});
const artwork_bench::Image gIllustrationsBenchCloseCanvas("ImageOf/CloseCanvas", [] {
  return K::imageOfCloseCanvasWithMainRed(style::mainRed);
});
const artwork_bench::Image gIllustrationsBenchUpgrade("ImageOf/UpgradeButtonCanvas", [] {
  return K::imageOfUpgradeButtonCanvasWithMainGreen(style::mainGreen, style::black10, style::white100,
                                                    kIllustrationsBenchTitle, true);
});
const artwork_bench::Image gIllustrationsBenchRemove("ImageOf/RemoveBackgroundCanvas", [] {
  return K::imageOfRemoveBackgroundCanvasWithWhite100(style::white100);
});
const artwork_bench::Image gIllustrationsBenchCheckmark("ImageOf/CheckmarkCanvas", [] {
  return K::imageOfCheckmarkCanvasWithMainGreen(style::mainGreen);
});
const artwork_bench::Image gIllustrationsBenchRadio("ImageOf/TQRadioButton", [] {
  return K::imageOfTQRadioButtonWithBlack100(style::black100, style::mainGreen, style::mainGreenLight, style::black20,
                                             kIllustrationsBenchTitle, true);
});
const artwork_bench::Image gIllustrationsBenchInfo("ImageOf/InfoImageCanvas", [] {
  return K::imageOfInfoImageCanvasWithMainBlue100(style::mainBlue100, style::white100, false);
});
// This factory and the next take no arguments, so there is nothing to keep in step with the style
// colours or the shared title.
const artwork_bench::Image gIllustrationsBenchGoogleImage("ImageOf/GoogleIconCanvas", [] {
  return K::imageOfGoogleIconCanvas();
});
const artwork_bench::Image gIllustrationsBenchTwitchImage("ImageOf/TwitchCanvas", [] {
  return K::imageOfTwitchCanvas();
});

}  // namespace
