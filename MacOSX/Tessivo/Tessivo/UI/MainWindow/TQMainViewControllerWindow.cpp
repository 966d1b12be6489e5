// The main window controller's window side: its layout, the panels and content pages, the content
// switch, the preview hook, the fades and the title bar's buttons.
#include <QtCore/QPropertyAnimation>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLayout>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include "Services/Localization.h"
#include "Services/QQelvoWrapper.h"
#include "UI/Backgrounds/TQBackgroundsViewController.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/Dialogs/VLAlertDialogPanel.h"
#include "UI/Dialogs/VLCameraSetupRetryAlert.h"
#include "UI/MainWindow/TQAboutViewController.h"
#include "UI/MainWindow/TQMainLeftPanelView.h"
#include "UI/MainWindow/TQMainRightPanelView.h"
#include "UI/MainWindow/TQMainViewController.h"
#include "UI/MainWindow/TQMainWindow.h"
#include "UI/QuickStart/TQQuickStartViewController.h"
#include "UI/Styles/VLStyleManager.h"
#include "VirtualCamera/TQVirtualCamera.h"

namespace {

// The title bar draws its logo 16 points above its bottom, 30 high: centred in 62.
constexpr int kMainHeaderHeight = 62;
constexpr int kMainLeftPanelWidth = 220;
constexpr int kMainRightPanelWidth = 320;
constexpr int kMainFadeMilliseconds = 500;

// One child laid out over its parent's rectangle grown by `outset` on each side (negative: inset),
// so that panels overlap their containers' edges by a point.
class MainOutsetLayout : public QLayout {
 public:
  // Takes no contents margins of its own: `outset` alone decides where the child lies.
  MainOutsetLayout(QWidget* parent, QMargins outset) : QLayout(parent), outset_(outset) {
    setContentsMargins(0, 0, 0, 0);
  }
  // Deletes the layout item only; the widget in it belongs to the parent widget.
  ~MainOutsetLayout() override { delete item_; }
  // There is one slot: a second item replaces the first, whose widget stays a child of the parent
  // but is no longer laid out.
  void addItem(QLayoutItem* item) override {
    delete item_;
    item_ = item;
  }
  int count() const override { return item_ ? 1 : 0; }
  QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
  // The caller takes ownership, so the slot is emptied and the destructor does not delete the item
  // again.
  QLayoutItem* takeAt(int index) override { return index == 0 ? std::exchange(item_, nullptr) : nullptr; }
  QSize sizeHint() const override { return item_ ? item_->sizeHint() : QSize(); }
  // The child's own minimum is kept back, so a panel cannot push its container's size up.
  QSize minimumSize() const override { return {}; }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    // With the outset (-1, 1, 1, 1), a container rectangle at (0, 0) of 320 by 600 puts the child
    // at (1, -1) with 320 by 602: the negative left margin moves that edge inwards, the others
    // move outwards.
    if (item_) item_->setGeometry(rect.marginsAdded(outset_));
  }

 private:
  QMargins outset_;
  QLayoutItem* item_ = nullptr;
};

// Builds the bare containers and returns the root without a parent. The object names and widget
// types are what buildPanels() searches for, so a change to either must be made in both places.
QWidget* makeMainViewLayout(QObject*) {
  auto* root = new VLView;
  root->setObjectName(QStringLiteral("mainView"));
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(root);
  header->setObjectName(QStringLiteral("headerContainerView"));
  header->setFixedHeight(kMainHeaderHeight);
  column->addWidget(header);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  auto* left = new VLView(root);
  left->setObjectName(QStringLiteral("leftPanelContainerView"));
  left->setFixedWidth(kMainLeftPanelWidth);
  auto* box = new QWidget(root);
  box->setObjectName(QStringLiteral("mainContentBox"));
  // The stack becomes the box's layout; setBoxContent() and mainContentView() get it back through
  // box->layout().
  new QStackedLayout(box);
  auto* right = new VLView(root);
  right->setObjectName(QStringLiteral("rightPanelContainerView"));
  right->setFixedWidth(kMainRightPanelWidth);
  row->addWidget(left);
  // The only stretch in the row: the box takes what the fixed side panels leave, so a 1000 wide
  // window gives it 1000 - 220 - 320 = 460.
  row->addWidget(box, 1);
  row->addWidget(right);
  column->addLayout(row, 1);
  return root;
}

const tessivo::NibRegistration gMainViewNib(QStringLiteral("TQMainViewController"), makeMainViewLayout);

template <class T>
T* mainLayoutChild(QWidget* root, const char* name) {
  // Searches the whole tree below the root; a child with the right name but another type counts as
  // not found.
  return root ? root->findChild<T*>(QLatin1String(name)) : nullptr;
}

}  // namespace

// Fills the empty containers with the settings panel, pages, menu and title bar. viewDidLoad()
// calls it before startCameraEngine(), because the default preview hooks look the settings panel
// up through rightPanelView_.
void TQMainViewController::buildPanels() {
  QWidget* root = view();
  headerContainerView_ = mainLayoutChild<QWidget>(root, "headerContainerView");
  leftPanelContainerView_ = mainLayoutChild<VLView>(root, "leftPanelContainerView");
  rightPanelContainerView_ = mainLayoutChild<VLView>(root, "rightPanelContainerView");
  mainContentBox_ = mainLayoutChild<QWidget>(root, "mainContentBox");
  // Returning here leaves contents_ empty, so later showContent() calls find no page and do
  // nothing.
  if (!headerContainerView_ || !leftPanelContainerView_ || !rightPanelContainerView_ || !mainContentBox_) {
    QQelvoWrapper::logError("The main window's layout lacks a part", __FILE__, __func__, __LINE__);
    return;
  }

  // The settings panel: 1 point inside the container's left edge, 1 point beyond the others.
  if (std::unique_ptr<TQMainRightPanelView> rightPanel = tessivo::loadFromNib<TQMainRightPanelView>()) {
    rightPanel->setObjectName(QStringLiteral("rightPanelView"));
    TQMainRightPanelView::Environment panelEnvironment;
    panelEnvironment.engine = virtualCamera_;
    panelEnvironment.metric = env_.metric;
    // Without a given picture, applyBackground() reads the stored one and sends the stored blur
    // level too. The weak pointer makes a late call from the panel do nothing once the controller
    // is gone.
    panelEnvironment.applyBackground = [self = QPointer<TQMainViewController>(this)] {
      if (self) self->applyBackground(std::nullopt);
    };
    // The environment goes in first, so that the engine and the hooks are in place when
    // awakeFromNib() runs.
    rightPanel->setEnvironment(std::move(panelEnvironment));
    rightPanel->awakeFromNib();
    auto* rightLayout = new MainOutsetLayout(rightPanelContainerView_, QMargins(-1, 1, 1, 1));
    // Ownership passes to Qt here: addWidget() makes the container the panel's parent, and
    // rightPanelView_ only watches it.
    rightPanelView_ = rightPanel.release();
    rightLayout->addWidget(rightPanelView_);
  } else {
    QQelvoWrapper::logError("No layout for the main window's settings panel", __FILE__, __func__, __LINE__);
  }

  contents_.emplace(TQItemType::quickStart, std::make_unique<TQQuickStartViewController>(this));
  TQBackgroundsViewController::Environment backgrounds;
  // The argument always holds a value, even an empty path, so applyBackground() neither falls back
  // to the stored picture nor sends the blur level again.
  backgrounds.apply = [self = QPointer<TQMainViewController>(this)](const TQBackgroundModel& background) {
    // A background whose file cannot be named is still given: the engine then blurs.
    if (self) self->applyBackground(background.imageFileURL().value_or(QString()).toStdString());
  };
  backgrounds.metric = env_.metric;
  contents_.emplace(TQItemType::background, std::make_unique<TQBackgroundsViewController>(std::move(backgrounds)));
  contents_.emplace(TQItemType::about, std::make_unique<TQAboutViewController>());

  leftPanelContainerView_->setBackgroundColor(VLStyleManager::shared().color(VLColorStyleEnum::black3));

  // The menu: on the container's top, left and bottom edges, 1 point beyond its right edge.
  if (std::unique_ptr<TQMainLeftPanelView> menu = tessivo::loadFromNib<TQMainLeftPanelView>()) {
    menu->callback = [self = QPointer<TQMainViewController>(this)](TQItemType type) {
      if (self) self->showContent(type);
    };
    // The container is 220 wide, so the menu becomes 221 and covers the first point column of the
    // content box's side.
    auto* leftLayout = new MainOutsetLayout(leftPanelContainerView_, QMargins(0, 0, 1, 0));
    leftPanelView_ = menu.release();
    leftLayout->addWidget(leftPanelView_);
  } else {
    QQelvoWrapper::logError("No layout for the main window's menu", __FILE__, __func__, __LINE__);
  }

  // The title bar fills the header; its buttons and drags come back here.
  auto* title = new TQTitleBarView;
  title->setObjectName(QStringLiteral("titleBarView"));
  titleBarDelegate_ = std::make_shared<TitleBarDelegate>(this);
  title->setDelegate(titleBarDelegate_);
  auto* headerLayout = new MainOutsetLayout(headerContainerView_, QMargins());
  headerLayout->addWidget(title);
  titleBarView_ = title;

  // Comes after the pages are in contents_; before that there would be nothing to show.
  showContent(TQItemType::quickStart);
}

// Null for a type without a page. The map keeps ownership, so callers must not delete the result.
VLViewController* TQMainViewController::content(TQItemType type) const {
  const auto it = contents_.find(type);
  return it == contents_.end() ? nullptr : it->second.get();
}

QWidget* TQMainViewController::mainContentView() const {
  auto* stack = mainContentBox_ ? qobject_cast<QStackedLayout*>(mainContentBox_->layout()) : nullptr;
  return stack ? stack->currentWidget() : nullptr;
}

void TQMainViewController::setBoxContent(QWidget* view) {
  auto* stack = mainContentBox_ ? qobject_cast<QStackedLayout*>(mainContentBox_->layout()) : nullptr;
  if (!stack || !view) return;
  // A page is added on its first showing only. Earlier pages stay in the stack, hidden, and keep
  // their widgets' state when the user comes back.
  if (stack->indexOf(view) < 0) stack->addWidget(view);
  stack->setCurrentWidget(view);
}

void TQMainViewController::showContent(TQItemType type) {
  VLViewController* controller = content(type);
  if (!controller) return;
  // A page whose view is not a VLView leaves the current content in place.
  if (auto* page = qobject_cast<VLView*>(controller->view())) setBoxContent(page);
}

QWidget* TQMainViewController::hostWindow() {
  // Asks whether the view is loaded first, so that looking for the window does not itself load the
  // view.
  QWidget* root = isViewLoaded() ? view() : nullptr;
  // A widget without a parent is its own window() in Qt; the check keeps a root not yet placed in
  // a window from being taken for one.
  if (!root || !root->parentWidget()) return nullptr;
  return root->window();
}

void TQMainViewController::viewDidAppear() {
  VLViewController::viewDidAppear();
  QWidget* window = hostWindow();
  if (!window) return;
  window->raise();
  window->activateWindow();
  startPreviewIfNeeded();
}

// Tells three states apart: no session (nothing to start), running (left alone) and stopped
// (started). Repeated calls, as from startCameraEngine() and viewDidAppear(), therefore do not
// start a running session again.
void TQMainViewController::startPreviewIfNeeded() {
  if (!env_.previewRunning || !env_.startPreview) return;
  const std::optional<bool> running = env_.previewRunning();
  if (running && !*running) env_.startPreview();
}

void TQMainViewController::setWindowVisible(bool visible, Task completion) {
  QWidget* window = hostWindow();
  if (!window) return;
  if (visible) {
    // Shown alone, a minimised window stays minimised: a later start or the status menu brings it
    // back as it was before (maximised stays maximised).
    if (window->windowState() & Qt::WindowMinimized)
      window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->setVisible(true);
    window->raise();
    window->activateWindow();
  }
  // A fade still running is cut short: its completion runs now, and a hide does not hide.
  finishFade(false);
  // No start value is set, so the fade begins at the window's present opacity: a hide cut short at
  // 0.4 turns into a show from 0.4 to 1.0, without a jump.
  auto* fade = new QPropertyAnimation(window, "windowOpacity", this);
  fade->setDuration(kMainFadeMilliseconds);
  fade->setEndValue(visible ? 1.0 : 0.0);
  fade_ = fade;
  fadeCompletion_ = std::move(completion);
  fadeHides_ = !visible;
  connect(fade, &QAbstractAnimation::finished, this, [this] { finishFade(true); });
  fade->start();
}

void TQMainViewController::finishFade(bool reachedEnd) {
  // Emptying fade_ first makes a nested or second call return at once, so one fade cannot be
  // finished twice.
  QPointer<QPropertyAnimation> fade = std::exchange(fade_, nullptr);
  if (!fade) return;
  const Task completion = std::exchange(fadeCompletion_, nullptr);
  // Disconnected before stop(), so that stopping cannot lead back here through the finished
  // signal.
  fade->disconnect(this);
  fade->stop();
  // This may run inside the animation's own finished signal, where deleting it directly would
  // destroy the sender while it is still emitting.
  fade->deleteLater();
  // fadeHides_ is read before the completion runs, since a fade started there would overwrite it.
  // The hidden window keeps opacity 0, from which the next show fades in.
  if (reachedEnd && fadeHides_) {
    if (QWidget* window = hostWindow()) window->setVisible(false);
  }
  // Runs last and from a local copy: this method touches no member after it, whatever the
  // completion changes.
  if (completion) completion();
}

void TQMainViewController::closeClicked() { env_.quit(false); }

// Minimises the application's other visible windows along with this one. Hidden ones are skipped
// because showMinimized() would make them visible. The preview is stopped only if a session exists
// and runs.
void TQMainViewController::minimizeClicked() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) window->showMinimized();
  if (env_.previewRunning && env_.stopPreview) {
    const std::optional<bool> running = env_.previewRunning();
    if (running && *running) env_.stopPreview();
  }
}

// The weak pointer lets the title bar's calls do nothing if the delegate is still held after the
// controller is gone.
TQMainViewController::TitleBarDelegate::TitleBarDelegate(TQMainViewController* owner) : owner_(owner) {}

void TQMainViewController::TitleBarDelegate::closeClicked() {
  if (owner_) owner_->closeClicked();
}

void TQMainViewController::TitleBarDelegate::minimizeClicked() {
  if (owner_) owner_->minimizeClicked();
}

void TQMainViewController::TitleBarDelegate::needMoveWindowTo(QPoint origin) {
  if (owner_) owner_->needMoveWindowTo(origin);
}

// For a top-level window, move() takes the screen position of the top left corner, frame included.
void TQMainViewController::needMoveWindowTo(const QPoint& origin) {
  if (QWidget* window = hostWindow()) window->move(origin);
}

// Reached through the engine's open-failure callback, which loadVirtualCamera() installs and which
// queues the call on the main thread.
void TQMainViewController::showCameraSetupRetryAlert() {
  // One alert at a time: each runs a modal loop, and failures during it would stack more loops.
  if (retryPanel_) return;
  auto content = std::make_shared<VLCameraSetupRetryAlert>();
  content->textContent = tessivo::localized(QStringLiteral("cannot_initialize_camera"));
  content->view();
  content->updateContent();
  auto panel = std::make_shared<VLAlertDialogPanel>();
  // The callback shares ownership of the panel, so the panel outlives the click that dismisses it.
  // If the retry fails, the failure comes back as a new queued call, not from within this one.
  content->retryCallback = [self = QPointer<TQMainViewController>(this), panel] {
    if (!self) return;
    panel->dismiss();
    self->virtualCamera_->retryOpenCamera();
  };
  // Must be set before showModal() blocks: failures handled inside its loop are turned away by the
  // check at the top.
  retryPanel_ = panel.get();
  QPointer<TQMainViewController> self = this;
  // Returns once the alert is gone; this controller may be gone by then too.
  panel->showModal(content, 0, [] {});
  // Drops the callback's hold on the panel, so the content does not keep the panel alive.
  content->retryCallback = nullptr;
  if (self) self->retryPanel_ = nullptr;
}

