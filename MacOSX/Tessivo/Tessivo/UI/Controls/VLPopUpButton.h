// The drop-down chooser: a drawn face with the chosen entry's title; a click opens a borderless
// list window under the button, and picking a row makes that entry the choice and then triggers.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "Helpers/Subscription.h"
#include "UI/Controls/VLPopupButtonViewController.h"

class VLMediaDeviceModel;
class QPainter;

// The face's fixed colours, shared by the button and its rows.
struct VLPopUpFaceColors {
  static QColor black100();
  static QColor black60();
  static QColor black3();
  static QColor mainBlue100();
};

// The title as a face of `width` points shows it: floor(width / 9) characters (user-perceived
// characters, so a pair of code units is never split), then "…" when the title is longer.
QString vlPopUpShortenedTitle(const QString& title, qreal width);

// The list's window: borderless, rounded (radius 8) on the theme's "black3" as it looks over the
// white window, no shadow. Closed by a left press anywhere outside it and when the application
// stops being active.
class VLPopupListWindow : public QWidget {
  Q_OBJECT

 public:
  explicit VLPopupListWindow(QWidget* parent = nullptr);
  ~VLPopupListWindow() override;

  // Hosts `content` (the list's view), sized to it.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // Every list window that exists, shown or not.
  static const std::vector<VLPopupListWindow*>& all();
  // Closes every shown list window.
  static void closeAll();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> content_;
};

// One row of the list: the entry's title, highlighted under the pointer, in the chosen look while
// the entry's selected flag holds.
class VLPopupTableCellView : public QWidget {
  Q_OBJECT

 public:
  explicit VLPopupTableCellView(QWidget* parent = nullptr);

  std::shared_ptr<VLMediaDeviceModel> model;
  bool highlight() const { return highlight_; }

  // Follows the current `model`'s selected flag, and only it: an earlier entry's observation ends.
  // Without a model the row follows nothing.
  void bindModel();

  // What the row draws: title mode 2 for the selected entry, 1 otherwise.
  qreal titleMode() const;

 signals:
  // The bound entry's selected flag changed; the row repaints.
  void selectionChanged(bool selected);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // A closed list gets no leave event: its rows drop the highlight as they hide.
  void hideEvent(QHideEvent* event) override;

 private:
  void setHighlight(bool on);

  tessivo::SubscriptionBag disposeBag_;
  bool highlight_ = false;
};

class VLPopUpButton : public QAbstractButton {
  Q_OBJECT

 public:
  using Task = std::function<void()>;
  using Scheduler = std::function<void(std::chrono::milliseconds, Task)>;
  // An open list given new entries closes and a new one opens this much later.
  static constexpr std::chrono::milliseconds kReopenDelay{250};

  explicit VLPopUpButton(QWidget* parent = nullptr);
  ~VLPopUpButton() override;

  // Gives the entries: the list reloads, the popover is rebuilt (an open one closes and the new
  // one opens after kReopenDelay), and the first selected entry becomes the choice. With none
  // selected the choice stays as it was.
  void setModels(const std::vector<std::shared_ptr<VLMediaDeviceModel>>& models);

  const std::shared_ptr<VLMediaDeviceModel>& selectedModel() const { return selectedModel_; }
  VLPopupButtonViewController& popupViewController() { return *popupViewController_; }
  // The current list window; none before the first setModels().
  VLPopupListWindow* popover() const { return popover_; }
  bool isPopoverShown() const;

  // Runs delayed work; by default a single-shot timer. The button drops the task when it is gone.
  void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

  // What an empty list says: `title` on the face and `message` in the list in place of rows
  // (empty texts: the face keeps its title and the list shows one blank row).
  void setEmptyNotice(const QString& title, const QString& message);

  // The title the face shows: with no entries the empty notice's title when one is set, else the
  // choice's, or the localised "none"; shortened to the width.
  QString faceTitle() const;

  // A row was picked: the entry becomes the choice, the face repaints, the list closes, then the
  // button triggers.
  void didSelect(const std::shared_ptr<VLMediaDeviceModel>& model);

 signals:
  // The button's action: sent once per picked row, never by a click on the button itself.
  void triggered();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class ListDelegate;
  // A click opens the list (when the button sits in a window and has one) instead of acting.
  void showPopover();
  void buildPopover();

  std::unique_ptr<VLPopupButtonViewController> popupViewController_;
  std::shared_ptr<ListDelegate> listDelegate_;
  QPointer<VLPopupListWindow> popover_;
  std::shared_ptr<VLMediaDeviceModel> selectedModel_;
  QString emptyTitle_;
  Scheduler scheduler_;
};
