// The window controls, tabs, switch, slider parts and buttons, each at its natural size.
#include <QtCore/QString>
#include <QtGui/QColor>

#include "StyleKit/StyleKitBrevast.h"
#include "artwork_bench.h"

namespace {

using tessivo::Ctx;
using tessivo::StyleKitBrevast;

const QColor kControlsBenchBlue(36, 92, 220);
const QColor kControlsBenchPaleBlue(167, 190, 241);
const QColor kControlsBenchPlate(240, 244, 253);
const QColor kControlsBenchGrey(246, 246, 248);
const QColor kControlsBenchDark(58, 58, 64);
const QColor kControlsBenchGreen(40, 190, 110);
const QColor kControlsBenchRed(232, 62, 56);
const QColor kControlsBenchPaleRed(252, 232, 231);
const QColor kControlsBenchWhite(Qt::white);

const artwork_bench::Routine gControlsBenchLogin("LoginCanvas", {400, 300}, [](const Ctx& ctx) {
  StyleKitBrevast::drawLoginCanvasWithFrame(ctx, {0, 0, 400, 300});
});
const artwork_bench::Routine gControlsBenchLeftRow("MainLeftPanelCanvas", {284, 70}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMainLeftPanelCanvasWithFrame(ctx, {0, 0, 284, 70}, 0, kControlsBenchGrey, kControlsBenchWhite,
                                                    kControlsBenchDark, QStringLiteral("Background"), true);
});
const artwork_bench::Routine gControlsBenchRedevur("RedevurTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawRedevurWithFrame(ctx, {0, 0, 32, 32}, 0, kControlsBenchBlue, kControlsBenchWhite,
                                        kControlsBenchPlate, true, false);
});
const artwork_bench::Routine gControlsBenchEffects("EffectsTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawEffectsWithFrame(ctx, {0, 0, 32, 32}, 0, kControlsBenchPaleBlue, kControlsBenchBlue,
                                        kControlsBenchWhite, kControlsBenchPlate, true, false);
});
const artwork_bench::Routine gControlsBenchSettings("SettingsTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSettingsWithFrame(ctx, {0, 0, 32, 32}, 0, kControlsBenchPaleBlue, kControlsBenchBlue,
                                         kControlsBenchWhite, kControlsBenchPlate, true, false);
});
const artwork_bench::Routine gControlsBenchRecord("RecordTab", {32, 32}, [](const Ctx& ctx) {
  StyleKitBrevast::drawRecordWithFrame(ctx, {0, 0, 32, 32}, 0, kControlsBenchPaleBlue, kControlsBenchBlue,
                                       kControlsBenchWhite, kControlsBenchPlate, true, false);
});
const artwork_bench::Routine gControlsBenchChevron("AngleRight", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawAngleRightWithFrame(ctx, {0, 0, 12, 12}, 0);
});
const artwork_bench::Routine gControlsBenchCross("Close", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCloseWithFrame(ctx, {0, 0, 12, 12}, 0, kControlsBenchDark);
});
const artwork_bench::Routine gControlsBenchLogo("VelmoraLogo", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawVelmoraLogoWithFrame(ctx, {0, 0, 24, 24}, 0, kControlsBenchBlue);
});
const artwork_bench::Routine gControlsBenchMinimize("MinimizeButton", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawMinimizeButtonWithFrame(ctx, {0, 0, 12, 12}, 0, kControlsBenchDark, true, false);
});
const artwork_bench::Routine gControlsBenchCloseButton("CloseButton", {12, 12}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCloseButtonWithFrame(ctx, {0, 0, 12, 12}, 0, kControlsBenchDark, kControlsBenchRed, true,
                                            false);
});
const artwork_bench::Routine gControlsBenchHelp("HelpCanvas", {6, 10}, [](const Ctx& ctx) {
  StyleKitBrevast::drawHelpCanvasWithFrame(ctx, {0, 0, 6, 10}, 0, kControlsBenchDark);
});
const artwork_bench::Routine gControlsBenchSwitch("OnOff", {32, 20}, [](const Ctx& ctx) {
  StyleKitBrevast::drawOnOffWithFrame(ctx, {0, 0, 32, 20}, 0, kControlsBenchGreen, kControlsBenchGrey,
                                      kControlsBenchWhite, true, 0.5, true);
});
const artwork_bench::Routine gControlsBenchSliderBar("SliderBarCanvas", {184, 2}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSliderBarCanvasWithFrame(ctx, {0, 0, 184, 2}, 0, kControlsBenchGrey, kControlsBenchDark, true);
});
const artwork_bench::Routine gControlsBenchSliderKnob("SliderKnobCanvas", {16, 16}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSliderKnobCanvasWithFrame(ctx, {0, 0, 16, 16}, 0, kControlsBenchGreen, kControlsBenchGrey, true);
});
const artwork_bench::Routine gControlsBenchSliderValue("SliderValueCanvas", {60, 16}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSliderValueCanvasWithFrame(ctx, {0, 0, 60, 16}, Qt::transparent, QStringLiteral("75%"));
});
const artwork_bench::Routine gControlsBenchInput("InputBackgroundCanvas", {184, 36}, [](const Ctx& ctx) {
  StyleKitBrevast::drawInputBackgroundCanvasWithFrame(ctx, {0, 0, 184, 36}, 0, kControlsBenchGrey);
});
const artwork_bench::Routine gControlsBenchAlertClose("AlertCloseButton", {48, 48}, [](const Ctx& ctx) {
  StyleKitBrevast::drawAlertCloseButtonWithFrame(ctx, {0, 0, 48, 48}, 0, kControlsBenchRed, kControlsBenchWhite);
});
const artwork_bench::Routine gControlsBenchCamera("CameraIssueIcon", {48, 40}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCameraIssueIconWithFrame(ctx, {0, 0, 48, 40}, 0, kControlsBenchRed, kControlsBenchPaleRed);
});
const artwork_bench::Routine gControlsBenchAlertButton("AlertButton", {120, 36}, [](const Ctx& ctx) {
  StyleKitBrevast::drawAlertButtonWithFrame(ctx, {0, 0, 120, 36}, kControlsBenchGrey, kControlsBenchBlue,
                                            kControlsBenchWhite, QStringLiteral("Try again"), true);
});
const artwork_bench::Routine gControlsBenchPreset("PresetMenuButton", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawPresetMenuButtonWithFrame(ctx, {0, 0, 24, 24}, 0, kControlsBenchGreen, kControlsBenchWhite);
});
const artwork_bench::Routine gControlsBenchSave("SaveButton", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawSaveButtonWithFrame(ctx, {0, 0, 24, 24}, 0, kControlsBenchGreen, kControlsBenchWhite);
});
const artwork_bench::Routine gControlsBenchReset("ResetButton", {24, 24}, [](const Ctx& ctx) {
  StyleKitBrevast::drawResetButtonWithFrame(ctx, {0, 0, 24, 24}, 0, kControlsBenchRed, kControlsBenchWhite);
});
const artwork_bench::Routine gControlsBenchTick("CheckedCanvas", {10, 6}, [](const Ctx& ctx) {
  StyleKitBrevast::drawCheckedCanvasWithFrame(ctx, {0, 0, 10, 6}, 0, kControlsBenchBlue);
});

}  // namespace
