// Images that paint a routine on demand, and the two images shared by the whole process.
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"

namespace {

using tessivo::Ctx;
using tessivo::LazyImage;

// A picture with a colour band at the bottom (y upward) and a title above it.
LazyImage bandImage(const QColor& color, const QString& title, bool flipped = false) {
  // The lambda copies color and title because it runs when the image is rendered, by which time
  // the objects behind these reference parameters may be gone.
  return LazyImage({40, 20}, flipped, [color, title](const Ctx& ctx, const QRectF& destination) {
    const tessivo::StateScope state(ctx);
    // Five units up from y 0 are rows 15 to 19 of the 20-row picture at ratio 1, and rows 0 to 4
    // when the image is flipped.
    ctx.painter->fillRect(QRectF(0, 0, destination.width(), 5), color);
    tessivo::drawTextBlock(ctx, {0, 6, 40, 14}, tessivo::TextAlign::center, tessivo::systemFontOfSize(10),
                           Qt::black, title, 0);
  });
}

TEST(LazyImage, KeepsItsPictureAfterTheCallersArgumentsAreGone) {
  LazyImage image;
  {
    // Both objects end at the inner closing brace, before the first toImage call, so a routine
    // that kept references would read freed memory.
    auto color = std::make_unique<QColor>(200, 20, 40);
    auto title = std::make_unique<QString>(QStringLiteral("Preset"));
    image = bandImage(*color, *title);
  }
  const QImage picture = image.toImage(1);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.pixelColor(20, 18), QColor(200, 20, 40));  // the band, at the bottom
  // The title's rectangle spans y 6 to 20 upward, which is rows 0 to 13 here. Alpha above 100
  // discounts faint edge pixels.
  bool titleInk = false;
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 40; ++x) {
      titleInk = titleInk || picture.pixelColor(x, y).alpha() > 100;
    }
  }
  EXPECT_TRUE(titleInk);
}

TEST(LazyImage, RendersAtTwiceThePixelsForRatioTwo) {
  const LazyImage image = bandImage(Qt::blue, QString());
  const QImage one = image.toImage(1);
  const QImage two = image.toImage(2);
  ASSERT_EQ(one.size(), QSize(40, 20));
  ASSERT_EQ(two.size(), QSize(80, 40));
  EXPECT_EQ(two.devicePixelRatio(), 2);
  // Pixel p at ratio 1 covers a two by two block at ratio 2, and the added (1, 1) picks the
  // block's far corner: (20, 17) becomes (41, 35). Rows 16, 17 and 19 lie in the band, rows 5 and
  // 10 in the clear part.
  for (const QPoint p : {QPoint(1, 19), QPoint(20, 17), QPoint(39, 16), QPoint(20, 5), QPoint(3, 10)}) {
    EXPECT_EQ(one.pixelColor(p), two.pixelColor(p * 2 + QPoint(1, 1))) << p.x() << "," << p.y();
  }
}

TEST(LazyImage, AFlippedImageDrawsItsRoutineYDown) {
  const QImage picture = bandImage(Qt::green, QString(), true).toImage(1);
  EXPECT_EQ(picture.pixelColor(20, 1), QColor(Qt::green));  // the "bottom" band is now at the top
  EXPECT_EQ(picture.pixelColor(20, 18).alpha(), 0);
}

TEST(LazyImage, UnusableSizesRenderEmpty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto draws = [](const Ctx& ctx, const QRectF&) { ctx.painter->fillRect(QRectF(0, 0, 1, 1), Qt::red); };
  EXPECT_TRUE(LazyImage({nan, 10}, false, draws).toImage().isNull());
  EXPECT_TRUE(LazyImage({0, 10}, false, draws).toImage().isNull());
  EXPECT_TRUE(LazyImage({10, 10}, false, draws).toImage(nan).isNull());
  EXPECT_TRUE(LazyImage({10, 10}, false, draws).toImage(-1).isNull());
  // The limit counts device pixels, after the ratio is applied: 16384 still renders and 16385 does
  // not, while 10000 passes the limit at ratio 1 but not at ratio 2.
  EXPECT_TRUE(LazyImage({16385, 10}, false, draws).toImage().isNull());
  EXPECT_TRUE(LazyImage({10000, 10}, false, draws).toImage(2).isNull());  // 20000 device pixels wide
  EXPECT_FALSE(LazyImage({16384, 1}, false, draws).toImage().isNull());
  EXPECT_TRUE(LazyImage().toImage().isNull());
  EXPECT_TRUE(LazyImage().toIcon().isNull());
}

TEST(LazyImage, AnIconRendersAtTheSizeAWidgetAsksFor) {
  const QIcon icon = bandImage(Qt::red, QString()).toIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage small = icon.pixmap(QSize(40, 20)).toImage();
  // Twice the natural size, where the band fills rows 30 to 39, so the probe at row 38 falls
  // inside it.
  const QImage large = icon.pixmap(QSize(80, 40)).toImage();
  EXPECT_EQ(small.size(), QSize(40, 20));
  EXPECT_EQ(large.size(), QSize(80, 40));
  EXPECT_EQ(large.pixelColor(40, 38), QColor(Qt::red));
  // A square request keeps the picture's proportions.
  EXPECT_EQ(icon.actualSize(QSize(40, 40)), QSize(40, 20));
}

TEST(CachedArtworkImages, AreMadeOnceAndSharedByEveryCaller) {
  using tessivo::StyleKitBrevast;
  const LazyImage& google = StyleKitBrevast::imageOfGoogleIconCanvas();
  // Comparing addresses shows that both calls return the same object, where comparing contents
  // would also accept equal copies.
  EXPECT_EQ(&google, &StyleKitBrevast::imageOfGoogleIconCanvas());
  EXPECT_EQ(google.size(), QSizeF(16, 16));
  EXPECT_FALSE(google.flipped());
  const LazyImage& twitch = StyleKitBrevast::imageOfTwitchCanvas();
  EXPECT_EQ(&twitch, &StyleKitBrevast::imageOfTwitchCanvas());
  EXPECT_NE(&google, &twitch);
  EXPECT_FALSE(twitch.toImage(2).isNull());
}

}  // namespace
