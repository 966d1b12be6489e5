// Fill-and-crop resizing and PNG encoding.
#include <QtCore/QBuffer>
#include <QtGui/QImageReader>

#include <gtest/gtest.h>

#include <cmath>

#include "UI/Backgrounds/VLImageUtils.h"
#include "ui_harness.h"

namespace {

constexpr int kFillStripe = 40;  // source pixels per stripe

// Stripes both ways: red marks odd rows of stripes, blue odd columns of stripes.
QImage stripedFillFixture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      line[x] = qRgb((y / kFillStripe) % 2 ? 255 : 0, 128, (x / kFillStripe) % 2 ? 255 : 0);
    }
  }
  return image;
}

// Distance from `at` to the nearest stripe edge.
double stripeEdgeDistance(double at) {
  const double inStripe = std::fmod(at, kFillStripe);
  return std::min(inStripe, kFillStripe - inStripe);
}

struct FillCase {
  QSize source;
  double scale;    // the picture is drawn at this scale ...
  QPointF origin;  // ... from this origin, in target pixels
};

void PrintTo(const FillCase& c, std::ostream* os) {
  *os << c.source.width() << "x" << c.source.height();
}

class ResizedToFill : public testing::TestWithParam<FillCase> {};

// Every target pixel shows the source pixel that the scale and origin put there.
TEST_P(ResizedToFill, CoversTheTargetCentredAndCutsTheOverflow) {
  const FillCase& c = GetParam();
  const QSize target(960, 540);
  const auto result = tessivo::resizedToFill(stripedFillFixture(c.source), target);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), target);
  const QString name = QStringLiteral("%1x%2").arg(c.source.width()).arg(c.source.height());
  result->save(ui_test::outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
  int checked = 0;
  for (int ty = 0; ty < target.height(); ty += 7) {
    for (int tx = 0; tx < target.width(); tx += 7) {
      const double sx = (tx + 0.5 - c.origin.x()) / c.scale;
      const double sy = (ty + 0.5 - c.origin.y()) / c.scale;
      // Pixels near a stripe edge blend both sides; those are not checked.
      if (stripeEdgeDistance(sx) < 3 || stripeEdgeDistance(sy) < 3) continue;
      const QColor expected((static_cast<int>(sy) / kFillStripe) % 2 ? 255 : 0, 128,
                            (static_cast<int>(sx) / kFillStripe) % 2 ? 255 : 0);
      const QColor actual = result->pixelColor(tx, ty);
      ASSERT_TRUE(ui_test::colorNear(actual, expected, 12)) << name.toStdString() << " at " << tx << "," << ty;
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000);
}

INSTANTIATE_TEST_SUITE_P(ImageUtils, ResizedToFill,
                         testing::Values(FillCase{QSize(1920, 1080), 0.5, QPointF(0, 0)},
                                         // 960 x 960: 210 cut at the top and at the bottom
                                         FillCase{QSize(1000, 1000), 0.96, QPointF(0, -210)},
                                         FillCase{QSize(4000, 1000), 0.54, QPointF(-600, 0)},
                                         FillCase{QSize(500, 2000), 1.92, QPointF(0, -1650)},
                                         FillCase{QSize(4000, 3000), 0.24, QPointF(0, -90)}));

TEST(ResizedToFill, EmptyImagesAndTargetsGiveNothing) {
  EXPECT_FALSE(tessivo::resizedToFill(QImage(), QSize(960, 540)));
  const QImage some = stripedFillFixture(QSize(100, 50));
  EXPECT_FALSE(tessivo::resizedToFill(some, QSize(0, 540)));
  EXPECT_FALSE(tessivo::resizedToFill(some, QSize(960, -1)));
}

// A sliver is scaled only where it shows: a 1-pixel-wide source still gives the target size.
TEST(ResizedToFill, ExtremeShapesStayWithinTheTarget) {
  for (const QSize source : {QSize(1, 4000), QSize(4000, 1), QSize(960, 540)}) {
    const auto result = tessivo::resizedToFill(stripedFillFixture(source), QSize(960, 540));
    ASSERT_TRUE(result) << source.width() << "x" << source.height();
    EXPECT_EQ(result->size(), QSize(960, 540));
  }
}

TEST(PngRepresentation, EncodesPixelsThatDecodeBack) {
  EXPECT_FALSE(tessivo::pngRepresentation(QImage()));
  const QImage source = stripedFillFixture(QSize(90, 50));
  const auto png = tessivo::pngRepresentation(source);
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(*png, "PNG"));
  EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), source);
}

}  // namespace
