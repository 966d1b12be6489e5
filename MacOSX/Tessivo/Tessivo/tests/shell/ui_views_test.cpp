// The base view, the progress view, the panel window and the drawn button, painted offscreen and
// checked by sampled pixels.
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "UI/Base/VLView.h"
#include "UI/Base/VLWindow.h"
#include "UI/Controls/TQProgressView.h"
#include "UI/Controls/VLDrawButton.h"
#include "UI/Styles/VLStyleManager.h"
#include "ui_harness.h"

namespace {

// A missing colour is recorded as a failure that names the style, and the test goes on with an
// invalid QColor. EXPECT is used because the fatal ASSERT macros cannot leave a function that
// returns a value.
QColor viewThemeColor(VLColorStyleEnum style) {
  const auto color = VLStyleManager::shared().color(style);
  EXPECT_TRUE(color) << rawName(style).toStdString();
  return color.value_or(QColor());
}

// Counts the mouse events that reach it from its children.
class ViewMouseRecorder : public QWidget {
 public:
  int presses = 0;
  int releases = 0;

 protected:
  // Qt passes a mouse event that a child ignores on to its parent, so a count here means the child
  // let the press go. Accepting it ends the climb at this widget.
  void mousePressEvent(QMouseEvent* event) override {
    ++presses;
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    ++releases;
    event->accept();
  }
};

// The same point serves as local and global position, so it means something only relative to the
// receiver. sendEvent delivers before it returns and does not take ownership, which is why the
// event can live on the stack.
void sendViewMouse(QObject* receiver, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, at, button, buttons, Qt::NoModifier);
  QApplication::sendEvent(receiver, &event);
}

TEST(VLView, DefaultsFillWithWhite100SquareAndWithoutBorder) {
  VLView view;
  EXPECT_FALSE(view.backgroundColor());
  EXPECT_EQ(view.cornerRadius(), 0);
  EXPECT_EQ(view.borderWidth(), 0);
  EXPECT_EQ(view.borderColor().alpha(), 0);
  EXPECT_TRUE(view.allowClickThrough());
  view.resize(40, 20);
  const QImage picture = ui_test::grabToPng(view, QStringLiteral("plain"));
  const QColor white = viewThemeColor(VLColorStyleEnum::white100);
  // The corner pixels are sampled with no tolerance because rounding or a border would change them
  // first. The colour is white100 although backgroundColor() is unset.
  for (const QPoint p : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 19), QPoint(39, 19), QPoint(20, 10)}) {
    EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, p.x(), p.y()), white, 0)) << p.x() << "," << p.y();
  }
}

struct ClickCase {
  bool allowClickThrough;
  int parentPresses;
};

// GoogleTest finds this by argument lookup and prints the word in failure messages in place of the
// raw bytes of the struct.
void PrintTo(const ClickCase& c, std::ostream* os) {
  *os << (c.allowClickThrough ? "through" : "consumed");
}

class VLViewClicks : public testing::TestWithParam<ClickCase> {};

// Presses go on to the parent only when allowed; releases follow the widget's own handling.
TEST_P(VLViewClicks, PassPressesOnOnlyWhenAllowed) {
  ViewMouseRecorder parent;
  parent.resize(100, 100);
  // The parent owns the view through Qt's parent link and deletes it when the test ends.
  auto* view = new VLView(&parent);
  view->setGeometry(10, 10, 50, 50);
  view->setAllowClickThrough(GetParam().allowClickThrough);
  sendViewMouse(view, QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton);
  sendViewMouse(view, QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(parent.presses, GetParam().parentPresses);
  // One release arrives in both cases, even when the press was consumed, so
  // setAllowClickThrough(false) holds back the press alone.
  EXPECT_EQ(parent.releases, 1);
}

INSTANTIATE_TEST_SUITE_P(Views, VLViewClicks, testing::Values(ClickCase{true, 1}, ClickCase{false, 0}));

// A black box that a view under test sits on, so that what it leaves unpainted shows black.
class ViewBackdrop : public VLView {
 public:
  explicit ViewBackdrop(QSize size) {
    resize(size);
    setBackgroundColor(QColor(Qt::black));
  }
};

TEST(VLView, CardIsRoundedAndBorderedInside) {
  ViewBackdrop backdrop(QSize(140, 100));
  auto* card = new VLView(&backdrop);
  card->setGeometry(10, 10, 120, 80);
  card->setBackgroundColor(QColor(0x2F, 0x80, 0xED));
  card->setCornerRadius(12);
  card->setBorderColor(QColor(200, 30, 30));
  card->setBorderWidth(3);
  const QImage picture = ui_test::grabToPng(backdrop, QStringLiteral("card"));
  // Takes points in the card's own coordinates. The card sits at (10, 10) in the backdrop, so
  // at(60, 78) reads picture pixel (70, 88).
  const auto at = [&picture](int x, int y) { return ui_test::pixel(picture, x + 10, y + 10); };
  const QColor fill(0x2F, 0x80, 0xED);
  const QColor border(200, 30, 30);
  // The border lies inside the frame. With width 3 it covers columns 0 to 2 on the left, so x 1 is
  // border and x 4 is already fill, and y 78 falls in the bottom rows 77 to 79.
  EXPECT_TRUE(ui_test::colorNear(at(60, 40), fill));
  EXPECT_TRUE(ui_test::colorNear(at(4, 40), fill));
  EXPECT_TRUE(ui_test::colorNear(at(1, 40), border));
  EXPECT_TRUE(ui_test::colorNear(at(60, 78), border));
  // Outside the rounded corners the backdrop shows.
  for (const QPoint p : {QPoint(0, 0), QPoint(2, 2), QPoint(119, 0), QPoint(117, 77), QPoint(0, 79)}) {
    // Points such as (2, 2) lie beyond the arc too. The corner of that pixel nearest the arc's
    // centre (12, 12) is (3, 3), about 12.7 away and so outside the radius of 12, which keeps
    // smoothed edge colours out of the sample.
    EXPECT_TRUE(ui_test::colorNear(at(p.x(), p.y()), QColor(Qt::black))) << p.x() << "," << p.y();
  }
}

// --- progress view ------------------------------------------------------------------------------

constexpr int kProgressBarRow = 10;  // the middle row of the bar

// Accepts solid, fairly dark pixels, so the faint edges of smoothed glyphs do not count.
// lightness() runs from 0 to 255.
bool isLabelInk(const QColor& c) {
  return c.alpha() == 255 && c.lightness() < 160;
}

// Whether any pixel of `rect` is dark (text).
bool hasLabelInk(const QImage& picture, const QRect& rect) {
  // QRect's right() and bottom() are the last pixels inside, hence the inclusive limits:
  // QRect(150, 5, 50, 13) covers columns 150 to 199 and rows 5 to 17. The rectangle must lie
  // within the picture.
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if (isLabelInk(picture.pixelColor(x, y))) return true;
    }
  }
  return false;
}

// A new view for each call keeps a picture independent of earlier values, which the whole-picture
// comparisons below rely on. The height stays 20, the one the row numbers in these tests assume.
QImage progressPicture(double percent, int width, const QString& name) {
  TQProgressView view;
  view.resize(width, 20);
  view.setPercent(percent);
  return ui_test::grabToPng(view, name);
}

// percent is a fraction where 1 is full: 0.4251 gives the label 42.51% and a fill that ends at
// 0.4251 * 136 = 57.81. label and fillEnd hold what is expected after clamping.
struct ProgressCase {
  const char* name;
  double percent;
  const char* label;
  double fillEnd;  // where the fill ends along the 136-point bar
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgressViews : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressViews, DrawTheClampedFillAndItsLabel) {
  const ProgressCase& c = GetParam();
  // The wording is checked here because the pixel checks can show that there is dark text but not
  // what it says.
  EXPECT_EQ(TQProgressView::labelText(c.percent).toStdString(), c.label);
  const QImage picture = progressPicture(c.percent, 200, QString::fromUtf8(c.name));
  const QColor fill = viewThemeColor(VLColorStyleEnum::mainGreen);
  const QColor track = viewThemeColor(VLColorStyleEnum::mainGreenLight);
  const QColor background = viewThemeColor(VLColorStyleEnum::white100);
  // Whole pixels left of the fill's end are fill, those past it track, up to the bar's end.
  for (int x = 3; x < 133; ++x) {
    // Pixel x covers the span from x to x + 1. With the fill ending at 57.81, pixel 56 is wholly
    // fill and pixel 58 wholly track. Pixel 57 holds a mix and matches neither branch, so it goes
    // unchecked.
    if (x + 1 <= c.fillEnd) {
      EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, x, kProgressBarRow), fill)) << "x " << x;
    } else if (x >= c.fillEnd) {
      EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, x, kProgressBarRow), track)) << "x " << x;
    }
  }
  // The bar is 5 high with its lower edge 7 above the view's bottom: rows 8 to 12 from the top.
  for (int y = 0; y < 20; ++y) {
    // Column 60 covers 60 to 61, so it is wholly fill when the fill ends beyond 61. That holds for
    // the full bar (136), while the 42.51% one ends at 57.81 and shows track here.
    const QColor expected = y < 8 || y > 12 ? background : (c.fillEnd > 61 ? fill : track);
    EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 60, y), expected)) << "row " << y;
  }
  // The gap before the label is background.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 143, kProgressBarRow), background));
  // The label lies in its rectangle, 150..199 across and 5..17 down, and nowhere else.
  EXPECT_TRUE(hasLabelInk(picture, QRect(150, 5, 50, 13)));
  EXPECT_FALSE(hasLabelInk(picture, QRect(150, 0, 50, 5)));
  EXPECT_FALSE(hasLabelInk(picture, QRect(150, 18, 50, 2)));
}

// NaN is false in ordered comparisons, so a clamp built from them can let it through; its row
// requires the view to treat it as 0. The last argument turns the name field into the test name,
// so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Views, ProgressViews,
                         testing::Values(ProgressCase{"part", 0.4251, "42.51%", 0.4251 * 136},
                                         ProgressCase{"over", 1.5, "100.00%", 136},
                                         ProgressCase{"negative", -0.2, "0.00%", 0},
                                         ProgressCase{"nan", std::numeric_limits<double>::quiet_NaN(), "0.00%", 0},
                                         ProgressCase{"zero", 0, "0.00%", 0}),
                         [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

// Values outside 0..1 draw exactly what their limits draw, label included.
TEST(ProgressView, OutOfRangeValuesPaintAsTheirLimits) {
  EXPECT_EQ(progressPicture(1.5, 200, QStringLiteral("over")), progressPicture(1.0, 200, QStringLiteral("full")));
  const QImage empty = progressPicture(0, 200, QStringLiteral("empty"));
  EXPECT_EQ(progressPicture(-0.2, 200, QStringLiteral("negative")), empty);
  EXPECT_EQ(progressPicture(std::nan(""), 200, QStringLiteral("nan")), empty);
  // Guards the equalities above: if the view painted the same picture for every value, they would
  // hold without proving anything.
  EXPECT_NE(progressPicture(0.4251, 200, QStringLiteral("part")), empty);
}

// At width 200 the label takes the last 50 points and the bar the first 136, which leaves a gap of
// 14. At width 64 the label and the gap use up 50 + 14 = 64, so nothing is left for a bar and the
// label starts at 14.
TEST(ProgressView, SixtyFourWideHasNoBarButItsLabel) {
  const QImage picture = progressPicture(0.5, 64, QStringLiteral("narrow"));
  const QColor fill = viewThemeColor(VLColorStyleEnum::mainGreen);
  const QColor track = viewThemeColor(VLColorStyleEnum::mainGreenLight);
  for (int x = 0; x < 64; ++x) {
    for (int y = 0; y < 20; ++y) {
      const QColor c = ui_test::pixel(picture, x, y);
      // The whole view is scanned, not just the bar's row, so a sliver of a bar or one drawn in
      // another place fails too.
      EXPECT_FALSE(ui_test::colorNear(c, fill, 20) || ui_test::colorNear(c, track, 6)) << x << "," << y;
    }
  }
  EXPECT_TRUE(hasLabelInk(picture, QRect(14, 5, 50, 13)));
}

// --- panel window ---------------------------------------------------------------------------------

TEST(VLWindow, StylesAVLViewContentAsACard) {
  VLWindow window;
  window.resize(120, 80);
  auto* content = new VLView;
  // Red is a marker: setContentView() must replace a background set beforehand, and the white
  // pixels checked below show that it did.
  content->setBackgroundColor(QColor(Qt::red));
  window.setContentView(content);
  EXPECT_EQ(window.contentView(), content);
  // The window becomes the content's parent and so deletes it; the test keeps a plain pointer.
  EXPECT_EQ(content->parentWidget(), &window);
  EXPECT_EQ(content->cornerRadius(), 8);
  EXPECT_EQ(content->borderWidth(), 2);
  const QColor white = viewThemeColor(VLColorStyleEnum::white100);
  const QColor black3 = viewThemeColor(VLColorStyleEnum::black3);
  EXPECT_EQ(content->borderColor(), black3);
  window.show();
  const QImage picture = ui_test::grabToPng(window, QStringLiteral("window"));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 60, 40), white, 0));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 3, 40), white, 0));
  // The border colour is seen mixed over the white fill, hence the blend. At width 2 it covers
  // pixels 0 and 1 from an edge, so column 0 and row 1 are border, while column 3 above is already
  // plain white.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 0, 40), ui_test::blend(white, black3), 1));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 60, 1), ui_test::blend(white, black3), 1));
  EXPECT_EQ(ui_test::pixel(picture, 0, 0).alpha(), 0);  // rounded corner
}

TEST(VLWindow, LeavesOtherContentUnstyled) {
  VLWindow window;
  window.resize(60, 40);
  auto* content = new QWidget;
  window.setContentView(content);
  EXPECT_EQ(window.contentView(), content);
  const QImage picture = ui_test::grabToPng(window, QStringLiteral("plain-content"));
  // Neither the plain QWidget nor the window paints a fill, so the centre stays fully transparent.
  // The card look therefore belongs to a VLView content and not to the window itself.
  EXPECT_EQ(ui_test::pixel(picture, 30, 20).alpha(), 0);
}

// Counts presses and drags apart, so that a report of the wrong kind shows up as well as a missing
// one.
class WindowDelegateRecorder : public VLWindowDelegate {
 public:
  void didMouseDown(QMouseEvent*) override { ++downs; }
  void didMouseDragged(QMouseEvent*) override { ++drags; }
  int downs = 0;
  int drags = 0;
};

// button is the one that changed with the event, and buttons are those held during it. A move
// changes none, so a drag carries Qt::NoButton and differs from a plain move in buttons alone.
struct WindowEventCase {
  const char* name;
  bool active;
  QEvent::Type type;
  Qt::MouseButton button;
  Qt::MouseButtons buttons;
  int downs;
  int drags;
};

void PrintTo(const WindowEventCase& c, std::ostream* os) {
  *os << c.name;
}

class VLWindowReports : public testing::TestWithParam<WindowEventCase> {};

TEST_P(VLWindowReports, LeftPressesAndDragsWhileNotActive) {
  const WindowEventCase& c = GetParam();
  VLWindow window;
  window.resize(80, 60);
  window.setContentView(new VLView);
  // The second window gives the activation somewhere else to go in the inactive cases.
  QWidget other;
  other.resize(20, 20);
  window.show();
  other.show();
  QApplication::setActiveWindow(c.active ? static_cast<QWidget*>(&window) : &other);
  // Stops here if the activation did not take effect, since the expected counts depend on it.
  ASSERT_EQ(window.isActiveWindow(), c.active);
  auto delegate = std::make_shared<WindowDelegateRecorder>();
  // The local shared_ptr has to live until the checks, because the window does not keep its
  // delegate alive.
  window.setWindowDelegate(delegate);
  // The event below enters at the QWindow, as platform input does, and not at a widget. The handle
  // exists once the window has been shown, so show() must come first.
  ASSERT_NE(window.windowHandle(), nullptr);
  sendViewMouse(window.windowHandle(), c.type, QPointF(20, 20), c.button, c.buttons);
  EXPECT_EQ(delegate->downs, c.downs);
  EXPECT_EQ(delegate->drags, c.drags);
}

// In an inactive window a left press counts as one down, and a move with the left button held as
// one drag. The right button, a bare move and a release report nothing, and in the active window
// the left button reports nothing either.
INSTANTIATE_TEST_SUITE_P(
    Views, VLWindowReports,
    testing::Values(
        WindowEventCase{"inactive_left_press", false, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 1, 0},
        WindowEventCase{"inactive_left_drag", false, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 0, 1},
        WindowEventCase{"inactive_right_press", false, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, 0,
                        0},
        WindowEventCase{"inactive_right_drag", false, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, 0, 0},
        WindowEventCase{"inactive_move", false, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, 0, 0},
        WindowEventCase{"inactive_release", false, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, 0, 0},
        WindowEventCase{"active_left_press", true, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, 0, 0},
        WindowEventCase{"active_left_drag", true, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, 0, 0}),
    [](const testing::TestParamInfo<WindowEventCase>& info) { return std::string(info.param.name); });

TEST(VLWindow, HoldsItsDelegateWeakly) {
  VLWindow window;
  window.resize(80, 60);
  QWidget other;
  window.show();
  other.show();
  // The press at the end must be of the kind that would be reported, so the window has to be
  // inactive.
  QApplication::setActiveWindow(&other);
  auto delegate = std::make_shared<WindowDelegateRecorder>();
  window.setWindowDelegate(delegate);
  const std::weak_ptr<WindowDelegateRecorder> watch = delegate;
  // Drops the last strong reference the test holds. If the window kept a shared one, the watcher
  // would not expire.
  delegate.reset();
  EXPECT_TRUE(watch.expired());
  // With the delegate gone the press has nobody to go to; the test passes if handling it does no
  // harm.
  sendViewMouse(window.windowHandle(), QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton);
}

// --- drawn button ---------------------------------------------------------------------------------

// Paints a green face when highlighted, grey otherwise, with a dark band along the top edge.
class ButtonFaceDelegate : public VLDrawButtonDelegate {
 public:
  // Notes what the button passed in, then paints. The band, 4 high, must come after the face,
  // which would otherwise cover it. It starts at frame.y(), so a flipped painter would show it at
  // the bottom.
  void drawButton(VLDrawButton&, QPainter& painter, const QRectF& frame, bool highlight) override {
    ++draws;
    lastFrame = frame;
    lastHighlight = highlight;
    painter.fillRect(frame, highlight ? QColor(39, 174, 96) : QColor(128, 128, 128));
    painter.fillRect(QRectF(frame.x(), frame.y(), frame.width(), 4), QColor(20, 20, 20));
  }
  int draws = 0;
  QRectF lastFrame;
  bool lastHighlight = false;
};

struct HighlightCase {
  const char* name;
  bool activeWindow;
  bool pointerInside;
  bool pressed;
  bool checked;
  bool highlight;
};

void PrintTo(const HighlightCase& c, std::ostream* os) {
  *os << c.name;
}

class DrawButtonHighlight : public testing::TestWithParam<HighlightCase> {};

TEST_P(DrawButtonHighlight, FollowsPressCheckAndHover) {
  const HighlightCase& c = GetParam();
  QWidget window;
  QWidget other;
  window.resize(100, 50);
  auto* button = new VLDrawButton(&window);
  button->setGeometry(10, 10, 60, 24);
  // setChecked() has no effect on a button that is not checkable, so the checked case needs this.
  button->setCheckable(true);
  auto delegate = std::make_shared<ButtonFaceDelegate>();
  button->setDelegate(delegate);
  window.show();
  other.show();
  QApplication::setActiveWindow(c.activeWindow ? &window : &other);
  if (c.pointerInside) {
    // The hover is simulated by an event, with no real pointer. The button sits at (10, 10), so
    // its local point (5, 5) is (15, 15) in the window, and the global position is given as the
    // same.
    QEnterEvent enter(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
    QApplication::sendEvent(button, &enter);
  }
  button->setDown(c.pressed);
  button->setChecked(c.checked);
  EXPECT_EQ(button->highlight(), c.highlight);
  const QImage picture = ui_test::grabToPng(*button, QString::fromUtf8(c.name));
  EXPECT_EQ(delegate->lastHighlight, c.highlight);
  // The delegate gets the frame in the button's own coordinates, starting at (0, 0) and not at its
  // place in the window.
  EXPECT_EQ(delegate->lastFrame, QRectF(0, 0, 60, 24));
  const QColor face = c.highlight ? QColor(39, 174, 96) : QColor(128, 128, 128);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 30, 15), face, 0));
  // The face is drawn y-down: its top band is at the top of the picture.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, 30, 1), QColor(20, 20, 20), 0));
  if (c.pointerInside) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    // Leaving takes away the hover's share of the highlight, while a press or a check would keep
    // it. The rows with the pointer inside have neither, so false is expected for them.
    EXPECT_EQ(button->highlight(), c.pressed || c.checked);
  }
}

// Hover lights the button in the active window but not in an inactive one, whereas a press lights
// it in both. The two inactive rows hold this difference.
INSTANTIATE_TEST_SUITE_P(Views, DrawButtonHighlight,
                         testing::Values(HighlightCase{"hover", true, true, false, false, true},
                                         HighlightCase{"pressed", true, false, true, false, true},
                                         HighlightCase{"checked", true, false, false, true, true},
                                         HighlightCase{"none", true, false, false, false, false},
                                         HighlightCase{"hover_inactive_window", false, true, false, false, false},
                                         HighlightCase{"pressed_inactive_window", false, false, true, false, true}),
                         [](const testing::TestParamInfo<HighlightCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DrawButton, StartsUntitledAndWithoutADelegatePaintsOnlyALaterTitle) {
  // The black backdrop makes an unpainted button measurable: as long as it draws nothing, its
  // pixels stay black.
  ViewBackdrop backdrop(QSize(40, 20));
  auto* button = new VLDrawButton(&backdrop);
  EXPECT_TRUE(button->text().isEmpty());
  button->setGeometry(0, 0, 40, 20);
  const QImage bare = ui_test::grabToPng(backdrop, QStringLiteral("bare"));
  for (int x = 0; x < 40; ++x) {
    for (int y = 0; y < 20; ++y) ASSERT_TRUE(ui_test::colorNear(ui_test::pixel(bare, x, y), QColor(Qt::black), 0));
  }
  // A title set later shows.
  button->setText(QStringLiteral("OK"));
  QPalette palette = button->palette();
  // White letters stand out from the black backdrop, which the lightness count below needs.
  palette.setColor(QPalette::ButtonText, Qt::white);
  button->setPalette(palette);
  const QImage titled = ui_test::grabToPng(backdrop, QStringLiteral("titled"));
  int lit = 0;
  for (int x = 0; x < 40; ++x) {
    for (int y = 0; y < 20; ++y) lit += ui_test::pixel(titled, x, y).lightness() > 128 ? 1 : 0;
  }
  // A low minimum is enough, since the exact number of lit pixels depends on the font.
  EXPECT_GT(lit, 10);
  button->setText(QString());
  auto delegate = std::make_shared<ButtonFaceDelegate>();
  button->setDelegate(delegate);
  const QImage drawn = ui_test::grabToPng(backdrop, QStringLiteral("drawn"));
  // One grab leads to one call of the delegate. The button is neither hovered, pressed nor
  // checked, so the face is grey, and (20, 10) lies below the dark band.
  EXPECT_EQ(delegate->draws, 1);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(drawn, 20, 10), QColor(128, 128, 128), 0));
}

}  // namespace
