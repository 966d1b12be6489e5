// Floating windows and dialogs: placement, markup, the question dialog, the title bar, the alert
// panel, the popup, the alert contents and the fades, on real widgets in the modal loop.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "Helpers/VLFonts.h"
#include "Services/Localization.h"
#include "UI/Base/VLFloatingWindowController.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Base/VLWindow.h"
#include "UI/Base/VLWindowPlacement.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/Dialogs/VLAlertDialogPanel.h"
#include "UI/Dialogs/VLCameraSetupRetryAlert.h"
#include "UI/Dialogs/VLLoadingPopupViewController.h"
#include "UI/Dialogs/VLNotificationWindowController.h"
#include "UI/Dialogs/VLTwoOptionAlert.h"
#include "UI/Styles/VLAttributedText.h"
#include "UI/Styles/VLStyleManager.h"
#include "dialog_harness.h"
#include "ui_harness.h"

namespace ui_dialogs_test {

using dialog_test::insideModalLoop;
using tessivo::placement::toBottomLeft;

// Runs the event loop until `done` holds or `limitMs` passed; the result is `done`'s last value.
bool spinUntil(const std::function<bool()>& done, int limitMs = 5000) {
  // The condition is tested before any event is processed, so one that already holds returns at
  // once. It is called once more for the result, which lets a condition met in the last pass
  // before the limit still count. The predicate therefore has to tolerate repeated calls.
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

void spinFor(int ms) {
  // The predicate cannot hold, so the loop runs for the full time; its false result carries no
  // information and is dropped.
  spinUntil([] { return false; }, ms);
}

QColor themeColor(VLColorStyleEnum style) {
  // A style the theme has no colour for becomes an invalid QColor, which makes a comparison with a
  // drawn colour fail instead of crashing.
  return VLStyleManager::shared().color(style).value_or(QColor());
}

// ---------------------------------------------------------------- placement

struct PlacementCase {
  const char* label;
  // Takes the screen as an argument so that one case can be run on several screens. Coordinates
  // inside it are Qt's, global and y-down.
  std::function<QPoint(const QRect& screen)> place;  // the helper, for a screen at `screen`
  // Needed for the conversion, since a bottom-left origin depends on where the lower edge of the
  // window is.
  int windowHeight;
  // Measured from the screen's lower left corner, so the same number must come out whatever the
  // screen's own origin is.
  QPointF bottomLeft;  // the designs' y-up origin, relative to the screen
};

TEST(DialogPlacement, DesignNumbersOnTheFirstAndOnASecondScreen) {
  const std::vector<PlacementCase> cases = {
      {"dialog over a parent 800 high whose lower edge is at 100",
       [](const QRect& s) {
         // On the first screen the parent is at (200, 0). The dialog goes to x = 200 + (1000 -
         // 520) / 2 = 440 and 140 below the parent's top, and 900 - 140 - 300 = 460 is its bottom
         // edge counted upwards. The panel case below is centred plus 56: (1440 - 400) / 2 + 56 =
         // 576.
         const QRect parent(s.x() + 200, s.y() + s.height() - 100 - 800, 1000, 800);
         return tessivo::placement::alertDialogPosition(parent, s, {520, 300});
       },
       300, {440, 460}},
      {"dialog without a parent on a screen 900 high",
       [](const QRect& s) { return tessivo::placement::alertDialogPosition(std::nullopt, s, {520, 300}); }, 300,
       {460, 600}},
      {"alert panel 400 wide on a screen 1440 wide",
       [](const QRect& s) { return tessivo::placement::alertPanelPosition(s, {400, 200}); }, 200, {576, 350}},
      {"popup in the corner of a visible frame 70 above the screen's bottom",
       [](const QRect& s) {
         // The visible frame ends 70 above the screen's bottom and the popup keeps 24 from its
         // edges, so x = 1440 - 300 - 24 = 1116 and y = 70 + 24 = 94.
         const QRect visible(s.x(), s.y(), s.width(), s.height() - 70);
         return tessivo::placement::popupCornerPosition(visible, {300, 120});
       },
       120, {1116, 94}},
      {"popup on a point 100 left of the visible right edge moves in",
       [](const QRect& s) {
         // Centred on x 1340 the popup would span 1190 to 1490, past the edge at 1440, so it is
         // moved to 1440 - 24 - 300 = 1116. Its vertical position stays centred: the top is at 400
         // - 60 = 340.
         return tessivo::placement::popupPointPosition({s.x() + 1340, s.y() + 400}, s, {300, 120});
       },
       120, {1440 - 300 - 24, 900 - (400 - 60) - 120}},
      {"popup on a point with room stays centred on it",
       [](const QRect& s) { return tessivo::placement::popupPointPosition({s.x() + 700, s.y() + 400}, s, {300, 120}); },
       120, {550, 900 - 340 - 120}},
  };
  // The second and third screens are offset in x, and the third in y as well, so a helper that
  // forgets to add the screen's origin fails on them while still passing on the first.
  const std::vector<QRect> screens = {QRect(0, 0, 1440, 900), QRect(1920, 0, 1440, 900), QRect(1920, 180, 1440, 900)};
  for (const PlacementCase& c : cases) {
    for (const QRect& screen : screens) {
      const QPoint at = c.place(screen);
      // The width of 10 is arbitrary, because the conversion to a bottom-left origin depends on
      // the position and the height.
      const QRect frame(at, QSize(10, c.windowHeight));
      EXPECT_TRUE(screen.contains(at)) << c.label << " leaves the screen at x " << screen.x();
      EXPECT_EQ(toBottomLeft(screen, frame), c.bottomLeft) << c.label << " on the screen at x " << screen.x();
    }
  }
}

TEST(DialogPlacement, BottomLeftConversionRoundTrips) {
  const QRect screen(1920, 180, 1440, 900);
  const QPoint at = tessivo::placement::fromBottomLeft(screen, {100, 50}, 300);
  // By hand: x is 1920 + 100 = 2020, and y is 180 + 900 - 50 - 300 = 730. The height has to be the
  // same in both directions or the round trip shifts vertically.
  EXPECT_EQ(at, QPoint(2020, 180 + 900 - 50 - 300));
  EXPECT_EQ(toBottomLeft(screen, QRect(at, QSize(40, 300))), QPointF(100, 50));
}

// ---------------------------------------------------------------- markup

struct MarkupCase {
  const char* label;
  QString source;
  QString text;
  // Start, length and tag name, with positions counted in the stripped text and not in the source.
  std::vector<tessivo::MarkupSpan> spans;
};

TEST(DialogMarkup, ElementsAreReadAndEverythingElseStaysCharacters) {
  const QStringList tags = {QStringLiteral("header"), QStringLiteral("subHeader")};
  // In the two-element case the stripped text is "AbC", so C is at 2 with length 1. In the nested
  // case the inner tags remain as text: 1 + 11 + 1 + 12 + 1 = 26 characters. An empty element
  // still yields a span, of length 0.
  const std::vector<MarkupCase> cases = {
      {"one element", "<header>Hi</header> x", "Hi x", {{0, 2, "header"}}},
      {"two elements", "<header>A</header>b<subHeader>C</subHeader>", "AbC", {{0, 1, "header"}, {2, 1, "subHeader"}}},
      {"plain text", "no markup", "no markup", {}},
      {"unknown element", "<b>x</b>", "<b>x</b>", {}},
      {"opening tag without its end", "<header>Hi", "<header>Hi", {}},
      {"closing tag without its start", "Hi</header> x", "Hi</header> x", {}},
      {"nested element stays inside as characters", "<header>a<subHeader>b</subHeader>c</header>",
       "a<subHeader>b</subHeader>c", {{0, 26, "header"}}},
      {"tag names are exact", "<Header>x</Header><subheader>y</subheader>", "<Header>x</Header><subheader>y</subheader>",
       {}},
      {"empty element", "<header></header>x", "x", {{0, 0, "header"}}},
      {"HTML entities and markup stay", "&lt;<i>a</i>&amp;", "&lt;<i>a</i>&amp;", {}},
      {"angle brackets alone", "a < b > c", "a < b > c", {}},
  };
  for (const MarkupCase& c : cases) {
    const tessivo::MarkupText parsed = tessivo::parseMarkup(c.source, tags);
    EXPECT_EQ(parsed.text, c.text) << c.label;
    EXPECT_EQ(parsed.spans, c.spans) << c.label;
  }
}

TEST(DialogMarkup, AMegabyteOfUnbalancedTagsIsReadAsCharacters) {
  QString opens;
  opens.reserve(1 << 20);
  while (opens.size() < (1 << 20)) opens += QStringLiteral("<header>");
  // Each opening tag is 8 characters, so the input holds 131072 of them and no closing tag. Since
  // an unclosed tag is text, the output has to equal the input exactly.
  const tessivo::MarkupText unbalanced = tessivo::parseMarkup(opens, {QStringLiteral("header")});
  EXPECT_EQ(unbalanced.text, opens);
  EXPECT_TRUE(unbalanced.spans.empty());

  // Many elements, each closed: every one is read.
  QString many;
  while (many.size() < (1 << 20)) many += QStringLiteral("<header>ab</header>");
  // One element is 19 characters long, 8 + 2 + 9, and leaves 2 characters of text. The loop stops
  // at 55189 elements, which gives as many spans and 110378 characters.
  const tessivo::MarkupText read = tessivo::parseMarkup(many, {QStringLiteral("header")});
  EXPECT_EQ(read.spans.size(), static_cast<std::size_t>(many.size() / 19));
  EXPECT_EQ(read.text.size(), static_cast<qsizetype>(read.spans.size() * 2));
}

// The runs of a document in order: text and format of each fragment.
std::vector<std::pair<QString, QTextCharFormat>> documentRuns(const QTextDocument& document) {
  std::vector<std::pair<QString, QTextCharFormat>> runs;
  // Paragraph breaks lie between blocks and not in fragments, so they do not show up in the runs.
  // Text broken over two lines gives at least two runs even when the format is the same.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) runs.emplace_back(it.fragment().text(), it.fragment().charFormat());
  }
  return runs;
}

TEST(DialogMarkup, DialogMessageHeaderIsRobotoBold24AndTheRestNunitoSans16) {
  const tessivo::AttributedString styled = TQAlertDialog::styledMessage(QStringLiteral("<header>Hi</header> x"));
  const auto document = styled.toDocument();
  const auto runs = documentRuns(*document);
  // Exactly two runs means the tags are gone and the format changes at the end of the header and
  // nowhere else.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, "Hi");
  const QFont header = runs[0].second.font();
  EXPECT_EQ(header.family(), "Roboto");
  EXPECT_EQ(header.weight(), QFont::Bold);
  // Compared in design points with a tolerance, since the conversion from the font's own size is
  // in floating point.
  EXPECT_NEAR(tessivo::designPointSize(header), 24, 0.01);
  EXPECT_EQ(runs[1].first, " x");
  const QFont body = runs[1].second.font();
  EXPECT_EQ(body.family(), "Nunito Sans");
  EXPECT_NEAR(tessivo::designPointSize(body), 16, 0.01);
  EXPECT_EQ(runs[1].second.foreground().color(), themeColor(VLColorStyleEnum::black100));
  // The header's paragraph gets the 12-point line spacing.
  EXPECT_EQ(document->begin().blockFormat().lineHeight(), 12);
  // The type matters as much as the number: with LineDistanceHeight the 12 is added between lines,
  // whereas as a fixed height it would be the height of the line itself. The cast is there because
  // lineHeightType() returns an int.
  EXPECT_EQ(document->begin().blockFormat().lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
}

TEST(DialogMarkup, PlainMessageIsAllNunitoSans16InBlack100) {
  // The dialog does not treat b as one of its elements, so the tag stays visible as text. The line
  // break makes two blocks, and the loop checks both.
  const auto document = TQAlertDialog::styledMessage(QStringLiteral("All <b>plain</b>\nsecond line")).toDocument();
  EXPECT_EQ(document->toPlainText(), "All <b>plain</b>\nsecond line");
  for (const auto& [text, format] : documentRuns(*document)) {
    EXPECT_EQ(format.font().family(), "Nunito Sans") << text.toStdString();
    EXPECT_NEAR(tessivo::designPointSize(format.font()), 16, 0.01) << text.toStdString();
    EXPECT_EQ(format.foreground().color(), themeColor(VLColorStyleEnum::black100)) << text.toStdString();
  }
}

TEST(DialogMarkup, RetryTextH1InTheHeadlineFontAndTheRestInTheBodyFont) {
  const VLStyleManager& theme = VLStyleManager::shared();
  const auto document =
      VLCameraSetupRetryAlert::styledText(QStringLiteral("<h1>No camera</h1> Try again. <h2>Tip</h2>")).toDocument();
  const auto runs = documentRuns(*document);
  // The h2 element splits off a run of its own, so the text between the two elements keeps its
  // surrounding spaces as a separate body run.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].first, "No camera");
  EXPECT_EQ(runs[0].second.font(), theme.font(VLTextStyleEnum::headlineH1).value());
  EXPECT_EQ(runs[0].second.foreground().color(), themeColor(VLColorStyleEnum::black100));
  EXPECT_EQ(runs[1].first, " Try again. ");
  EXPECT_EQ(runs[1].second.font(), theme.font(VLTextStyleEnum::bodyLRegular).value());
  EXPECT_EQ(runs[1].second.foreground().color(), themeColor(VLColorStyleEnum::black60));
  EXPECT_EQ(runs[2].first, "Tip");
  EXPECT_EQ(runs[2].second.font(), theme.font(VLTextStyleEnum::bodyLSemibold).value());
}

// ---------------------------------------------------------------- question dialog

struct DialogRecord {
  // A QPointer becomes null when the window is destroyed, so the callback can test it whether the
  // dialog was hidden or already deleted.
  QPointer<QWidget> window;  // the dialog's, taken inside the loop
  std::vector<std::string> calls;
  // Starts as true so that a callback that did not run leaves the failing value behind.
  bool windowVisibleAtCallback = true;
  bool showReturned = false;
};

TQAlertDialog::ButtonStylePtr recordingStyle(TQAlertDialog::ButtonType type, const char* title, DialogRecord& record,
                                             const char* name) {
  // The lambda keeps a reference to the record and the bare name pointer, so the record must
  // outlive the style and the name has to be a string literal or live as long.
  return std::make_shared<TQAlertDialog::ButtonStyle>(type, QString::fromLatin1(title), [&record, name] {
    record.calls.emplace_back(name);
    record.windowVisibleAtCallback = record.window && record.window->isVisible();
    // The flag is set by the test right after show() returns, so a callback posted to run later is
    // caught here.
    EXPECT_FALSE(record.showReturned) << "the callback ran after show returned";
  });
}

QPushButton* dialogButton(const char* name) {
  // Looks in the window of the current modal session, so it gives a button only while called from
  // inside the loop, and null when there is no such window or name.
  QWidget* window = tessivo::modalWindow();
  return window ? window->findChild<QPushButton*>(QLatin1String(name)) : nullptr;
}

TEST(QuestionDialog, ButtonsTitleBarCloseAndCallbacksRunAfterCloseBeforeShowReturns) {
  struct Case {
    const char* label;
    bool withLeft;
    const char* press;  // "rightButton", "leftButton", "titleBarClose", "windowManagerClose" or "escape"
    std::vector<std::string> expectedCalls;
  };
  const std::vector<Case> cases = {
      {"right button", true, "rightButton", {"right"}},
      {"left button", true, "leftButton", {"left"}},
      {"title-bar close runs the right callback", true, "titleBarClose", {"right"}},
      {"title-bar close without a left button", false, "titleBarClose", {"right"}},
      {"the window manager's close runs the right callback", true, "windowManagerClose", {"right"}},
      {"Escape runs the right callback", true, "escape", {"right"}},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, since calls accumulate and showReturned stays true once set.
    DialogRecord record;
    bool leftVisible = true;
    // The start values are chosen to fail: if the steps inside the loop did not run, rightVisible
    // would stay false.
    bool rightVisible = false;
    // Must come before show(), which blocks in the modal loop until the dialog is closed. The
    // steps are handed over first and run once the loop is up.
    insideModalLoop([&] {
      QPushButton* left = dialogButton("leftButton");
      QPushButton* right = dialogButton("rightButton");
      ASSERT_TRUE(left && right) << c.label;
      // The dialog is created inside the static show() call, so this is the earliest place where
      // the test can get hold of its window.
      record.window = tessivo::modalWindow();
      leftVisible = left->isVisible();
      rightVisible = right->isVisible();
      if (std::string(c.press) == "titleBarClose") {
        auto* bar = tessivo::modalWindow()->findChild<TQTitleBarView*>();
        ASSERT_TRUE(bar);
        bar->closeButton()->click();
      } else if (std::string(c.press) == "windowManagerClose" || std::string(c.press) == "escape") {
        dialog_test::requestClose(tessivo::modalWindow(), std::string(c.press) == "escape", left);
      } else {
        // The press name doubles as the object name of the button, so the two button cases need no
        // branch of their own.
        dialogButton(c.press)->click();
      }
    });
    TQAlertDialog::show(nullptr, QStringLiteral("Title"), QStringLiteral("got_it"),
                        c.withLeft ? recordingStyle(TQAlertDialog::ButtonType::black, "cancel", record, "left") : nullptr,
                        recordingStyle(TQAlertDialog::ButtonType::green, "quit_anyway", record, "right"));
    record.showReturned = true;
    EXPECT_EQ(record.calls, c.expectedCalls) << c.label;
    EXPECT_FALSE(record.windowVisibleAtCallback) << c.label << ": the dialog was still shown at the callback";
    EXPECT_EQ(leftVisible, c.withLeft) << c.label;
    EXPECT_TRUE(rightVisible) << c.label;
    // A session left open would make modalWindow() return the wrong window for the next case.
    EXPECT_EQ(tessivo::modalSessionDepth(), 0) << c.label;
  }
}

TEST(QuestionDialog, RightStyleWithoutCallbackJustCloses) {
  bool pressed = false;
  insideModalLoop([&] {
    // Proves that the dialog was really shown; without it a show() that returned immediately would
    // pass as well.
    pressed = true;
    dialogButton("rightButton")->click();
  });
  TQAlertDialog::show(nullptr, std::nullopt, QStringLiteral("close"), nullptr,
                      std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::black, "close"));
  EXPECT_TRUE(pressed);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

TEST(QuestionDialog, NullRightStyleShowsNothing) {
  // No steps are queued for the modal loop, so a dialog that did appear would have nobody to close
  // it and the call would not return.
  TQAlertDialog::show(nullptr, std::nullopt, QStringLiteral("close"), nullptr, nullptr);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

TEST(QuestionDialog, ConfigureTitleTextAndAMegabyteLaidOutInsideTheWindow) {
  // Built directly instead of through show(), so there is no modal loop and configure() can be
  // called several times on the same window.
  TQAlertDialog dialog;
  QWidget* window = dialog.window();
  ASSERT_TRUE(window);
  const QSize size = window->size();
  dialog.configure(std::nullopt, QStringLiteral("<b>x</b>"), nullptr,
                   std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green, "got_it"));
  EXPECT_FALSE(dialog.headerTitleBarView()->title().has_value());
  EXPECT_EQ(dialog.textView()->stringValue(), "<b>x</b>");
  EXPECT_EQ(dialog.textView()->document()->toPlainText(), "<b>x</b>");
  // isHidden() is used because the window was not shown: isVisible() would be false for both
  // buttons and prove nothing.
  EXPECT_TRUE(dialog.leftButton()->isHidden());

  // A localisation key shows its text; a composed text shows as it stands.
  dialog.configure(QStringLiteral("Update"), QStringLiteral("got_it"), nullptr,
                   std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green, "got_it"));
  EXPECT_EQ(dialog.headerTitleBarView()->title(), std::optional<QString>("Update"));
  // got_it is passed as the text and looked up as a localisation key, while the earlier "<b>x</b>"
  // matches no key and comes through as it is.
  EXPECT_EQ(dialog.textView()->stringValue(), tessivo::localized("got_it"));

  QString huge;
  // The repeated piece is 22 characters with a header tag that is not closed, so the whole
  // megabyte counts as plain characters and stringValue() must return it unchanged.
  huge.reserve(1 << 20);
  while (huge.size() < (1 << 20)) huge += QStringLiteral("<header>word <i>x</i> ");
  dialog.configure(std::nullopt, huge, nullptr,
                   std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green, "got_it"));
  EXPECT_EQ(dialog.textView()->stringValue(), huge);
  // Text of this length must not grow the window; the text view has to stay within the size taken
  // before the first configure().
  EXPECT_EQ(window->size(), size);
  EXPECT_TRUE(window->rect().contains(dialog.textView()->geometry()));
  // grab() paints the view, so the text is laid out and drawn here and not just stored.
  const QImage picture = dialog.textView()->grab().toImage();
  EXPECT_EQ(picture.size(), dialog.textView()->size());
}

TEST(QuestionDialog, PictureOverAParent) {
  QWidget parent;
  // With its palette colour below, this gives the parent a known flat background, so the sample at
  // (20, 20) can be compared with an exact colour.
  parent.setAutoFillBackground(true);
  QPalette palette = parent.palette();
  palette.setColor(QPalette::Window, QColor(90, 120, 150));
  parent.setPalette(palette);
  parent.setGeometry(100, 60, 1000, 700);
  parent.show();
  QImage composite;
  QPoint dialogAt;
  QSize dialogSize;
  insideModalLoop([&] {
    QWidget* window = tessivo::modalWindow();
    ASSERT_TRUE(window);
    // Both positions are global, so the difference is where the dialog's picture belongs inside
    // the parent's picture.
    dialogAt = window->pos() - parent.pos();
    dialogSize = window->size();
    // The two windows are grabbed separately and painted together. This has to happen before the
    // click below, which closes the dialog and ends the loop.
    composite = parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&composite);
    painter.drawImage(dialogAt, window->grab().toImage());
    painter.end();
    dialogButton("rightButton")->click();
  });
  TQAlertDialog::show(&parent, QStringLiteral("Software update"),
                      QStringLiteral("<header>A new version</header>\nInstall it now?"),
                      std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::black, "cancel"),
                      std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green, "update"));
  ASSERT_FALSE(composite.isNull());
  // The picture is also written to disk, so a person can look at it when one of the colour samples
  // fails.
  const QString path = ui_test::outputDir() + QStringLiteral("/dialog-over-parent.png");
  ASSERT_TRUE(composite.save(path));
  ui_test::lastPicturePath() = path;
  // Centred on the parent's frame, 140 below its top edge.
  EXPECT_EQ(dialogAt, QPoint((parent.frameGeometry().width() - dialogSize.width()) / 2, 140));
  const QColor white = themeColor(VLColorStyleEnum::white100);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(composite, 20, 20), QColor(90, 120, 150)));
  // Title bar ("Black / 60" over the white card), card, and the two buttons' faces.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(composite, dialogAt.x() + 10, dialogAt.y() + 20),
                                 ui_test::blend(white, themeColor(VLColorStyleEnum::black60))));
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(composite, dialogAt.x() + 10, dialogAt.y() + 210), white));
  // Taken 252 left of the right edge and 34 above the bottom. The check asks for green at least 41
  // above red, which neither the white card nor a grey can satisfy, without fixing the exact
  // shade.
  const QColor green = ui_test::pixel(composite, dialogAt.x() + dialogSize.width() - 32 - 220,
                                      dialogAt.y() + dialogSize.height() - 24 - 10);
  EXPECT_GT(green.green(), green.red() + 40) << ui_test::describe(green);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

// ---------------------------------------------------------------- title bar

class RecordingTitleBarDelegate final : public TQTitleBarViewDelegate {
 public:
  void closeClicked() override { calls.emplace_back("close"); }
  void minimizeClicked() override { calls.emplace_back("minimize"); }
  // Keeps every origin in order, because the drag test compares the move made before a press with
  // the one made after it.
  void needMoveWindowTo(QPoint origin) override { moves.push_back(origin); }
  std::vector<std::string> calls;
  std::vector<QPoint> moves;
};

void sendMouse(QWidget* widget, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButtons buttons) {
  // A move event names no button that caused it, so its button is NoButton while the held ones go
  // into buttons. sendEvent() delivers before it returns, which is why the event can live on the
  // stack.
  QMouseEvent event(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

TEST(TitleBar, ButtonsReachTheDelegateAndDragsReportTheWindowOrigin) {
  QWidget window;
  window.setGeometry(300, 200, 600, 400);
  auto* bar = new TQTitleBarView(&window);
  // The bar is placed 10 below the window's top, so a point local to the bar differs from the same
  // point in the window and mixing up the two shows in the checks.
  bar->setGeometry(0, 10, 600, 40);
  auto delegate = std::make_shared<RecordingTitleBarDelegate>();
  bar->setDelegate(delegate);
  bar->closeButton()->click();
  bar->minimizeButton()->click();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"close", "minimize"}));

  // A drag before any press keeps (0, 0) as the grabbed point.
  sendMouse(bar, QEvent::MouseMove, {5, 5}, {700, 500}, Qt::LeftButton);
  sendMouse(bar, QEvent::MouseButtonPress, {100, 10}, {400, 220}, Qt::LeftButton);
  // The press at (100, 10) in the bar is (100, 20) in the window, because of the bar's offset of
  // 10.
  EXPECT_EQ(bar->locationInWindow(), QPoint(100, 20));
  sendMouse(bar, QEvent::MouseMove, {130, 15}, {430, 225}, Qt::LeftButton);
  ASSERT_EQ(delegate->moves.size(), 2u);
  // The reported origin is the global mouse position minus the grabbed point. With (0, 0) grabbed
  // that is (700, 500) itself.
  EXPECT_EQ(delegate->moves[0], QPoint(700, 500));
  // (430, 225) minus the grabbed (100, 20) gives (330, 205): the mouse went 30 right and 5 down,
  // and so does the window from (300, 200).
  EXPECT_EQ(delegate->moves[1], QPoint(330, 205));

  // Without a delegate nothing is sent and nothing fails.
  delegate.reset();
  bar->closeButton()->click();
  sendMouse(bar, QEvent::MouseMove, {130, 15}, {430, 225}, Qt::LeftButton);
}

TEST(TitleBar, DialogModeHoverAndDrawing) {
  TQTitleBarView bar(nullptr, true);
  bar.resize(520, 40);
  // Dialog mode given to the constructor hides the button, unlike the later setIsDialog() call
  // below.
  EXPECT_TRUE(bar.minimizeButton()->isHidden());
  EXPECT_TRUE(bar.windowActive());
  TQTitleBarView plain;
  plain.resize(520, 40);
  EXPECT_FALSE(plain.minimizeButton()->isHidden());
  // A later dialog mode only redraws; the button keeps its visibility.
  plain.setIsDialog(true);
  EXPECT_FALSE(plain.minimizeButton()->isHidden());

  // Entering a button lights only that button; leaving restores it.
  const auto face = [](QPushButton* button) { return button->icon().pixmap(QSize(12, 12)).toImage(); };
  const QImage closePlain = face(plain.closeButton());
  const QImage minimizePlain = face(plain.minimizeButton());
  // Sent straight to the button, so hovering is tested without moving the real cursor. The three
  // points are the local, scene and global positions.
  QEnterEvent enter(QPointF(6, 6), QPointF(6, 6), QPointF(6, 6));
  QCoreApplication::sendEvent(plain.closeButton(), &enter);
  EXPECT_NE(face(plain.closeButton()), closePlain);
  EXPECT_EQ(face(plain.minimizeButton()), minimizePlain);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(plain.closeButton(), &leave);
  // The icon must return to exactly the earlier image, so a highlight that leaves any trace fails.
  EXPECT_EQ(face(plain.closeButton()), closePlain);
  QCoreApplication::sendEvent(plain.minimizeButton(), &enter);
  EXPECT_NE(face(plain.minimizeButton()), minimizePlain);
  EXPECT_EQ(face(plain.closeButton()), closePlain);

  // The dialog title canvas replaces the logo; no title draws the empty text.
  const QImage untitled = ui_test::grabToPng(bar, "dialog-untitled");
  // The same bar is grabbed before and after, so the title is the one thing that can account for a
  // difference between the two pictures.
  bar.setTitle(QStringLiteral("Software update"));
  const QImage titled = ui_test::grabToPng(bar, "dialog-titled");
  EXPECT_NE(untitled, titled);
  TQTitleBarView logoBar;
  logoBar.resize(520, 40);
  const QImage logo = ui_test::grabToPng(logoBar, "logo");
  // The bar's "Black / 60" over the window background a top-level grab paints first.
  const QColor barColor =
      ui_test::blend(logoBar.palette().color(QPalette::Window), themeColor(VLColorStyleEnum::black60));
  // The point (5, 5) lies well left of the logo, which begins at x 108, so it shows the bar's
  // plain colour.
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(logo, 5, 5), barColor));
  // The logo lies in (108, 16, 191, 30) of y-up coordinates: the bar is white there somewhere.
  bool logoDrawn = false;
  // The logo's box runs from x 108 to 108 + 191 = 299. Flipped into the bar's 40 pixels, y runs
  // from 40 - 46 = -6 to 40 - 16 = 24.
  for (int x = 108; x < 299 && !logoDrawn; ++x) {
    for (int y = 40 - 46; y < 40 - 16 && !logoDrawn; ++y) {
      // The box is taller than the bar and its top 6 rows fall outside, so rows with negative y
      // are skipped before a pixel is read.
      if (y >= 0 && ui_test::pixel(logo, x, y).lightness() > 200) logoDrawn = true;
    }
  }
  EXPECT_TRUE(logoDrawn);
}

// ---------------------------------------------------------------- fades

TEST(FloatingWindow, ShowHideFadesAndCompletionOnce) {
  VLFloatingWindowController none;
  none.setVisible(true);  // no window: nothing happens
  EXPECT_FALSE(none.isFading());

  auto* window = new VLWindow();
  window->resize(200, 100);
  VLFloatingWindowController controller(window);
  // Collects the direction each finished fade reports, true for a show and false for a hide, so
  // that both the order and the number of completions can be compared.
  std::vector<bool> finished;
  QObject::connect(&controller, &VLFloatingWindowController::fadeFinished, [&](bool v) { finished.push_back(v); });

  // A first show is visible at once at opacity 1.
  controller.setVisible(true);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowOpacity(), 1.0);
  // The first show has no visible fade but still reports its completion, once the event loop runs.
  ASSERT_TRUE(spinUntil([&] { return !finished.empty(); }));

  controller.setVisible(false);
  EXPECT_TRUE(window->isVisible());  // fading out
  // The window may be hidden only when the fade-out reports its end, so the wait is on the signal
  // and the visibility is checked after it.
  ASSERT_TRUE(spinUntil([&] { return finished.size() == 2; }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->windowOpacity(), 0.0);

  // Shown again: visible at once, fading in from 0.
  controller.showOrHideWithIsShow(true);
  EXPECT_TRUE(window->isVisible());
  EXPECT_LT(window->windowOpacity(), 1.0);
  // A hide replaced by a show before its end does not hide the window.
  controller.setVisible(false);
  // No events are processed between the two calls, so the hide is replaced before it can finish.
  controller.setVisible(true);
  ASSERT_TRUE(spinUntil([&] { return !controller.isFading(); }));
  // Gives a leftover completion from the replaced hide time to arrive, which would hide the window
  // or add an entry to the list.
  spinFor(50);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowOpacity(), 1.0);
  // Five calls but three completions: the first show, the first hide and the last show. The show
  // and the hide that were replaced on the way report nothing.
  EXPECT_EQ(finished, (std::vector<bool>{true, false, true}));
}

// ---------------------------------------------------------------- alert panel

TEST(AlertPanel, StylesSetTheirInsetsAndDismissalEmptiesThePanel) {
  struct Case {
    quint8 style;
    VLAlertDialogPanel::Insets insets;
  };
  // Without a left inset for the icon, the icon is centred over the alert; the geometry checks
  // below branch on that.
  VLAlertDialogPanel::Insets centred{96, 24, 24, 32, std::nullopt, false};
  // Starts from the standard insets so that the values not named here, such as the top ones, are
  // expected to be the same as in style 0.
  VLAlertDialogPanel::Insets noIcon = VLAlertDialogPanel::standardInsets();
  noIcon.alertLeft = 24;
  noIcon.alertRight = 24;
  noIcon.iconHidden = true;
  // Style 7 stands for a number without a layout of its own and must fall back to the standard
  // insets.
  const std::vector<Case> cases = {{0, VLAlertDialogPanel::standardInsets()}, {1, centred}, {2, noIcon},
                                   {7, VLAlertDialogPanel::standardInsets()}};
  for (const Case& c : cases) {
    VLAlertDialogPanel panel;
    ASSERT_TRUE(panel.window());
    // The panel is fully transparent before its first show.
    EXPECT_EQ(panel.window()->windowOpacity(), 0.0) << "style " << int(c.style);
    auto content = std::make_shared<VLCameraSetupRetryAlert>();
    // Set before view() is called, so the content already has its text when its view is built.
    content->textContent = QStringLiteral("cannot_initialize_camera");
    // Tells whether the view was deleted with the panel's contents, which a plain pointer could
    // not do.
    QPointer<QWidget> view = content->view();
    bool callbackRan = false;
    insideModalLoop([&] {
      EXPECT_EQ(panel.insets(), c.insets) << "style " << int(c.style);
      QLabel* icon = panel.alertImageView();
      EXPECT_EQ(icon->isVisible(), !c.insets.iconHidden) << "style " << int(c.style);
      const QRect alert = panel.alertView()->geometry();
      EXPECT_EQ(alert.top(), c.insets.alertTop);
      EXPECT_EQ(alert.left(), c.insets.alertLeft);
      // QRect::right() is left + width - 1, so one more has to be subtracted: in a view 400 wide,
      // an alert whose right() is 375 leaves 400 - 375 - 1 = 24.
      EXPECT_EQ(panel.contentView()->width() - alert.right() - 1, c.insets.alertRight);
      EXPECT_EQ(icon->y(), c.insets.iconTop);
      if (c.insets.iconLeft) {
        EXPECT_EQ(icon->x(), *c.insets.iconLeft);
      } else {
        // Integer centres of widths with different parity can differ by one pixel.
        EXPECT_NEAR(icon->geometry().center().x(), alert.center().x(), 1);
      }
      EXPECT_EQ(view->parentWidget(), panel.alertView());
      panel.dismiss();  // as the content's retry would
    });
    // Blocks until the steps above call dismiss(). The callback belongs to the panel's close
    // button, so ending it from the content must leave callbackRan false.
    panel.showModal(content, c.style, [&] { callbackRan = true; });
    EXPECT_FALSE(callbackRan) << "dismiss() ran the close callback";
    EXPECT_FALSE(panel.window()->isVisible());
    EXPECT_TRUE(panel.alertView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
    EXPECT_FALSE(panel.viewController());
    ASSERT_TRUE(view);  // the caller still holds the content
    // Taking the view out of the panel is what keeps it alive for its controller; left as a child
    // it would be deleted with the panel.
    EXPECT_EQ(view->parentWidget(), nullptr);
    // One reference is the test's own, so the panel has dropped its copy.
    EXPECT_EQ(content.use_count(), 1);
  }
}

TEST(AlertPanel, CloseButtonRunsTheCallbackAfterThePanelIsGone) {
  VLAlertDialogPanel panel;
  // A weak pointer observes the content without keeping it alive, so it can show whether the panel
  // let go.
  std::weak_ptr<VLViewController> released;
  bool visibleAtCallback = true;
  int callbacks = 0;
  {
    auto content = std::make_shared<VLTwoOptionAlert>();
    released = content;
    insideModalLoop([&] { panel.closeButton()->click(); });
    // Moved in, so the test holds no reference any more and the panel alone decides how long the
    // content lives.
    panel.showModal(std::move(content), 0, [&] {
      ++callbacks;
      // Read inside the callback, since the panel must already be hidden at that moment and not
      // merely once showModal() has returned.
      visibleAtCallback = panel.window()->isVisible();
    });
  }
  EXPECT_EQ(callbacks, 1);
  EXPECT_FALSE(visibleAtCallback);
  EXPECT_TRUE(released.expired()) << "the panel kept the content controller";
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

TEST(AlertPanel, TheWindowManagersCloseAndEscapeAreItsCloseButton) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "the window manager's close");
    VLAlertDialogPanel panel;
    int callbacks = 0;
    bool visibleAtCallback = true;
    // Goes through the window and not the close button, yet it must lead to the same single
    // callback with the panel hidden first.
    insideModalLoop([&] { dialog_test::requestClose(panel.window(), escape, panel.closeButton()); });
    panel.showModal(std::make_shared<VLTwoOptionAlert>(), 0, [&] {
      ++callbacks;
      visibleAtCallback = panel.window()->isVisible();
    });
    EXPECT_EQ(callbacks, 1);
    EXPECT_FALSE(visibleAtCallback);
    EXPECT_EQ(tessivo::modalSessionDepth(), 0);
  }
}

TEST(AlertPanel, Picture) {
  VLAlertDialogPanel panel;
  auto content = std::make_shared<VLCameraSetupRetryAlert>();
  content->textContent = QStringLiteral("<h1>No camera</h1>\n") + tessivo::localized("cannot_initialize_camera");
  QImage picture;
  QPoint at;
  insideModalLoop([&] {
    // Position and picture are both taken inside the loop, while the panel is shown and before
    // dismiss() hides it.
    at = panel.window()->pos();
    picture = ui_test::grabToPng(*panel.window(), "alert-panel");
    panel.dismiss();
  });
  panel.showModal(content, 0, {});
  ASSERT_FALSE(picture.isNull());
  const QRect screen = tessivo::placement::mainScreen()->geometry();
  // The panel sits 56 to the right of the screen's centre, as in the placement test. The screen's
  // x is added because the main screen need not begin at 0.
  EXPECT_EQ(at.x(), screen.x() + (screen.width() - picture.width()) / 2 + 56);
  const QColor white = themeColor(VLColorStyleEnum::white100);
  const QColor red = themeColor(VLColorStyleEnum::mainRed);
  EXPECT_TRUE(ui_test::colorNear(ui_test::pixel(picture, picture.width() / 2, picture.height() - 8), white));
  // The camera-issue icon and the close button carry the red.
  bool iconRed = false;
  for (int x = 32; x < 80 && !iconRed; ++x) {
    // The icon's exact shape is not fixed by the test: one pixel near the theme's red in the box
    // from 32 to 80 across and 32 to 72 down is enough.
    for (int y = 32; y < 72 && !iconRed; ++y) iconRed = ui_test::colorNear(ui_test::pixel(picture, x, y), red, 12);
  }
  EXPECT_TRUE(iconRed);
  bool closeRed = false;
  // Searches a square of 32 pixels that keeps 12 from the top and right edges.
  for (int x = picture.width() - 44; x < picture.width() - 12 && !closeRed; ++x) {
    for (int y = 12; y < 44 && !closeRed; ++y) {
      // The cross is thin: antialiased red over white.
      const QColor c = ui_test::pixel(picture, x, y);
      // Mixing red into white lowers green while red stays high, so the gap between the two
      // detects a blended edge that a match against the pure colour would miss.
      closeRed = c.red() > 200 && c.green() < c.red() - 60;
    }
  }
  EXPECT_TRUE(closeRed);
}

// ---------------------------------------------------------------- popup

TEST(Popup, DelayedDismissalClosesOnceAndInfinityNever) {
  VLNotificationWindowController popup;
  VLLoadingPopupViewController loading;
  loading.setMessage(QStringLiteral("Optimizing"));
  int hidden = 0;
  // Counts fade-outs only, because the popup's own fade-in also ends with this signal.
  QObject::connect(&popup, &VLFloatingWindowController::fadeFinished, [&](bool v) { hidden += v ? 0 : 1; });
  popup.show(&loading, std::nullopt, false, 0.1);
  // A non-modal show() returns at once with the popup already visible; the delay runs in the event
  // loop afterwards.
  EXPECT_TRUE(popup.window()->isVisible());
  EXPECT_FALSE(popup.modalMode());
  EXPECT_EQ(loading.view()->parentWidget(), popup.contentView());
  ASSERT_TRUE(spinUntil([&] { return !popup.window()->isVisible(); }));
  // Keeps the loop running after the popup has gone, so a second dismissal would be seen and raise
  // the count to 2.
  spinFor(700);
  EXPECT_EQ(hidden, 1);

  VLNotificationWindowController kept;
  VLLoadingPopupViewController endless;
  kept.show(&endless, std::nullopt, false, std::numeric_limits<double>::infinity());
  // Much longer than the first popup took to start closing, so a delay that ended in spite of
  // infinity would show as a hidden or fading window.
  spinFor(900);
  EXPECT_TRUE(kept.window()->isVisible());
  EXPECT_EQ(kept.window()->windowOpacity(), 1.0);
  kept.dismiss();
  EXPECT_TRUE(kept.window()->isVisible());  // a non-modal popup closes when its fade ends
  ASSERT_TRUE(spinUntil([&] { return !kept.window()->isVisible(); }));
}

TEST(Popup, ModalPopupBlocksShowUntilDismissed) {
  VLNotificationWindowController popup;
  VLLoadingPopupViewController loading;
  bool inside = false;
  insideModalLoop([&] {
    inside = true;
    EXPECT_TRUE(popup.modalMode());
    popup.dismiss();
    EXPECT_FALSE(popup.window()->isVisible());  // ordered out at once
  });
  // show() with modal mode does not return until the popup is dismissed. The delay is infinite, so
  // the dismiss() queued above has to end it.
  popup.show(&loading, QPoint(400, 300), true, std::numeric_limits<double>::infinity());
  // Set by the queued steps, so it shows that show() really waited in the loop.
  EXPECT_TRUE(inside);
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);

  // The delay ends a modal popup too.
  VLNotificationWindowController delayed;
  VLLoadingPopupViewController other;
  // Nothing is queued to dismiss this one; that the call returns at all is the proof that the
  // delay works inside the modal loop.
  delayed.show(&other, std::nullopt, true, 0.1);
  EXPECT_FALSE(delayed.window()->isVisible());
}

TEST(Popup, AModalPopupClosedByTheWindowManagerOrEscapeIsDismissed) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "the window manager's close");
    VLNotificationWindowController popup;
    VLLoadingPopupViewController loading;
    insideModalLoop([&] { dialog_test::requestClose(popup.window(), escape); });
    // Neither a delay nor a button can end this session, so its return depends on the close
    // request alone.
    popup.show(&loading, QPoint(400, 300), true, std::numeric_limits<double>::infinity());
    EXPECT_EQ(tessivo::modalSessionDepth(), 0);
    EXPECT_FALSE(popup.window()->isVisible());
  }
}

// A window with no close answer of its own: a close request hides it and ends its session.
TEST(ModalSession, ACloseRequestOnAWindowWithoutAnAnswerEndsItsSession) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "the window manager's close");
    // A plain QWidget, so neither the panel's nor the popup's own handling of a close request can
    // be what ends the session.
    QWidget window;
    window.resize(200, 100);
    insideModalLoop([&] { dialog_test::requestClose(&window, escape); });
    tessivo::runModalForWindow(&window);
    EXPECT_EQ(tessivo::modalSessionDepth(), 0);
    EXPECT_FALSE(window.isVisible());
  }
}

TEST(Popup, PointPlacementAndLoadingContent) {
  VLNotificationWindowController popup;
  VLLoadingPopupViewController loading;
  EXPECT_FALSE(loading.message());
  popup.show(&loading, QPoint(500, 400), false, std::numeric_limits<double>::infinity());
  // A popup shown before a message was set has an empty label, and setMessage() then changes the
  // label that is already on screen.
  EXPECT_EQ(loading.label()->text(), QString());
  loading.setMessage(QStringLiteral("Optimizing the frame rate..."));
  EXPECT_EQ(loading.label()->text(), "Optimizing the frame rate...");
  const QSize card = popup.contentView()->size();
  // The content view's size is used because the point is the centre of the card. The point has
  // enough room around it here, so nothing is moved in from an edge.
  EXPECT_EQ(popup.window()->pos(), QPoint(500 - card.width() / 2, 400 - card.height() / 2));
  ui_test::grabToPng(*popup.window(), "loading-popup");
  popup.dismiss();
  ASSERT_TRUE(spinUntil([&] { return !popup.window()->isVisible(); }));
}

// ---------------------------------------------------------------- two-option alert

TEST(TwoOptionAlert, TextsByTypeAndOneCentredButton) {
  struct Case {
    const char* label;
    // Separate from the alert's own type, so that one case can leave the member untouched and
    // check its default.
    std::optional<VLTwoOptionAlert::AlertType> type;  // none: never set
    QString title;
    bool twoButtons;
  };
  // The untouched alert shows the camera-list text with two buttons. A missing right label and an
  // empty one are treated alike: both leave one button.
  const std::vector<Case> cases = {
      {"type never set", std::nullopt, tessivo::localized("cannot_initialize_camera_list"), true},
      {"install", VLTwoOptionAlert::Install{}, tessivo::localized("install_title"), true},
      {"alert without a right button", VLTwoOptionAlert::Alert{"Title", "Body", "got_it", std::nullopt}, "Title",
       false},
      {"alert with an empty right button", VLTwoOptionAlert::Alert{"Title", "Body", "got_it", QString()}, "Title",
       false},
      {"alert with two buttons", VLTwoOptionAlert::Alert{"Title", "Body", "yes", QStringLiteral("no")}, "Title", true},
  };
  for (const Case& c : cases) {
    VLTwoOptionAlert alert;
    int yes = 0;
    int no = 0;
    if (c.type) alert.alertType = *c.type;
    alert.yesCallback = [&] { ++yes; };
    alert.noCallback = [&] { ++no; };
    QWidget* view = alert.view();
    ASSERT_TRUE(view) << c.label;
    view->resize(400, 220);
    view->show();
    // Lets the layout run after the resize and show, as the widths and centres read below are not
    // settled before.
    QCoreApplication::processEvents();
    EXPECT_EQ(alert.titleLabel()->text(), c.title) << c.label;
    EXPECT_EQ(alert.titleLabel()->font(), VLStyleManager::shared().font(VLTextStyleEnum::headlineH1).value());
    EXPECT_EQ(alert.noButton()->isVisible(), c.twoButtons) << c.label;
    EXPECT_EQ(alert.yesButton()->width(), 110) << c.label;
    if (!c.twoButtons) {
      // In a view 400 wide, a centred button of 110 spans 145 to 254 and its integer centre is
      // 199, hence the tolerance of 1.
      EXPECT_NEAR(alert.yesButton()->geometry().center().x(), 200, 1) << c.label;
    }
    alert.yesButton()->click();
    // click() also works on a hidden button, so it is skipped when there is one option; no must
    // then stay 0.
    if (c.twoButtons) alert.noButton()->click();
    EXPECT_EQ(yes, 1) << c.label;
    EXPECT_EQ(no, c.twoButtons ? 1 : 0) << c.label;
    if (!c.type) ui_test::grabToPng(*view, "cannot-initialize-camera");
  }
  // Compares the raw key, before any localisation, and needs no alert object or view.
  EXPECT_EQ(VLTwoOptionAlert::textsFor(VLTwoOptionAlert::CannotInitializeCamera{}).no, "no");
}

TEST(RetryAlert, UpdateContentWaitsForTextAndRetryRunsTheCallback) {
  VLCameraSetupRetryAlert alert;
  int retries = 0;
  // Must be harmless before view() is called, since the content can be changed before anything is
  // on screen.
  alert.updateContent();  // no view yet: nothing
  QWidget* view = alert.view();
  ASSERT_TRUE(view);
  EXPECT_TRUE(alert.retryButton()->icon().isNull());  // no text yet: nothing drawn
  alert.retryButton()->click();                        // no callback: nothing
  alert.textContent = QStringLiteral("<h1>No camera</h1> body");
  alert.retryCallback = [&] { ++retries; };
  // Setting textContent on an existing view does not redraw it; this call brings the text and the
  // button's icon up to date.
  alert.updateContent();
  EXPECT_FALSE(alert.retryButton()->icon().isNull());
  // The label reports the text without its tags, keeping the space between the header and the
  // body.
  EXPECT_EQ(alert.textLabel()->stringValue(), "No camera body");
  alert.retryButton()->click();
  EXPECT_EQ(retries, 1);
}

}  // namespace ui_dialogs_test
