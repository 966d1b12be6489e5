// The window controls, tabs, switch, slider parts and buttons, each at its natural size.
#include <QtCore/QString>
#include <QtGui/QColor>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_bench.h"
#include "style_colors.h"

namespace {

namespace style = artwork_test::style;

using tessivo::Ctx;
using tessivo::StyleKitBrevast;


// Registers one direct drawing benchmark for each control. A constant's constructor hands a name,
// a size and a lambda to registerRoutine during static initialisation, and the drawing itself runs
// later, inside the benchmark loop. The colours are read within the lambdas, so registration does
// not depend on them being initialised. Each frame starts at the origin and repeats the registered
// size; change both together, or the artwork no longer fits its target.
const artwork_bench::Routine gControlsBenchLogin("LoginCanvas", {400, 300}, [](const Ctx& ctx) {
  StyleKitBrevast::drawLoginCanvasWithFrame(ctx, {0, 0, 400, 300});
});
const artwork_bench::Routine gControlsBenchLeftRow("MainLeftPanelCanvas", {284, 70}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMainLeftPanelCanvasWithFrame(ctx, {0, 0, 284, 70}, 0, style::black3, style::white100,
                                                    style::black80, QStringLiteral("Background"), true);
});
// The four tabs share a 32 x 32 frame, a 128 x 128 pixel target and the same closing flags, true
// and false, so their figures can be compared. This one takes three colours, the next three take
// four.
const artwork_bench::Routine gControlsBenchRedevur("RedevurTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawRedevurWithFrame(ctx, {0, 0, 32, 32}, 0, style::mainBlue100, style::white100,
                                        style::mainBlue6, true, false);
});
const artwork_bench::Routine gControlsBenchEffects("EffectsTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawEffectsWithFrame(ctx, {0, 0, 32, 32}, 0, style::mainBlue40, style::mainBlue100,
                                        style::white100, style::mainBlue6, true, false);
});
const artwork_bench::Routine gControlsBenchSettings("SettingsTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSettingsWithFrame(ctx, {0, 0, 32, 32}, 0, style::mainBlue40, style::mainBlue100,
                                         style::white100, style::mainBlue6, true, false);
});
const artwork_bench::Routine gControlsBenchRecord("RecordTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawRecordWithFrame(ctx, {0, 0, 32, 32}, 0, style::mainBlue40, style::mainBlue100,
                                       style::white100, style::mainBlue6, true, false);
});
// Takes no colour, unlike the other 12 x 12 controls below. At 48 x 48 pixels the target is small,
// so clearing it and setting up the painter weigh more in the figure than they do for a large
// canvas.
const artwork_bench::Routine gControlsBenchChevron("AngleRight", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawAngleRightWithFrame(ctx, {0, 0, 12, 12}, 0);
});
const artwork_bench::Routine gControlsBenchCross("Close", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCloseWithFrame(ctx, {0, 0, 12, 12}, 0, style::black80);
});
const artwork_bench::Routine gControlsBenchLogo("VelmoraLogo", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawVelmoraLogoWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainBlue100);
});
const artwork_bench::Routine gControlsBenchMinimize("MinimizeButton", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMinimizeButtonWithFrame(ctx, {0, 0, 12, 12}, 0, style::black80, true, false);
});
// Given the same flags as the minimize button, true and false, but one more colour.
const artwork_bench::Routine gControlsBenchCloseButton("CloseButton", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCloseButtonWithFrame(ctx, {0, 0, 12, 12}, 0, style::black80, style::mainRed, true,
                                            false);
});
// One of the two smallest targets here, 24 x 40 pixels; the tick at the end has as many, 40 x 24.
const artwork_bench::Routine gControlsBenchHelp("HelpCanvas", {6, 10}, [](const Ctx& ctx) {
  StyleKitBrevast::drawHelpCanvasWithFrame(ctx, {0, 0, 6, 10}, 0, style::black80);
});
// The 0.5 lies between the end values 0 and 1, so the drawing is timed at an in-between value and
// not at either end.
const artwork_bench::Routine gControlsBenchSwitch("OnOff", {32, 20}, [](const Ctx& ctx) {
  StyleKitBrevast::drawOnOffWithFrame(ctx, {0, 0, 32, 20}, 0, style::mainGreen, style::black3,
                                      style::white100, true, 0.5, true);
});
// Only two units high, yet 736 x 8 pixels at four a unit, so the bar still covers whole pixel
// rows.
const artwork_bench::Routine gControlsBenchSliderBar("SliderBarCanvas", {184, 2}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSliderBarCanvasWithFrame(ctx, {0, 0, 184, 2}, 0, style::black3, style::black80, true);
});
const artwork_bench::Routine gControlsBenchSliderKnob("SliderKnobCanvas", {16, 16}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSliderKnobCanvasWithFrame(ctx, {0, 0, 16, 16}, 0, style::mainGreen, style::black3, true);
});
// The colour passed is fully transparent, and the target is cleared to transparent before each
// pass, so nothing of an earlier pass stays under the text.
const artwork_bench::Routine gControlsBenchSliderValue("SliderValueCanvas", {60, 16}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSliderValueCanvasWithFrame(ctx, {0, 0, 60, 16}, Qt::transparent, QStringLiteral("75%"));
});
const artwork_bench::Routine gControlsBenchInput("InputBackgroundCanvas", {184, 36}, [](const Ctx& ctx) {
  StyleKitBrevast::drawInputBackgroundCanvasWithFrame(ctx, {0, 0, 184, 36}, 0, style::black3);
});
const artwork_bench::Routine gControlsBenchAlertClose("AlertCloseButton", {48, 48}, [](const Ctx& ctx) {
  StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, {0, 0, 48, 48}, 0, style::mainRed, style::white100);
});
const artwork_bench::Routine gControlsBenchCamera("CameraIssueIcon", {48, 40}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCameraIssueIconWithFrame(ctx, {0, 0, 48, 40}, 0, style::mainRed, style::mainRedLight);
});
// The text is a fixed literal, so each pass lays out the same string; a longer one would change
// the figure.
const artwork_bench::Routine gControlsBenchAlertButton("AlertButton", {120, 36}, [](const Ctx& ctx) {
  StyleKitBrevast::drawAlertButtonWithFrame(ctx, {0, 0, 120, 36}, style::black3, style::mainBlue100,
                                            style::white100, QStringLiteral("Try again"), true);
});
// This button and the next two share size and argument layout: a 24 x 24 frame and two colours.
// Only the first colour differs, red for the reset button and green for the others.
const artwork_bench::Routine gControlsBenchPreset("PresetMenuButton", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawPresetMenuButtonWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainGreen, style::white100);
});
const artwork_bench::Routine gControlsBenchSave("SaveButton", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSaveButtonWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainGreen, style::white100);
});
const artwork_bench::Routine gControlsBenchReset("ResetButton", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawResetButtonWithFrame(ctx, {0, 0, 24, 24}, 0, style::mainRed, style::white100);
});
const artwork_bench::Routine gControlsBenchTick("CheckedCanvas", {10, 6}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCheckedCanvasWithFrame(ctx, {0, 0, 10, 6}, 0, style::mainBlue100);
});

}  // namespace
