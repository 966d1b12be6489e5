// The update window: over the main window, it downloads the package of a feed item with its
// progress, then lets the user install it (checked and swapped in by VLInstallUtils; the new
// version runs from the next start). Closing it at any time abandons the download.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "Services/HttpClient.h"
#include "Services/TQAppcast.h"
#include "Services/VLInstallUtils.h"
#include "UI/Base/VLWindowController.h"

class QLabel;
class VLThreadWake;
class QPushButton;
class TQProgressView;
class TQTitleBarView;

class TQDAUWindowController : public VLWindowController {
  Q_OBJECT

 public:
  // What the window reaches outside itself. Every empty member takes its default.
  struct Environment {
    // `length`: the size the feed announced, the most the download may bring.
    using Download =
        std::function<tessivo::HttpHandle(const QUrl& url, std::uint64_t length, std::function<void(double)> progress,
                                          std::function<void(std::optional<QString>)> complete)>;
    using Install = std::function<VLInstallUtils::Result(const QString& package, const TQAppcastItem& item)>;
    // Default: the user service's package download ("update.pkg" in the data folder).
    Download download;
    // Runs on a worker thread. Default: VLInstallUtils::installPackage with the deployment's public
    // key into the install tree the deployment names.
    Install install;
    // On the main thread after a successful installation. Default: the application's updater
    // hears of it (TQUpdater::updateInstalled).
    std::function<void(const TQAppcastItem& item)> installed;
  };

  // The window's size: the dialogs' card.
  static constexpr QSize kWindowSize{564, 320};

  // Makes a window for `item`, places it over the window of `from` (none: the main screen),
  // starts the download and runs the window as the application's modal window; returns when the
  // window is closed.
  static void show(QWidget* from, const TQAppcastItem& item, Environment environment = {});
  // Centred horizontally on the parent's frame, its top edge 140 below the parent's top edge.
  static QPoint windowPosition(const std::optional<QRect>& parentFrame, const QRect& screen, QSize window);

  explicit TQDAUWindowController(Environment environment = {}, QObject* parent = nullptr);
  ~TQDAUWindowController() override;

  // Buttons, labels and the progress at 0; install disabled.
  void configureViews();
  // Starts the download of the item's package, replacing a running one.
  void updateWith(const TQAppcastItem& item);

  void closeAction();
  void installAction();

  // The downloaded package; setting a path enables the install button.
  const std::optional<QString>& fileUpdateURL() const { return fileUpdateURL_; }
  void setFileUpdateURL(std::optional<QString> path);
  bool downloading() const { return downloadTask_.has_value(); }
  // While the package is checked and unpacked (off the main thread) the window cannot be closed.
  bool installing() const { return installThread_ != nullptr; }

  // Outlets, set by the layout.
  QPointer<TQTitleBarView> titleView;
  QPointer<QLabel> titleLabel;
  QPointer<TQProgressView> progressView;
  QPointer<QLabel> noticeLabel;
  QPointer<QPushButton> closeButton;
  QPointer<QPushButton> installButton;

 protected:
  void awakeFromNib() override;

 private:
  class TitleBarDelegate;
  void updateProgress(double share);
  void downloadFinished(const std::optional<QString>& path);
  void closeWindow();
  void install();
  // The worker has ended: joined here, on the window's thread, before its result is read.
  void joinInstall();
  void installFinished(const VLInstallUtils::Result& result);

  Environment env_;
  std::optional<TQAppcastItem> item_;
  std::optional<tessivo::HttpHandle> downloadTask_;
  std::optional<QString> fileUpdateURL_;
  std::shared_ptr<TitleBarDelegate> titleBarDelegate_;
  // The running download's token; its callbacks act only while it is the current one.
  std::shared_ptr<int> generation_;
  std::unique_ptr<VLThreadWake> installWake_;
  std::shared_ptr<VLInstallUtils::Result> installResult_;
  std::unique_ptr<std::thread> installThread_;
};
