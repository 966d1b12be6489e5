// Pictures of real widgets for the application's tests. The suite runs on Qt's offscreen platform
// (QT_QPA_PLATFORM=offscreen, one QApplication from shell_test_main.cpp), so widgets paint exactly
// as on screen without a display. A test sizes its widget, calls
//   const QImage picture = ui_test::grabToPng(widget, "card");
// which renders the widget with QWidget::grab(), saves it as card.png in the test's output folder
// (<build>/test-output/app/<suite>/<test>/, printed on failure; look at it when a check fails or a
// picture changes) and returns it as a non-premultiplied ARGB32 image; then it samples pixels:
//   EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 10, 5), QColor(39, 174, 96)));
// colorNear allows a small per-channel tolerance (antialiasing, colour rounding) and reports both
// colours and the PNG's path when it fails.
#pragma once

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace ui_test {

// <build>/test-output/app/<suite>/<test>, made when missing.
inline QString outputDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  QString suite = info ? QString::fromUtf8(info->test_suite_name()) : QStringLiteral("no-test");
  QString test = info ? QString::fromUtf8(info->name()) : QStringLiteral("no-test");
  suite.replace(QLatin1Char('/'), QLatin1Char('_'));
  test.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QString dir = QStringLiteral(TESSIVO_BINARY_DIR "/test-output/app/%1/%2").arg(suite, test);
  QDir().mkpath(dir);
  return dir;
}

// The last picture saved, named in colorNear's failure messages.
inline QString& lastPicturePath() {
  static QString path;
  return path;
}

// Renders the widget, saves <name>.png in the test's output folder and returns the picture.
inline QImage grabToPng(QWidget& widget, const QString& name) {
  const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QString path = outputDir() + QLatin1Char('/') + name + QStringLiteral(".png");
  EXPECT_TRUE(picture.save(path, "PNG")) << "cannot write " << path.toStdString();
  lastPicturePath() = path;
  return picture;
}

inline QColor pixel(const QImage& picture, int x, int y) {
  EXPECT_TRUE(picture.valid(x, y)) << "(" << x << ", " << y << ") lies outside " << picture.width() << "x"
                                   << picture.height();
  return picture.valid(x, y) ? picture.pixelColor(x, y) : QColor();
}

inline std::string describe(const QColor& c) {
  return "rgba(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " + std::to_string(c.blue()) + ", " +
         std::to_string(c.alpha()) + ")";
}

inline testing::AssertionResult colorNear(const QColor& actual, const QColor& expected, int tolerance = 3) {
  const auto off = [tolerance](int a, int b) { return std::abs(a - b) > tolerance; };
  if (!actual.isValid() || off(actual.red(), expected.red()) || off(actual.green(), expected.green()) ||
      off(actual.blue(), expected.blue()) || off(actual.alpha(), expected.alpha())) {
    return testing::AssertionFailure() << describe(actual) << " is not " << describe(expected) << " (+/-" << tolerance
                                       << ") in " << lastPicturePath().toStdString();
  }
  return testing::AssertionSuccess();
}

// `over` painted with `color` on top (source-over), as an opaque result.
inline QColor blend(const QColor& over, const QColor& color) {
  const double a = color.alphaF();
  return QColor::fromRgbF(static_cast<float>(color.redF() * a + over.redF() * (1 - a)),
                          static_cast<float>(color.greenF() * a + over.greenF() * (1 - a)),
                          static_cast<float>(color.blueF() * a + over.blueF() * (1 - a)));
}

}  // namespace ui_test
