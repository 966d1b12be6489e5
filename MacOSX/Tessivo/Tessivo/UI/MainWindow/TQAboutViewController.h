// The main window's about page: the version and year in a text whose "upgrade" passage starts a
// background update check and whose "help" passage opens the support site (left out where the
// deployment names none), and a sign-out button.
// The text view follows no link itself and allows no selection.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

#include "UI/Base/VLViewController.h"

class QPushButton;
class QTextBrowser;
namespace tessivo {
struct AttributedString;
}

class TQAboutViewController : public VLViewController {
  Q_OBJECT

 public:
  // What the page reaches outside itself. Every empty member takes its default.
  struct Environment {
    // Default: the shared updater's background check.
    std::function<void()> checkForUpdates;
    // The sign-out flow; default the application delegate's logout().
    std::function<void()> logout;
    // Whether the page offers sign-out; default: unless the application runs for a local user.
    std::function<bool()> signOutOffered;
    // Default: the desktop's opener (the user's browser for web addresses).
    std::function<void(const QUrl&)> openUrl;
    // Default: the build's short version and build number.
    std::optional<QString> shortVersion;
    std::optional<QString> bundleVersion;
    // Default: the year of today's date.
    std::function<int()> currentYear;
    // Default: the support page of the deployment; none leaves the "help" passage out.
    std::function<std::optional<QUrl>()> supportAddress;
  };

  explicit TQAboutViewController(Environment environment = {}, QObject* parent = nullptr);
  ~TQAboutViewController() override;

  // Outlets, set by the layout.
  QPointer<QTextBrowser> textView;
  QPointer<QPushButton> logoutButton;

  // Short version, ".", build number.
  QString versionText() const;
  void logoutAction();
  // The text view's link handling: the update link starts the check, any other address goes to
  // the opener. Always true: the view does nothing with a link itself.
  bool clickedOnLink(const QUrl& link);

  // `text` (already formatted) in the body style; "upgrade" and "help" passages in the link style
  // with their addresses. Without a support address the "help" passage is left out.
  static tessivo::AttributedString styledText(const QString& text, const std::optional<QUrl>& supportAddress);

 protected:
  void viewDidLoad() override;

 private:
  Environment env_;
};
