// The application's vector artwork: class-level routines that paint one piece into a drawing
// context, fitted into the caller's frame, and images that paint a routine on demand.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>

#include "StyleKit/ArtworkContext.h"
#include "StyleKit/LazyImage.h"

namespace tessivo {

// A routine's C++ name is its selector up to the first colon; its parameters follow the selector.
// Routines with `resizing` fit a fixed natural canvas into `frame`; the others lay themselves out
// against `frame`. Flags count as set when non-zero; numbers are used as passed. Every routine
// leaves the painter's state as it found it and draws nothing without an active painter, with a
// raw `resizing` outside 0-3, or with a frame that is not finite. A number chosen among listed
// values (`iconType`, `popupTitleMode`) that is not a number matches none of them.
class StyleKitBrevast {
 public:
  // The values must stay contiguous from 0 with center last, because resizingBehavior uses center
  // as its upper bound and casts whatever passes. For a 24 by 24 canvas and a target of 48 by 96
  // at the origin, the two scales are 2 and 4: aspectFit takes 2 and gives 48 by 48 at (0, 24),
  // aspectFill takes 4 and gives 96 by 96 at (-24, 0), stretch uses both and gives 48 by 96, and
  // center keeps 24 by 24 at (12, 36).
  enum class ResizingBehavior : qint64 { aspectFit = 0, aspectFill = 1, stretch = 2, center = 3 };

  // The behaviour of a raw value; none outside 0-3 (negative values included).
  static std::optional<ResizingBehavior> resizingBehavior(qint64 raw);
  // The rectangle a canvas `rect` is drawn into for the caller's `target`, centred in it. A target
  // equal to `rect`, or the zero rectangle, gives `rect` unchanged. Pure.
  static QRectF apply(ResizingBehavior behavior, const QRectF& rect, const QRectF& target);

  // Icons and glyphs.
  static void drawAngleRightWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing);
  static void drawCloseWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100);
  static void drawCloseCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed);
  // One open line of three points on a 10 by 6 canvas. The stroke is 1 wide and the outer points
  // stay at least 0.5 inside the canvas, so the line just touches its edges: 9.5 plus half the
  // width is 10. A wider stroke would need the points moved inwards.
  static void drawCheckedCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100);
  static void drawCheckmarkCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen);
  static void drawHelpCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black60);
  static void drawCommandCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& white100);
  static void drawOptionCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& white100);
  static void drawVelmoraLogoWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100);
  // The parameters must stay exactly these three: imageOfGoogleIconCanvas passes the routine to
  // cachedServiceIcon as a plain function pointer of this type, so an added colour would no longer
  // compile there.
  static void drawGoogleIconCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing);
  // Bound to the same three-parameter pointer type as the Google icon, through
  // imageOfTwitchCanvas.
  static void drawTwitchCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing);
  static void drawRemoveBackgroundCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& white100);
  // Painted back to front on a 48 by 40 canvas: a mainRedLight plate with corners of radius 8, the
  // camera in mainRed, then the slash in mainRed. Camera and slash share a colour, so the slash
  // stands out only because the camera's outline leaves a gap along it; moving one means moving
  // the other.
  static void drawCameraIssueIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed, const QColor& mainRedLight);
  static void drawInfoImageCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& white100, bool highlight);
  static void drawRadioSelectedCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& mainGreenLight);
  static void drawRadioInselectedCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black20);
  static void drawRedevurWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, bool highlight, bool selected);
  // Has the same parameter list as drawSettingsWithFrame and drawRecordWithFrame.
  // drawRedevurWithFrame has no mainBlue40, so its colours start one place earlier; a call copied
  // from one to the other needs that argument added or dropped.
  static void drawEffectsWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, bool highlight, bool selected);
  static void drawSettingsWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, bool highlight, bool selected);
  static void drawRecordWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, bool highlight, bool selected);
  static void drawRedevurPresetIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& white100, const QColor& mainBlue6, bool highlight);
  // Shares its parameter list with drawRedevurSitIconWithFrame. Both colours have one type, so the
  // compiler does not notice when they are swapped: mainBlue100 comes before mainBlue60.
  static void drawRedevurStandIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& mainBlue60, bool highlight);
  static void drawRedevurSitIconWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& mainBlue60, bool highlight);
  // Unlike drawEffectsWithFrame and its neighbours, this one takes no mainBlue6: the flags follow
  // white100 directly.
  static void drawQuickActionSettingIconCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& mainBlue100, const QColor& white100, bool highlight, bool selected);
  static void drawQuickActionPositionCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& white100);
  // Shares its parameter list with drawInfoCanvasWithFrame and drawPictureCanvasWithFrame, so the
  // three can be called through one function pointer type.
  static void drawQuickStartCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& black80, bool selected);
  static void drawInfoCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& black80, bool selected);
  static void drawPictureCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& black80, bool selected);
  static void drawMirrorArrowCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40);

  // Buttons, switches and check controls.
  static void drawMinimizeButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100, bool highlight, bool buttonInactive);
  // The two flags stand side by side and are both bool, so a swapped pair compiles without a
  // warning; highlight comes first, as in drawMinimizeButtonWithFrame.
  static void drawCloseButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100, const QColor& mainRed, bool highlight, bool buttonInactive);
  static void drawAlertCloseButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed, const QColor& white100);
  // Lays the button out against the frame itself: the corner radius of 8 and the 12.5 font size
  // are fixed numbers, so a larger frame gives a larger body but not larger text. With highlight
  // set the body is mainBlue100 and the title white100; otherwise the body is black3 and the title
  // mainBlue100. There is no canvas here to reject bad input, so the routine tests the context and
  // the frame itself before it draws.
  static void drawAlertButtonWithFrame(const Ctx& ctx, QRectF frame, const QColor& black3, const QColor& mainBlue100, const QColor& white100, const QString& title, bool highlight);
  // A mainGreen disc filling a 24 by 24 canvas, with three white100 dots 3 wide at x 4, 10.5 and
  // 17. The last one ends at 20, which leaves 4 on both sides; a changed dot size or step needs
  // new start values to stay centred.
  static void drawPresetMenuButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& white100);
  // The slot and the window of the white100 symbol are holes through which the mainGreen disc
  // shows. They are holes only because their points run in the opposite direction to the body's;
  // reversing either list would fill it in.
  static void drawSaveButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& white100);
  // A mainRed disc on a 24 by 24 canvas with a white100 cross, made of two separate strokes
  // between 8 and 16 on both axes, so that each arm gets its own round ends.
  static void drawResetButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed, const QColor& white100);
  static void drawShortcutButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, bool highlight);
  static void drawAboutButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, bool highlight);
  static void drawMiniToolbarActiveButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed, const QColor& mainBlue100, const QColor& white100, bool buttonInactive);
  static void drawMiniToolbarButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black60, const QColor& black3, const QColor& white100, const QColor& mainBlue6, const QString& title, bool highlight);
  static void drawUpgradeButtonCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& black10, const QColor& white100, const QString& title, bool highlight);
  // switchRoundSlide stands between two bool parameters, and bool and qreal convert into each
  // other silently. A call with these three in the wrong order still compiles, with the slide
  // reduced to 0 or 1.
  static void drawOnOffWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& black10, const QColor& white100, bool selected, qreal switchRoundSlide, bool onClick);
  // Four colours of one type in a row: the order black100, mainGreen, mainGreenLight, black20 is
  // the only thing that tells them apart at the call. imageOfTQRadioButtonWithBlack100 takes them
  // in the same order.
  static void drawTQRadioButtonWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100, const QColor& mainGreen, const QColor& mainGreenLight, const QColor& black20, const QString& title, bool selected);
  // Takes no `resizing`, so the first colour follows the frame directly.
  static void drawCheckboxCanvasWithFrame(const Ctx& ctx, QRectF frame, const QColor& mainBlue40, const QColor& black100, const QColor& mainGreen, const QColor& mainBlue100, const QColor& white100, const QString& title, bool highlight, bool selected);

  // Menus, panels, cells and fields.
  static void drawMainWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& black100, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, const QString& title, qreal iconType, bool selected);
  static void drawMainWindowTitleWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100);
  static void drawMainLeftPanelCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black3, const QColor& white100, const QColor& black80, const QString& title, bool selected);
  static void drawMenuItemWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainRed, const QColor& white100, const QString& title);
  // The flag comes before the number here, while drawRedevurPositionWithFrame puts iconType before
  // highlight. Swapping them compiles, since each converts to the other's type.
  static void drawPopUpButtonCellWithFrame(const Ctx& ctx, QRectF frame, const QColor& black100, const QColor& black60, const QColor& black3, const QColor& mainBlue100, const QString& title, bool highlight, qreal popupTitleMode);
  static void drawRangeSliderTableCellViewWithFrame(const Ctx& ctx, QRectF frame, const QColor& black100, const QColor& black60, const QString& title, const QString& rangeHotkeyLeftText, const QString& rangeHotkeyRightText);
  static void drawSliderBarCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black3, const QColor& black10, bool sliderEnable);
  static void drawSliderKnobCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainGreen, const QColor& black10, bool sliderEnable);
  static void drawSliderValueCanvasWithFrame(const Ctx& ctx, QRectF frame, const QColor& mainBlue60, const QString& title);
  static void drawInputBackgroundCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black3);
  static void drawProgressCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100, const QColor& mainGreen, const QColor& mainGreenLight, const QString& title);
  static void drawRedevurPositionWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& black60, const QColor& mainBlue100, const QColor& white100, const QString& title, qreal iconType, bool highlight);
  // Takes the arguments of drawRedevurPositionWithFrame without black60 and title, the rest in the
  // same order.
  static void drawRedevurPositionCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& mainBlue100, const QColor& white100, qreal iconType, bool highlight);
  static void drawPositionPresetWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& black60, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, const QColor& mainBlue60, const QString& title, qreal iconType, bool highlight, QPointF redevurPresetStandIconLocation);
  // Takes the arguments of drawPositionPresetWithFrame without black60 and title; the icon
  // location stays last in both.
  static void drawPresetIconCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, const QColor& mainBlue60, qreal iconType, bool highlight, QPointF redevurPresetStandIconLocation);
  static void drawTQWindowTitleCanvasWithFrame(const Ctx& ctx, QRectF frame, const QColor& white100, const QString& title, bool tQWindowTitleLogo);

  // Canvases, logos and illustrations.
  static void drawAutoFPSCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing);
  static void drawShortcutListCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& black100, const QColor& mainBlue100, const QColor& white100, bool showHotkeyForAnnotation);
  static void drawLoginCanvasWithFrame(const Ctx& ctx, QRectF frame);
  static void drawLogoLoginCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing);
  static void drawTQLogoCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& white100);
  static void drawIllustrationCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue100, const QColor& mainBlue6, const QColor& mainBlue60);
  // imageOfWhyMirrorCanvasWithMainBlue40 reuses pixels it has already rendered, so the painting
  // should depend on nothing but the arguments; anything read from elsewhere could change without
  // the kept pixels following.
  static void drawWhyMirrorCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing, const QColor& mainBlue40, const QColor& mainBlue100, const QColor& mainBlue6, const QColor& mainBlue60, const QColor& black20);

  // The two images made once per process and shared by every caller.
  static const LazyImage& imageOfGoogleIconCanvas();
  // The reference is to a static inside the function, so it stays valid between calls. A copy
  // shares the same state, and isSameImage is true between it and the original.
  static const LazyImage& imageOfTwitchCanvas();

  // Images drawing one routine at its natural size, with the arguments captured by value.
  static LazyImage imageOfCloseCanvasWithMainRed(const QColor& mainRed);
  // Takes its colours and flags in the order of drawQuickActionSettingIconCanvasWithFrame, without
  // context, frame and `resizing`.
  static LazyImage imageOfQuickActionSettingIconCanvasWithMainBlue40(const QColor& mainBlue40, const QColor& mainBlue100, const QColor& white100, bool highlight, bool selected);
  // The title is fixed when the image is made, as is `selected`; a button that changes either
  // needs a new image.
  static LazyImage imageOfTQRadioButtonWithBlack100(const QColor& black100, const QColor& mainGreen, const QColor& mainGreenLight, const QColor& black20, const QString& title, bool selected);
  static LazyImage imageOfInfoImageCanvasWithMainBlue100(const QColor& mainBlue100, const QColor& white100, bool highlight);
  // Images of one routine each, at its natural size (aspect fit), made anew at every call.
  static LazyImage imageOfCloseWithBlack100(const QColor& black100);
  // Because each call makes a new image, two results for the same colour are not the same under
  // isSameImage. Keep one and copy it where identity matters.
  static LazyImage imageOfVelmoraLogoWithMainBlue100(const QColor& mainBlue100);
  static LazyImage imageOfMinimizeButtonWithBlack100(const QColor& black100, bool highlight, bool buttonInactive);
  static LazyImage imageOfCloseButtonWithBlack100(const QColor& black100, const QColor& mainRed, bool highlight, bool buttonInactive);
  static LazyImage imageOfHelpCanvasWithBlack60(const QColor& black60);
  static LazyImage imageOfAlertCloseButtonWithMainRed(const QColor& mainRed, const QColor& white100);
  // The size given to the image, 48 by 40, repeats the canvas size inside
  // drawCameraIssueIconWithFrame. Change both together: with aspect fit, different proportions
  // would leave empty bands beside the icon. At ratio 2 it renders 96 by 80 pixels.
  static LazyImage imageOfCameraIssueIconWithMainRed(const QColor& mainRed, const QColor& mainRedLight);
  // Laid out for `imageSize` itself (the routine has no natural size).
  static LazyImage imageOfAlertButtonWithImageSize(QSizeF imageSize, const QColor& black3, const QColor& mainBlue100, const QColor& white100, const QString& title, bool highlight);
  // The image is 24 by 24 like the routine's canvas, so at its natural size the drawing is not
  // scaled.
  static LazyImage imageOfPresetMenuButtonWithMainGreen(const QColor& mainGreen, const QColor& white100);
  static LazyImage imageOfSaveButtonWithMainGreen(const QColor& mainGreen, const QColor& white100);
  static LazyImage imageOfResetButtonWithMainRed(const QColor& mainRed, const QColor& white100);
  // At 10 by 6 units, fractional ratios round up to whole pixels: 1.25 gives 12.5 by 7.5, rendered
  // as 13 by 8.
  static LazyImage imageOfCheckedCanvasWithMainBlue100(const QColor& mainBlue100);
  // A new title or highlight state needs a new image, since the state behind a LazyImage is const.
  static LazyImage imageOfUpgradeButtonCanvasWithMainGreen(const QColor& mainGreen, const QColor& black10, const QColor& white100, const QString& title, bool highlight);
  static LazyImage imageOfRemoveBackgroundCanvasWithWhite100(const QColor& white100);
  static LazyImage imageOfCheckmarkCanvasWithMainGreen(const QColor& mainGreen);
  static LazyImage imageOfMenuItemWithMainRed(const QColor& mainRed, const QColor& white100, const QString& title);
  static LazyImage imageOfShortcutListCanvasWithBlack100(const QColor& black100, const QColor& mainBlue100, const QColor& white100, bool showHotkeyForAnnotation);
  // The number iconType comes before the flag highlight, in the order of
  // drawRedevurPositionWithFrame.
  static LazyImage imageOfRedevurPositionWithMainBlue40(const QColor& mainBlue40, const QColor& black60, const QColor& mainBlue100, const QColor& white100, const QString& title, qreal iconType, bool highlight);
  // The icon location is part of the image as well, so moving the icon means making another image,
  // not changing this one.
  static LazyImage imageOfPositionPresetWithMainBlue40(const QColor& mainBlue40, const QColor& black60, const QColor& mainBlue100, const QColor& white100, const QColor& mainBlue6, const QColor& mainBlue60, const QString& title, qreal iconType, bool highlight, QPointF redevurPresetStandIconLocation);
  // Keeps the pixels it renders for each scale it is drawn at: the panel showing it repaints often.
  static LazyImage imageOfWhyMirrorCanvasWithMainBlue40(const QColor& mainBlue40, const QColor& mainBlue100, const QColor& mainBlue6, const QColor& mainBlue60, const QColor& black20);
  // Laid out for `imageSize` itself (the routine has no natural size).
  static LazyImage imageOfPopUpButtonCellWithImageSize(QSizeF imageSize, const QColor& black100, const QColor& black60, const QColor& black3, const QColor& mainBlue100, const QString& title, bool highlight, qreal popupTitleMode);

  // The class is only a scope for static functions. They have to stay static:
  // `&drawSaveButtonWithFrame` and the like are handed to routineImage as ordinary function
  // pointers, with no object to call them on.
  StyleKitBrevast() = delete;
};

}  // namespace tessivo
