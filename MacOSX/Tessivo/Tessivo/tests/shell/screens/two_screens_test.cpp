// The dialogs, the alert panel and the popup land on the screen they are meant for when a second
// screen lies at x 1920 (offscreen platform, two_screens.json).
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

#include "UI/Base/VLModalSession.h"
#include "UI/Base/VLWindowPlacement.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/Dialogs/VLAlertDialogPanel.h"
#include "UI/Dialogs/VLCameraSetupRetryAlert.h"
#include "UI/Dialogs/VLLoadingPopupViewController.h"
#include "UI/Dialogs/VLNotificationWindowController.h"
#include "dialog_harness.h"

namespace two_screens_test {

using tessivo::placement::toBottomLeft;

// QRect::right() is inclusive, 3359 here (1920 + 1440 - 1), so the checks below add 1 to get the
// real edge at 3360. The fixture asserts that the platform reports this same geometry before a
// test uses it.
const QRect kSecondScreen(1920, 0, 1440, 900);

// A window on the second screen made active, so that the second screen is the main one.
class SecondScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the offscreen screen list was not read";
    ASSERT_EQ(QGuiApplication::screens().at(1)->geometry(), kSecondScreen);
    anchor_.setGeometry(kSecondScreen.x() + 200, 60, 1000, 700);
    anchor_.show();
    anchor_.activateWindow();
    QElapsedTimer clock;
    clock.start();
    // Activation arrives through the event queue, so events are pumped until the anchor has the
    // focus. After 5 seconds the loop just ends, and the main-screen assertion below reports the
    // failure.
    while (QGuiApplication::focusWindow() != anchor_.windowHandle() && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(tessivo::placement::mainScreen()->geometry(), kSecondScreen);
  }

  QWidget anchor_;
};

TEST_F(SecondScreenTest, DialogWithoutAndWithAParent) {
  for (QWidget* parent : {static_cast<QWidget*>(nullptr), &anchor_}) {
    QRect frame;
    // TQAlertDialog::show blocks in its modal loop, so the check is handed over first and runs
    // inside that loop. The frame is copied out there, while the dialog is still up, and compared
    // after the loop has ended.
    dialog_test::insideModalLoop([&] {
      QWidget* window = tessivo::modalWindow();
      ASSERT_TRUE(window);
      frame = window->frameGeometry();
      tessivo::abortModal();
    });
    TQAlertDialog::show(parent, std::nullopt, QStringLiteral("got_it"), nullptr,
                        std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green, "got_it"));
    EXPECT_TRUE(kSecondScreen.contains(frame)) << (parent ? "with" : "without") << " a parent";
    if (parent) {
      const QRect parentFrame = anchor_.frameGeometry();
      // Both expectations use the parent's frame geometry, not its client area, so a title bar
      // would count as part of the parent.
      EXPECT_EQ(frame.top(), parentFrame.top() + 140);
      EXPECT_EQ(frame.center().x(), parentFrame.center().x());
    } else {
      // The expected point is relative to the screen, so the 1920 offset drops out: a 400 wide
      // dialog gives x (1440 - 400) / 2 = 520.
      EXPECT_EQ(toBottomLeft(kSecondScreen, frame), QPointF((1440 - frame.width()) / 2, 600));
    }
  }
}

TEST_F(SecondScreenTest, AlertPanel) {
  VLAlertDialogPanel panel;
  auto content = std::make_shared<VLCameraSetupRetryAlert>();
  content->textContent = QStringLiteral("cannot_initialize_camera");
  QRect frame;
  dialog_test::insideModalLoop([&] {
    frame = panel.window()->frameGeometry();
    panel.dismiss();
  });
  panel.showModal(content, 0, {});
  EXPECT_TRUE(kSecondScreen.contains(frame));
  // The panel sits 56 right of the centre: a 400 wide frame gives 520 + 56 = 576.
  EXPECT_EQ(toBottomLeft(kSecondScreen, frame),
            QPointF((1440 - frame.width()) / 2 + 56, (900 - frame.height()) / 2));
}

TEST_F(SecondScreenTest, PopupInTheCornerAndOnAPoint) {
  VLNotificationWindowController corner;
  VLLoadingPopupViewController cornerContent;
  corner.show(&cornerContent, std::nullopt, false, std::numeric_limits<double>::infinity());
  const QRect cornerFrame = corner.window()->frameGeometry();
  EXPECT_TRUE(kSecondScreen.contains(cornerFrame));
  // The margin is 24 on both sides of the corner: a 300 wide frame gives x 1440 - 24 - 300 = 1116.
  EXPECT_EQ(toBottomLeft(kSecondScreen, cornerFrame), QPointF(1440 - 24 - cornerFrame.width(), 24));

  // 100 left of the second screen's right edge: the card moves in to 24 from that edge.
  VLNotificationWindowController point;
  VLLoadingPopupViewController pointContent;
  const QPoint at(kSecondScreen.right() + 1 - 100, 400);
  point.show(&pointContent, at, false, std::numeric_limits<double>::infinity());
  const QRect pointFrame = point.window()->frameGeometry();
  EXPECT_TRUE(kSecondScreen.contains(pointFrame));
  // The point is at x 3260, but a 200 wide card must start at 3360 - 200 - 24 = 3136 to keep its
  // margin. Only x is moved: y stays centred on the point's 400.
  EXPECT_EQ(pointFrame.x(), kSecondScreen.right() + 1 - point.contentView()->width() - 24);
  EXPECT_EQ(pointFrame.y(), 400 - point.contentView()->height() / 2);
}

}  // namespace two_screens_test
