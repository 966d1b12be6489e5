// The keyboard shortcut card: rows of labelled key caps in three sections on a shadowed card.
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPaintDevice>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "StyleKit/ArtworkRoutines.h"
#include "StyleKit/ArtworkShapes.h"
#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {

namespace {

// Paints a card of shortcuts on one fixed canvas, with y counting upwards, from tables that hold
// the place of each row, preset and heading. Labels, headings and key glyphs become outlines once,
// on the first draw, and are reused through the tables' indices and key characters; caps, symbols
// and the words on the dark caps are drawn at each call. A draw lays down the shadow, the card,
// the main rows and the presets, then the annotation section if it is wanted. The shadow is
// prepared apart, as a mask in device pixels that is blurred, tinted and placed under the card.
constexpr QSizeF kShortcutCanvas{866, 644};
constexpr qreal kShortcutCapRadius = 8;
// The card's shadow: a fixed grey, its blur in destination units at the canvas's natural size.
const QColor kShortcutShadowGrey = QColor::fromRgbF(0.769f, 0.769f, 0.769f, 1.0f);
constexpr qreal kShortcutShadowBlur = 4;

enum class ShortcutSymbol { none, minus, plus, leftChevron, rightChevron, leftArrow, downArrow, rightArrow };

// One row of the card. A non-zero `key` wins over `symbol`, which is then ignored. `command` also
// decides the label's column, so it must be one of the two column constants.
struct ShortcutRow {
  qreal command;  // the Command cap's x; the Shift cap and the key cap follow it
  qreal y;
  const char* label;
  char key;  // a letter on the key cap, or 0 for `symbol`
  ShortcutSymbol symbol;
  // The lower edges of the Command symbol's box and of the "Shift" box, in canvas units and not
  // relative to `y`. They are stored per row because the offset varies, 9 to 11 for the first and
  // 4 or 5 for the second, so moving a row means changing all three values.
  qreal commandBoxY;
  qreal shiftBoxY;
};

// shortcutLabel compares against this value exactly to choose the label's x. A row's caps end 145
// further right, at 434 here, before the second column's labels begin at 498.
constexpr qreal kShortcutLeft = 289;
constexpr qreal kShortcutRight = 649;

// Main features, left column then right column.
constexpr std::array<ShortcutRow, 14> kShortcutMainRows{{
    {kShortcutLeft, 514, "Redevur Transparency Smaller", 0, ShortcutSymbol::leftChevron, 523, 519},
    {kShortcutLeft, 466, "Redevur Transparency Bigger", 0, ShortcutSymbol::rightChevron, 475, 471},
    {kShortcutLeft, 418, "Mini Redevur Toolbar", 'T', ShortcutSymbol::none, 429, 423},
    {kShortcutLeft, 370, "Mirror Redevur", 'M', ShortcutSymbol::none, 380, 375},
    {kShortcutLeft, 322, "Video", 'V', ShortcutSymbol::none, 332, 327},
    {kShortcutLeft, 274, "Subtitles", 'S', ShortcutSymbol::none, 284, 279},
    {kShortcutLeft, 226, "Show Background", 'B', ShortcutSymbol::none, 236, 231},
    {kShortcutRight, 514, "Redevur Size Smaller", 0, ShortcutSymbol::minus, 524, 518},
    {kShortcutRight, 466, "Redevur Size Bigger", 0, ShortcutSymbol::plus, 476, 471},
    {kShortcutRight, 418, "Multiple Redevur", 'R', ShortcutSymbol::none, 428, 422},
    {kShortcutRight, 370, "Auto Camera Gain", 'G', ShortcutSymbol::none, 380, 375},
    {kShortcutRight, 322, "Position Left", 0, ShortcutSymbol::leftArrow, 332, 327},
    {kShortcutRight, 274, "Position Bottom", 0, ShortcutSymbol::downArrow, 284, 279},
    {kShortcutRight, 226, "Position Right", 0, ShortcutSymbol::rightArrow, 235, 231},
}};

constexpr std::array<ShortcutRow, 2> kShortcutAnnotateRows{{
    {kShortcutRight, 116, "Undo", 'Z', ShortcutSymbol::none, 126, 121},
    {kShortcutRight, 68, "Redo", 'Y', ShortcutSymbol::none, 78, 73},
}};

// `option` is the lower left corner of the wide Option cap; the digit cap's x is worked out from
// it when drawing.
struct ShortcutPreset {
  QPointF option;
  char digit;
};

constexpr std::array<ShortcutPreset, 4> kShortcutPresets{{
    {{72, 116}, '1'},
    {{72, 68}, '2'},
    {{289, 116}, '3'},
    {{289, 68}, '4'},
}};

struct ShortcutHeading {
  QPointF baseline;
  const char* text;
};

constexpr ShortcutHeading kShortcutMainHeading{{72, 572}, "Main features"};
constexpr ShortcutHeading kShortcutPresetsHeading{{72, 174}, "Presets"};
constexpr ShortcutHeading kShortcutAnnotateHeading{{498, 174}, "Annotate"};

// A word as one filled outline, y-up, starting at `baseline`, scaled so that `metric` of the face
// (its x-height or capital height) measures `height` units.
enum class ShortcutMetric { xHeight, capHeight };

// Turns the text into an outline at 100 points and then scales it, so the point size cancels out:
// if the metric measures 50 there and 6 is wanted, the scale is 0.12.
QPainterPath shortcutWordOutline(const QString& face, const QString& text, QPointF baseline, ShortcutMetric metric,
                                 qreal height) {
  QFont font = fontNamed(face, 100).face;
  font.setPointSizeF(100);
  const QFontMetricsF metrics(font);
  const qreal measured = metric == ShortcutMetric::xHeight ? metrics.xHeight() : metrics.capHeight();
  // A face that reports no such height would mean a division by zero; 0.7 of its ascent stands in.
  const qreal scale = height / (measured > 0 ? measured : metrics.ascent() * 0.7);
  QPainterPath word;
  word.addText(0, 0, font, text);
  // Text outlines have y running down from the baseline, so the negative scale turns them over for
  // this canvas.
  QPainterPath placed = QTransform(scale, 0, 0, -scale, baseline.x(), baseline.y()).map(word);
  // Contours that overlap within a glyph stay solid under the winding rule, where the even-odd
  // rule would cut holes.
  placed.setFillRule(Qt::WindingFill);
  return placed;
}

// A letter or digit 10 units tall, centred on the origin, y-up.
QPainterPath shortcutKeyGlyph(char key) {
  QFont font = fontNamed(QStringLiteral("NunitoSans-Regular"), 100).face;
  font.setPointSizeF(100);
  QPainterPath glyph;
  glyph.addText(0, 0, font, QString(QChar::fromLatin1(key)));
  const QRectF bounds = glyph.boundingRect();
  // With no outline there is no height to divide by; the cap is then left bare.
  if (bounds.isEmpty()) {
    return newPath();
  }
  // Each glyph is scaled by its own bounds and not by a font metric, so all of them come out 10
  // tall, digits included.
  const qreal scale = 10 / bounds.height();
  const QPointF centre = bounds.center();
  // The centre lands on the origin: y becomes -centre.y * scale + centre.y * scale = 0, which is
  // why the y offset has a plus sign.
  QPainterPath placed = QTransform(scale, 0, 0, -scale, -centre.x() * scale, centre.y() * scale).map(glyph);
  placed.setFillRule(Qt::WindingFill);
  return placed;
}

// The outlines are the same at every draw: built once (from whatever faces are there then).
struct ShortcutOutlines {
  // Entry i belongs to row i of kShortcutMainRows; the annotation labels pair with their own table
  // in the same way.
  std::vector<QPainterPath> mainLabels;
  std::vector<QPainterPath> annotateLabels;
  QPainterPath mainHeading;
  QPainterPath presetsHeading;
  QPainterPath annotateHeading;
  // Indexed by character code, so a key must lie below 128. Slots not filled in shortcutOutlines
  // hold empty paths.
  std::array<QPainterPath, 128> glyphs;
};

QPainterPath shortcutLabel(const ShortcutRow& row) {
  // The baseline sits 12 above the row's y, so an x-height of 6 covers 12 to 18 beside a cap 32
  // high. "Video" at y 322 gets its baseline at 334.
  const qreal x = row.command == kShortcutLeft ? 72 : 498;
  return shortcutWordOutline(QStringLiteral("NunitoSans-Regular"), QString::fromLatin1(row.label), {x, row.y + 12},
                             ShortcutMetric::xHeight, 6);
}

QPainterPath shortcutHeading(const ShortcutHeading& heading) {
  return shortcutWordOutline(QStringLiteral("NunitoSans-Bold"), QString::fromLatin1(heading.text), heading.baseline,
                             ShortcutMetric::capHeight, 10);
}

const ShortcutOutlines& shortcutOutlines() {
  // A local static is initialised by the first call, and C++ makes other threads wait for it. Qt
  // needs its application object before fonts are used, so no call may come earlier. Faces added
  // afterwards have no effect on these outlines.
  static const ShortcutOutlines outlines = [] {
    ShortcutOutlines built;
    for (const ShortcutRow& row : kShortcutMainRows) {
      built.mainLabels.push_back(shortcutLabel(row));
    }
    for (const ShortcutRow& row : kShortcutAnnotateRows) {
      built.annotateLabels.push_back(shortcutLabel(row));
    }
    built.mainHeading = shortcutHeading(kShortcutMainHeading);
    built.presetsHeading = shortcutHeading(kShortcutPresetsHeading);
    built.annotateHeading = shortcutHeading(kShortcutAnnotateHeading);
    // Must list each `key` and `digit` used in the tables; a character left out here shows as a
    // blank cap.
    for (const char key : std::string_view("TMVSBRGZY1234")) {
      built.glyphs[static_cast<unsigned char>(key)] = shortcutKeyGlyph(key);
    }
    return built;
  }();
  return outlines;
}

QPainterPath shortcutSymbolPath(ShortcutSymbol symbol, QPointF cap) {
  QPainterPath path = newPath();
  // Offsets count from the cap's lower left corner, with (16, 16) its middle. The left arrow of
  // "Position Left" has its cap at (762, 322), so its shaft runs from (783, 338) to the tip at
  // (773, 338).
  const auto at = [cap](qreal x, qreal y) { return QPointF(cap.x() + x, cap.y() + y); };
  switch (symbol) {
    case ShortcutSymbol::none:
      break;
    case ShortcutSymbol::minus:
      addPolyline(path, {at(21, 16), at(11, 16)});
      break;
    case ShortcutSymbol::plus:
      addPolyline(path, {at(21, 16), at(11, 16)});
      addPolyline(path, {at(16, 11), at(16, 21)});
      break;
    case ShortcutSymbol::leftChevron:
      addPolyline(path, {at(20, 22), at(12, 16), at(20, 10)});
      break;
    case ShortcutSymbol::rightChevron:
      addPolyline(path, {at(12, 22), at(20, 16), at(12, 10)});
      break;
    case ShortcutSymbol::leftArrow:
      addPolyline(path, {at(21, 16), at(11, 16)});
      addPolyline(path, {at(11, 16), at(16, 21)});
      addPolyline(path, {at(11, 16), at(16, 11)});
      break;
    case ShortcutSymbol::downArrow:
      addPolyline(path, {at(16, 21), at(16, 11)});
      addPolyline(path, {at(16, 11), at(11, 16)});
      addPolyline(path, {at(16, 11), at(21, 16)});
      break;
    case ShortcutSymbol::rightArrow:
      addPolyline(path, {at(11, 16), at(21, 16)});
      addPolyline(path, {at(21, 16), at(16, 21)});
      addPolyline(path, {at(21, 16), at(16, 11)});
      break;
  }
  return path;
}

// A cap of letters, digits or line symbols, with what stands on it.
void drawShortcutKeyCap(const Ctx& ctx, QPointF cap, char key, ShortcutSymbol symbol, const QColor& mainBlue100,
                        const QColor& white100) {
  fillPath(ctx, roundedRectPath({cap, QSizeF(32, 32)}, kShortcutCapRadius, kShortcutCapRadius), mainBlue100);
  if (key != 0) {
    // The stored glyph is centred on the origin, so adding half of the cap's 32 in both directions
    // centres it on the cap.
    const QPainterPath glyph =
        shortcutOutlines().glyphs[static_cast<unsigned char>(key)].translated(cap.x() + 16, cap.y() + 16);
    fillPath(ctx, glyph, white100);
    strokePath(ctx, glyph, strokePen(white100, 0, Qt::FlatCap, Qt::MiterJoin, 4));
  } else {
    strokePath(ctx, shortcutSymbolPath(symbol, cap), strokePen(white100, 1.3, Qt::FlatCap, Qt::MiterJoin, 4));
  }
}

void drawShortcutKeyText(const Ctx& ctx, QPointF box, const QString& text, const QColor& white100) {
  drawTextBlock(ctx, {box, QSizeF(57, 22)}, TextAlign::center, fontNamed(QStringLiteral("NunitoSans-Regular"), 12.5),
                white100, text, 1.5);
}

void drawShortcutCommandSymbol(const Ctx& ctx, const ShortcutRow& row, const QColor& white100) {
  // 10 + 12 + 10 = 32 centres the symbol across its cap; its height comes from the row's own
  // value.
  const Group symbol(ctx, {row.command + 10, row.commandBoxY, 12, 12});
  StyleKitBrevast::drawCommandCanvasWithFrame(ctx, symbol.frame(), kArtworkStretch, white100);
}

// Caps, glyph and label of a row; its Command symbol and "Shift" come later, over every row's caps.
void drawShortcutRowCaps(const Ctx& ctx, const ShortcutRow& row, const QPainterPath& label, const QColor& black100,
                         const QColor& mainBlue100, const QColor& white100) {
  // The caps sit at 0 to 32, 40 to 97 and 113 to 145 from `command`. In the left column that is
  // 289 to 321, 329 to 386 and 402 to 434.
  drawShortcutKeyCap(ctx, {row.command + 113, row.y}, row.key, row.symbol, mainBlue100, white100);
  fillPath(ctx, roundedRectPath({row.command, row.y, 32, 32}, kShortcutCapRadius, kShortcutCapRadius), black100);
  fillPath(ctx, roundedRectPath({row.command + 40, row.y, 57, 32}, kShortcutCapRadius, kShortcutCapRadius), black100);
  fillPath(ctx, label, black100);
}

// One pass of a running box blur of radius `radius` along a row of `count` samples.
void shortcutBoxBlurRow(std::uint8_t* line, int count, int radius, std::vector<int>& scratch) {
  // The row is overwritten as the window moves, so the sums have to read from a copy of the old
  // values.
  scratch.assign(line, line + count);
  const int width = 2 * radius + 1;
  int sum = 0;
  // Before the first sample the window holds samples 0 to `radius`. Positions outside the row
  // count as zero while the divisor stays the full width, so coverage fades towards the ends.
  for (int i = 0; i <= std::min(radius, count - 1); ++i) {
    sum += scratch[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < count; ++i) {
    // Half the width is added to round to nearest. With radius 1 the row 0 0 255 0 0 becomes 0 85
    // 85 85 0. The result cannot pass 255, because the sum is at most 255 times the width.
    line[i] = static_cast<std::uint8_t>((sum + width / 2) / width);
    if (const int leaving = i - radius; leaving >= 0) {
      sum -= scratch[static_cast<std::size_t>(leaving)];
    }
    if (const int entering = i + radius + 1; entering < count) {
      sum += scratch[static_cast<std::size_t>(entering)];
    }
  }
}

// The same down the columns, a whole row at a time so that memory is read in order.
void shortcutBoxBlurColumns(QImage& mask, int radius, std::vector<int>& sums) {
  // A row leaves the window after its place in the mask has been overwritten, so the old rows must
  // be kept whole.
  const QImage source = mask.copy();
  const int width = mask.width();
  const int height = mask.height();
  const int window = 2 * radius + 1;
  // One running sum for each column, all moved down together by adding the entering row and
  // subtracting the leaving one.
  sums.assign(static_cast<std::size_t>(width), 0);
  const auto addRow = [&](int y, int sign) {
    const std::uint8_t* row = source.constScanLine(y);
    for (int x = 0; x < width; ++x) {
      sums[static_cast<std::size_t>(x)] += sign * row[x];
    }
  };
  for (int y = 0; y <= std::min(radius, height - 1); ++y) {
    addRow(y, 1);
  }
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = mask.scanLine(y);
    for (int x = 0; x < width; ++x) {
      out[x] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x)] + window / 2) / window);
    }
    if (const int leaving = y - radius; leaving >= 0) {
      addRow(leaving, -1);
    }
    if (const int entering = y + radius + 1; entering < height) {
      addRow(entering, 1);
    }
  }
}

// Three box blurs in each direction: close to a Gaussian of deviation `sigma` pixels.
void shortcutBlurAlpha(QImage& mask, qreal sigma) {
  // A box of width w has variance (w * w - 1) / 12, so three passes give (w * w - 1) / 4. Setting
  // that equal to sigma squared gives w = sqrt(4 * sigma * sigma + 1), and the radius is (w - 1) /
  // 2. For sigma 2 this is 1.56, rounded to 2. The minimum of 1 keeps a small sigma from blurring
  // nothing.
  const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  std::vector<int> scratch;
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < mask.height(); ++y) {
      shortcutBoxBlurRow(mask.scanLine(y), mask.width(), radius, scratch);
    }
    shortcutBoxBlurColumns(mask, radius, scratch);
  }
}

// The card's shadow: the card's shape blurred offscreen in device pixels, tinted and laid under
// the card, so that nothing else on the canvas casts one. Its blur is 4 destination units times
// the smaller of the canvas's two scale factors.
void drawShortcutCardShadow(const Ctx& ctx, const QPainterPath& card, qreal cardAlpha) {
  QPainter& painter = *ctx.painter;
  const QTransform toDevice = painter.combinedTransform();
  // Device pixels per canvas unit along the shorter axis: the blur scales with the smaller factor.
  const qreal pixelsPerUnit =
      std::min(std::hypot(toDevice.m11(), toDevice.m12()), std::hypot(toDevice.m21(), toDevice.m22()));
  const qreal blurPixels = kShortcutShadowBlur * pixelsPerUnit;
  const qreal sigma = blurPixels / 2;
  // Below a quarter pixel the blur would hardly show. The test also turns away a transform with a
  // zero or non-finite scale, before the sizes and the inverse further down depend on it.
  if (!std::isfinite(sigma) || sigma < 0.25) {
    return;
  }
  // Room for the blur to run out: sigma 4 gives a margin of 13, while three passes of radius 4
  // spread 12 pixels.
  const qreal margin = std::ceil(3 * sigma) + 1;
  QRectF area = toDevice.mapRect(card.boundingRect()).adjusted(-margin, -margin, margin, margin);
  if (const QPaintDevice* device = painter.device(); device != nullptr) {
    // An upper bound of the device's pixels: the shadow never needs more than that.
    const qreal ratio = std::max<qreal>(1, device->devicePixelRatioF());
    // The margin is kept round the device as well, because a part of the card just outside it
    // still blurs into view, and a mask cut at the edge would fade there.
    area &= QRectF(-margin, -margin, device->width() * ratio + 2 * margin, device->height() * ratio + 2 * margin);
  }
  constexpr qreal kLargestShadowSide = 16384;
  const QRect pixels = area.toAlignedRect();
  // Empty when the card lies off the device. The side limit bounds the memory, one byte a pixel
  // for the mask and four for the shadow; beyond it the card is drawn without a shadow.
  if (pixels.isEmpty() || pixels.width() > kLargestShadowSide || pixels.height() > kLargestShadowSide) {
    return;
  }
  // The blur walks the rows as single bytes, so the mask has to keep an 8-bit format.
  QImage mask(pixels.size(), QImage::Format_Alpha8);
  if (mask.isNull()) {
    return;
  }
  mask.fill(0);
  {
    // This painter lives in its own block so that it has finished with the mask before the blur
    // writes to its rows.
    QPainter maskPainter(&mask);
    maskPainter.setRenderHint(QPainter::Antialiasing);
    // The card goes to device pixels first and is then moved so that the corner of `pixels` falls
    // on the mask's origin. The reverse order would scale the shift.
    maskPainter.setTransform(toDevice * QTransform::fromTranslate(-pixels.x(), -pixels.y()));
    maskPainter.fillPath(card, Qt::black);
  }
  shortcutBlurAlpha(mask, sigma);
  QImage shadow(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  if (shadow.isNull()) {
    return;
  }
  shadow.fill(kShortcutShadowGrey);
  {
    // Keep the grey only where the blurred mask has coverage.
    QPainter tint(&shadow);
    // Multiplies the opaque grey, colour and alpha alike, by the mask's alpha; a mask value of 0
    // leaves the pixel clear.
    tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    tint.drawImage(0, 0, mask);
  }
  painter.save();
  // Device pixels one to one, as the transparency layer composites its picture.
  const QTransform view = painter.worldTransform().inverted() * painter.combinedTransform();
  // Combined is world times view, so the line above isolates the view part, and its inverse as
  // world transform makes the product the identity. The picture then lands on the very pixels it
  // was computed for.
  painter.setWorldTransform(view.inverted());
  // Multiplied and not replaced, so an opacity set by the caller still applies to the shadow.
  painter.setOpacity(painter.opacity() * cardAlpha);
  painter.drawImage(pixels.topLeft(), shadow);
  painter.restore();
}

}  // namespace

// Leaving out the annotation section keeps the canvas size and the other sections as they are; its
// area at the lower right just stays empty.
void StyleKitBrevast::drawShortcutListCanvasWithFrame(const Ctx& ctx, QRectF frame, qint64 resizing,
                                                      const QColor& black100, const QColor& mainBlue100,
                                                      const QColor& white100, bool showHotkeyForAnnotation) {
  const Canvas canvas(ctx, frame, resizing, kShortcutCanvas);
  if (!canvas) {
    return;
  }
  const ShortcutOutlines& outlines = shortcutOutlines();

  const QPainterPath card = roundedRectPath({5, 5, 857, 635}, 8, 8);
  // The shadow follows the card's own alpha: a clear card casts none.
  if (white100.isValid() && white100.alpha() > 0) {
    drawShortcutCardShadow(ctx, card, white100.alphaF());
  }
  fillPath(ctx, card, white100);

  for (std::size_t i = 0; i < kShortcutMainRows.size(); ++i) {
    drawShortcutRowCaps(ctx, kShortcutMainRows[i], outlines.mainLabels[i], black100, mainBlue100, white100);
  }
  for (const ShortcutPreset& preset : kShortcutPresets) {
    // The digit cap stands 113 right of the Option cap, 72 + 113 = 185 and 289 + 113 = 402, the
    // same step as from a row's Command cap to its key cap. Only these two columns are known here.
    const qreal keyX = preset.option.x() == 72 ? 185 : 402;
    drawShortcutKeyCap(ctx, {keyX, preset.option.y()}, preset.digit, ShortcutSymbol::none, mainBlue100, white100);
  }
  fillPath(ctx, outlines.mainHeading, black100);
  fillPath(ctx, outlines.presetsHeading, black100);

  const QString shift = QStringLiteral("Shift");
  for (const ShortcutRow& row : kShortcutMainRows) {
    drawShortcutCommandSymbol(ctx, row, white100);
  }
  for (const ShortcutRow& row : kShortcutMainRows) {
    drawShortcutKeyText(ctx, {row.command + 40, row.shiftBoxY}, shift, white100);
  }

  const QString option = QStringLiteral("Option");
  for (const ShortcutPreset& preset : kShortcutPresets) {
    const QPointF cap = preset.option;
    fillPath(ctx, roundedRectPath({cap, QSizeF(97, 32)}, kShortcutCapRadius, kShortcutCapRadius), black100);
    // Within the 97 wide cap the word's box covers 2 to 59 and the symbol 63 to 79; 8 + 16 + 8 =
    // 32 centres the symbol in height.
    drawShortcutKeyText(ctx, {cap.x() + 2, cap.y() + 5}, option, white100);
    const Group symbol(ctx, {cap.x() + 63, cap.y() + 8, 16, 16});
    drawOptionCanvasWithFrame(ctx, symbol.frame(), kArtworkStretch, white100);
  }

  if (showHotkeyForAnnotation) {
    // Each row is finished before the next, unlike the main rows. The result is the same, because
    // the rows cover y 116 to 148 and 68 to 100 and do not touch.
    for (std::size_t i = 0; i < kShortcutAnnotateRows.size(); ++i) {
      const ShortcutRow& row = kShortcutAnnotateRows[i];
      drawShortcutRowCaps(ctx, row, outlines.annotateLabels[i], black100, mainBlue100, white100);
      drawShortcutCommandSymbol(ctx, row, white100);
      drawShortcutKeyText(ctx, {row.command + 40, row.shiftBoxY}, shift, white100);
    }
    fillPath(ctx, outlines.annotateHeading, black100);
  }
}

LazyImage StyleKitBrevast::imageOfShortcutListCanvasWithBlack100(const QColor& black100, const QColor& mainBlue100,
                                                                 const QColor& white100, bool showHotkeyForAnnotation) {
  // The image takes the canvas's own size, so the aspect fit does not scale it, and the three
  // colours must keep the order of the draw routine's parameters.
  return routineImage(kShortcutCanvas, false, &drawShortcutListCanvasWithFrame, kArtworkAspectFit, black100,
                      mainBlue100, white100, showHotkeyForAnnotation);
}

}  // namespace tessivo
