// The update questions as the application delegate shows them: the updater's outcome against a
// local feed becomes the "new update" or "no update" dialog, and "update" opens the update window
// only while there is a main window.
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Services/Localization.h"
#include "Services/TQAppcast.h"
#include "UI/Base/VLModalSession.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/Styles/VLAttributedText.h"
#include "UI/Update/TQUpdateAlerts.h"
#include "dialog_harness.h"
#include "UI/Controls/TQTitleBarView.h"
#include "http_test_server.h"
#include "update_package_maker.h"

namespace update_alerts_test {

using dialog_test::insideModalLoop;
using dialog_test::pressWhenShown;
using dialog_test::SeenDialog;

// Each test runs a TQUpdater against a local server and answers the dialog it raises.
// checkAgainst() fills seen with what the dialog showed and opens with the requests to open the
// update window, and the tests read both after it returns.
class UpdateAlertsTest : public ::testing::Test {
 protected:
  // The updater on a feed of one item, wired to the alerts as the delegate wires them.
  void checkAgainst(const QString& displayVersion, const QString& version, const char* press) {
    // FeedItem takes the version before the display version, the reverse of this function's
    // parameters.
    const update_test::FeedItem item{version, displayVersion, QStringLiteral("https://updates.example/p.tar.xz"),
                                     QStringLiteral("4096"), QString::fromLatin1(QByteArray(64, 'k').toBase64())};
    // The lambda stays in the server after this function returns, so it holds its own copy of the
    // feed.
    server.script = [feed = update_test::appcastFeed({item})](const RecordedHttpRequest&) {
      return ScriptedHttpAnswer{200, feed, {}, false};
    };
    QUrl feed = server.base();
    feed.setPath(QStringLiteral("/appcast.xml"));
    TQUpdater updater({feed, std::chrono::hours(24), QStringLiteral("2.1.0.57"), &client});
    bool ended = false;
    updater.setHooks({[&] {
                        tessivo::showNoUpdateAlert(&mainView, QStringLiteral("2.1.0.57"));
                        // Reached after the dialog has been answered, because showing it blocks in
                        // its own loop. Once ended is true, seen and opens are complete.
                        ended = true;
                      },
                      [&](const TQAppcastItem& update) {
                        tessivo::showUpdateAlert(update, &mainView, [this](QWidget* view, const TQAppcastItem& opened) {
                          opens.push_back({view, opened.fullVersion()});
                        });
                        ended = true;
                      },
                      {}});
    // Must be arranged before the check: once the dialog is up, control stays in its loop and this
    // function could not press a button.
    pressWhenShown(&seen, press);
    // The dialog's loop starts inside the updater's completion.
    updater.checkForUpdatesInBackground();
    // A failure here leaves this helper but not the calling test, whose own checks still run.
    ASSERT_TRUE(TestHttpServer::runUntil([&] { return ended; }));
  }

  TestHttpServer server;
  tessivo::HttpClient client;
  QWidget mainView;
  SeenDialog seen;
  std::vector<std::pair<QWidget*, QString>> opens;
};

TEST_F(UpdateAlertsTest, ANewerItemOffersTheUpdate) {
  checkAgainst(QStringLiteral("2.1.0"), QStringLiteral("58"), "leftButton");
  EXPECT_EQ(seen.title, tessivo::localized(QStringLiteral("update_window_title")));
  EXPECT_EQ(seen.text, tessivo::localized(QStringLiteral("new_update_alert"),
                                          {QStringLiteral("Tessivo"), QStringLiteral("2.1.0.58")}));
  // The values are also looked for directly, since the comparison above would hold even if
  // localized() left them out on both sides.
  EXPECT_TRUE(seen.text.contains(QStringLiteral("Tessivo")));
  EXPECT_TRUE(seen.text.contains(QStringLiteral("2.1.0")));
  EXPECT_TRUE(seen.leftVisible);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].first, &mainView);
  EXPECT_EQ(opens[0].second, QStringLiteral("2.1.0.58"));
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

TEST_F(UpdateAlertsTest, TheSameVersionSaysThereIsNone) {
  checkAgainst(QStringLiteral("2.1.0"), QStringLiteral("57"), "rightButton");
  EXPECT_EQ(seen.text, tessivo::localized(QStringLiteral("no_update_alert"),
                                          {QStringLiteral("Tessivo"), QStringLiteral("2.1.0.57")}));
  // Differing from the text without arguments shows that the name and version were really filled
  // in.
  EXPECT_NE(seen.text, tessivo::localized(QStringLiteral("no_update_alert")));
  EXPECT_FALSE(seen.leftVisible);
  EXPECT_TRUE(opens.empty());
}

TEST_F(UpdateAlertsTest, CloseOpensNothing) {
  checkAgainst(QStringLiteral("2.2.0"), QStringLiteral("60"), "rightButton");
  EXPECT_TRUE(seen.leftVisible);
  EXPECT_TRUE(opens.empty());
}

// Signed out (the sign-in window up) or after the main window closed, "update" opens the update
// window over the screen.
TEST(UpdateAlerts, UpdateWithoutAMainWindowOpensOverTheScreen) {
  TQAppcastItem item{QStringLiteral("58"), QStringLiteral("2.1.0"), QUrl(QStringLiteral("https://u.example/p")), 9,
                     QByteArray(64, 'k')};
  std::vector<QWidget*> opened;
  const auto open = [&](QWidget* over, const TQAppcastItem&) { opened.push_back(over); };
  SeenDialog seen;
  pressWhenShown(&seen, "leftButton");
  tessivo::showUpdateAlert(item, nullptr, open);
  EXPECT_TRUE(seen.leftVisible);
  // The main window closes while the question waits.
  auto mainView = std::make_unique<QWidget>();
  // Arranged now and run inside the loop of the next dialog. It deletes the main view before it
  // presses the button, so the dialog must outlive the widget it was shown for.
  insideModalLoop([&] {
    mainView.reset();
    tessivo::modalWindow()->findChild<QPushButton*>(QStringLiteral("leftButton"))->click();
  });
  // get() is read before the dialog starts, so the call receives a live pointer whose widget is
  // deleted while it waits. The callback must then get null and not the old address.
  tessivo::showUpdateAlert(item, mainView.get(), open);
  EXPECT_EQ(opened, (std::vector<QWidget*>{nullptr, nullptr}));
  EXPECT_EQ(tessivo::modalSessionDepth(), 0);
}

TEST(UpdateAlerts, ACheckThatCouldNotRunSaysWhy) {
  SeenDialog seen;
  pressWhenShown(&seen, "rightButton");
  // This is the key that TQUpdater hands to checkFailed when it has no usable feed; the alert
  // shows its localized text.
  tessivo::showUpdateCheckFailedAlert(nullptr, QStringLiteral("not_configured"));
  EXPECT_EQ(seen.text, tessivo::localized(QStringLiteral("not_configured")));
  EXPECT_FALSE(seen.leftVisible);
}

}  // namespace update_alerts_test
