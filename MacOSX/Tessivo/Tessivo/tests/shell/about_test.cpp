// The about page: version and year in its text, the two links clicked with the mouse (an update
// check, never a browser; the support site through the opener), no selection, a text without
// markup that has no links, and no help passage where no support site is named.
#include <QtCore/QDate>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

#include <gtest/gtest.h>

#include <vector>

#include "Services/Localization.h"
#include "UI/MainWindow/TQAboutViewController.h"
#include "UI/Styles/VLAttributedText.h"
#include "UI/Styles/VLStyleManager.h"

namespace about_test {

// Both the fixture and the case tables use this value, and expected hrefs are built from its
// toString(), so changing it here keeps the inputs and expectations in step.
const QUrl kSupport(QStringLiteral("https://support.example/s/"));

// The text of the element `tag` in the about text.
QString passage(const QString& tag) {
  // The words to look for come from the localized string itself, so the tests follow a change of
  // wording or language. Only the two listed tags are handed to the parser. The first span with
  // the wanted tag wins, and an absent tag gives an empty string.
  const tessivo::MarkupText markup =
      tessivo::parseMarkup(tessivo::localized(QStringLiteral("about_content")), {QStringLiteral("upgrade"), QStringLiteral("help")});
  for (const auto& span : markup.spans)
    if (span.tag == tag) return markup.text.mid(span.start, span.length);
  return {};
}

// `at` is in the target's own coordinates and is mapped to global ones for the event. `buttons` is
// the state after the event: the left button is still held for a press or a drag, and nothing is
// held for a release.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

class AboutPageTest : public ::testing::Test {
 protected:
  // A failed ASSERT here is fatal, so googletest skips the test body and no test goes on to use a
  // missing controller or text view.
  void SetUp() override {
    TQAboutViewController::Environment env;
    // The callbacks only record into the fixture, so a test can tell which route a click took
    // without any real update check, sign-out or browser.
    env.checkForUpdates = [this] { ++checks; };
    env.logout = [this] { ++logouts; };
    env.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    env.shortVersion = QStringLiteral("2.1.0");
    env.bundleVersion = QStringLiteral("57");
    env.supportAddress = [] { return std::optional<QUrl>(kSupport); };
    controller = std::make_unique<TQAboutViewController>(std::move(env));
    ASSERT_NE(controller->view(), nullptr);
    controller->view()->resize(720, 520);
    controller->view()->show();
    // Pending show, resize and layout events are handled first, because pointOf reads geometry
    // that must match the 720 by 520 view.
    QCoreApplication::processEvents();
    ASSERT_TRUE(controller->textView);
  }
  QTextBrowser& text() { return *controller->textView; }
  // The point of the viewport over the middle of `words` in the shown text.
  QPoint pointOf(const QString& words) {
    // A non-void function cannot use ASSERT, so a missing text is reported by the EXPECT below and
    // the function still returns a point.
    const int index = static_cast<int>(text().document()->toPlainText().indexOf(words));
    EXPECT_GE(index, 0) << words.toStdString();
    QTextCursor cursor(text().document());
    // Aiming at the middle keeps the point off the edges of the passage: six characters found at
    // index 10 give position 13. cursorRect answers in viewport coordinates, which is why the
    // mouse events go to the viewport and not to the browser widget.
    cursor.setPosition(index + static_cast<int>(words.size()) / 2);
    return text().cursorRect(cursor).center();
  }
  void click(QPoint at) {
    sendMouse(text().viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
    sendMouse(text().viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
  }

  std::unique_ptr<TQAboutViewController> controller;
  int checks = 0;
  int logouts = 0;
  std::vector<QUrl> opened;
};

TEST_F(AboutPageTest, ShowsTheVersionAndThisYear) {
  const QString shown = text().document()->toPlainText();
  // The short version "2.1.0" and the bundle version "57" from SetUp are joined with a dot.
  EXPECT_EQ(controller->versionText(), QStringLiteral("2.1.0.57"));
  EXPECT_TRUE(shown.contains(QStringLiteral("2.1.0.57"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::number(QDate::currentDate().year()))) << shown.toStdString();
  // The markup's tags are not shown.
  EXPECT_FALSE(shown.contains(QLatin1Char('<')));
}

TEST_F(AboutPageTest, UpgradeChecksForUpdatesAndOpensNoBrowser) {
  click(pointOf(passage(QStringLiteral("upgrade"))));
  // One press and release must give exactly one check, so a link handled twice would fail here as
  // well.
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(opened.empty());
}

TEST_F(AboutPageTest, HelpOpensTheSupportSiteThroughTheOpener) {
  click(pointOf(passage(QStringLiteral("help"))));
  EXPECT_EQ(opened, std::vector<QUrl>{kSupport});
  EXPECT_EQ(checks, 0);
}

TEST_F(AboutPageTest, DraggingOrDoubleClickingSelectsNothing) {
  const QString shown = text().document()->toPlainText();
  // The drag runs from within the first six characters to within the last six, so it would span
  // nearly the whole text if selection were possible.
  const QPoint from = pointOf(shown.left(6));
  const QPoint to = pointOf(shown.right(6));
  sendMouse(text().viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton);
  sendMouse(text().viewport(), QEvent::MouseMove, to, Qt::LeftButton);
  sendMouse(text().viewport(), QEvent::MouseButtonRelease, to, Qt::NoButton);
  EXPECT_FALSE(text().textCursor().hasSelection());
  // A double click normally selects the word under the mouse, a different path from dragging, so
  // it is tried separately.
  sendMouse(text().viewport(), QEvent::MouseButtonDblClick, from, Qt::LeftButton);
  sendMouse(text().viewport(), QEvent::MouseButtonRelease, from, Qt::NoButton);
  EXPECT_FALSE(text().textCursor().hasSelection());
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(opened.empty());
}

TEST_F(AboutPageTest, LogoutGoesToTheSignOutFlow) {
  ASSERT_TRUE(controller->logoutButton);
  EXPECT_FALSE(controller->logoutButton->icon().isNull());
  controller->logoutButton->click();
  EXPECT_EQ(logouts, 1);
}

// The anchors of a styled text, and whether every other passage has the body colour.
struct AboutAnchors {
  // Hrefs are listed in document order, one for each anchor fragment, so a link split into two
  // formats would appear twice.
  std::vector<QString> hrefs;
  // Cleared by a fragment that is not an anchor, differs from the body colour and is not
  // underlined. An underlined fragment is let through whatever its colour.
  bool restInBody = true;
};

AboutAnchors anchorsOf(const QString& source, const std::optional<QUrl>& support) {
  const auto document = TQAboutViewController::styledText(source, support).toDocument();
  const QColor body = VLStyleManager::shared().color(VLColorStyleEnum::black100).value_or(Qt::black);
  AboutAnchors out;
  // Blocks are the paragraphs, and each fragment in a block is a run of text with a single
  // character format, so checking one format per fragment covers the whole text.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (format.isAnchor()) {
        out.hrefs.push_back(format.anchorHref());
      } else if (format.foreground().color() != body && !format.fontUnderline()) {
        out.restInBody = false;
      }
    }
  }
  return out;
}

TEST(AboutText, LinksComeOnlyFromTheMarkup) {
  const QString update = QStringLiteral("tessivo://checkupdate");
  // The first two cases expect no anchors even though a support site is given: neither a bare
  // address nor an HTML tag may become a link. The last one keeps the update link when the help
  // link has no target.
  const struct {
    const char* name;
    QString source;
    std::optional<QUrl> support;
    std::vector<QString> hrefs;
  } cases[] = {
      {"plain text", QStringLiteral("Tessivo 2.1.0.57, see https://support.example"), kSupport, {}},
      {"other tags stay text", QStringLiteral("<a href=\"https://x.example\">x</a> <b>bold</b>"), kSupport, {}},
      {"both links", QStringLiteral("<upgrade>Update</upgrade> or <help>Help</help>"), kSupport,
       {update, kSupport.toString()}},
      {"no support site", QStringLiteral("<upgrade>Update</upgrade> or <help>Help</help>"), std::nullopt, {update}},
  };
  for (const auto& c : cases) {
    const AboutAnchors anchors = anchorsOf(c.source, c.support);
    EXPECT_EQ(anchors.hrefs, c.hrefs) << c.name;
    EXPECT_TRUE(anchors.restInBody) << c.name;
  }
}

// Where the deployment names no support site the page offers no help at all: the passage and its
// line go, the rest stays as written.
TEST(AboutText, WithoutASupportSiteTheHelpPassageIsLeftOut) {
  const QString source = QStringLiteral("<upgrade>Update</upgrade>\n<help>Help and support</help>\n\n(c) 2026");
  const struct {
    const char* name;
    QString source;
    std::optional<QUrl> support;
    QString shown;
  } cases[] = {
      {"with a support site", source, kSupport, QStringLiteral("Update\nHelp and support\n\n(c) 2026")},
      {"without one", source, std::nullopt, QStringLiteral("Update\n\n(c) 2026")},
      {"inline", QStringLiteral("Update or <help>Help</help>."), std::nullopt, QStringLiteral("Update or .")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TQAboutViewController::styledText(c.source, c.support).toDocument()->toPlainText(), c.shown) << c.name;

  TQAboutViewController::Environment env;
  // This page gets a supportAddress that returns nothing, and no other callback is set. That is
  // enough because the text is only read and nothing is clicked.
  env.supportAddress = [] { return std::optional<QUrl>(); };
  TQAboutViewController page(std::move(env));
  ASSERT_NE(page.view(), nullptr);
  ASSERT_TRUE(page.textView);
  const QString shown = page.textView->document()->toPlainText();
  // This also needs the localized text to have a help passage: every string contains the empty
  // one, so an empty passage would fail here.
  EXPECT_FALSE(shown.contains(passage(QStringLiteral("help")))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(passage(QStringLiteral("upgrade")))) << shown.toStdString();
}

}  // namespace about_test
