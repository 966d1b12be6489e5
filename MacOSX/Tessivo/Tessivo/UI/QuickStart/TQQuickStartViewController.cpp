// The quick start page: pickers, getting-started button and welcome dialog.
#include "UI/QuickStart/TQQuickStartViewController.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "Services/Localization.h"
#include "Services/TQConfig.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Base/VLView.h"
#include "UI/Controls/VLPopUpButton.h"
#include "UI/Dialogs/TQAlertDialog.h"
#include "UI/Dialogs/VLAlertStyling.h"
#include "UI/MainWindow/TQMainViewController.h"
#include "UI/Styles/VLStyleManager.h"
#include "VirtualCamera/PluginInstaller.h"
#include "VirtualCamera/VLMediaDeviceModel.h"

namespace {

constexpr QSize kQuickStartPickerSize{240, 31};
constexpr QSize kQuickStartButtonSize{242, 48};
constexpr int kQuickStartNoticeWidth = 520;

// The fallback serves when the style manager has no colour for the style.
QColor quickStartColor(VLColorStyleEnum style, const QColor& fallback) {
  return VLStyleManager::shared().color(style).value_or(fallback);
}

// The page: each caption above its picker, the getting-started button below, top left.
QWidget* makeQuickStartLayout(QObject* owner) {
  auto* page = new VLView;
  // Null for an owner of another class: the page is still built, but no pointer is filled and no
  // signal connected.
  auto* controller = qobject_cast<TQQuickStartViewController*>(owner);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(8);
  column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Adds three items to the column: the label, the button and a gap. The placing of the loopback
  // notice below relies on the gap being last. The widgets belong to the page, and the controller
  // only points to them.
  const auto addPicker = [page, column](const char* labelName, const char* buttonName) {
    auto* label = new QLabel(page);
    label->setObjectName(QLatin1String(labelName));
    label->setTextFormat(Qt::PlainText);
    auto* button = new VLPopUpButton(page);
    button->setObjectName(QLatin1String(buttonName));
    button->setFixedSize(kQuickStartPickerSize);
    column->addWidget(label);
    column->addWidget(button);
    column->addSpacing(16);
    return std::pair{label, button};
  };
  const auto [languageLabel, languageButton] = addPicker("languageLabel", "languagePopupButton");
  const auto [cameraLabel, cameraButton] = addPicker("cameraLabel", "cameraPopupButton");
  // Under the camera list: why other programs cannot see the camera, with the command to copy.
  auto* loopbackNotice = new QLabel(page);
  loopbackNotice->setObjectName(QStringLiteral("loopbackNoticeLabel"));
  loopbackNotice->setTextFormat(Qt::PlainText);
  loopbackNotice->setWordWrap(true);
  loopbackNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
  loopbackNotice->setMaximumWidth(kQuickStartNoticeWidth);
  // Hidden until the loopbackMissing() subscription in viewDidLoad() reports that the device is
  // missing.
  loopbackNotice->hide();
  // The column holds six items here, two pickers of three. Index 5 puts the notice between the
  // camera button and its closing gap, so the gap also separates the notice from the start button.
  column->insertWidget(column->count() - 1, loopbackNotice);
  QPushButton* start = tessivo::makeImageButton(page, kQuickStartButtonSize);
  start->setObjectName(QStringLiteral("showLetStartButton"));
  column->addWidget(start);

  if (controller) {
    controller->languageLabel = languageLabel;
    controller->languagePopupButton = languageButton;
    controller->cameraLabel = cameraLabel;
    controller->cameraPopupButton = cameraButton;
    controller->loopbackNoticeLabel = loopbackNotice;
    controller->showLetStartButton = start;
    QObject::connect(languageButton, &VLPopUpButton::triggered, controller,
                     &TQQuickStartViewController::languageDidChange);
    QObject::connect(cameraButton, &VLPopUpButton::triggered, controller, &TQQuickStartViewController::cameraDidChange);
    QObject::connect(start, &QPushButton::clicked, controller, &TQQuickStartViewController::showLetStartAction);
  }
  return page;
}

const tessivo::NibRegistration gQuickStartNib(QStringLiteral("TQQuickStartViewController"), makeQuickStartLayout);

}  // namespace

TQQuickStartViewController::TQQuickStartViewController(TQMainViewController* mainViewController, QObject* parent)
    : VLViewController(QString(), parent), mainViewController_(mainViewController) {}

TQQuickStartViewController::~TQQuickStartViewController() = default;

void TQQuickStartViewController::viewDidLoad() {
  VLViewController::viewDidLoad();
  const QString startTitle = tessivo::localized(QStringLiteral("getting_started"));
  tessivo::setButtonImage(showLetStartButton, tessivo::StyleKitBrevast::imageOfUpgradeButtonCanvasWithMainGreen(
                                                  quickStartColor(VLColorStyleEnum::black40, QColor(0, 0, 0, 102)),
                                                  quickStartColor(VLColorStyleEnum::black10, QColor(0, 0, 0, 26)),
                                                  quickStartColor(VLColorStyleEnum::white100, Qt::white), startTitle, true));
  // The title is painted into the button's image, where assistive tools cannot read it, so it is
  // given again as text.
  if (showLetStartButton) showLetStartButton->setAccessibleName(startTitle);
  for (const auto& [label, key] : {std::pair{languageLabel.data(), "language"}, std::pair{cameraLabel.data(), "camera"}}) {
    // The labels are filled by the layout and may be null if another page was loaded.
    if (!label) continue;
    tessivo::styleLabel(label, VLTextStyleEnum::tessivoFieldLable, VLColorStyleEnum::black80);
    label->setText(tessivo::localized(QLatin1String(key)));
  }

  if (mainViewController_ && cameraPopupButton) {
    // The lists' delayed reopening goes through the main window's scheduler.
    const auto viaMainWindow = [main = mainViewController_](std::chrono::milliseconds delay, VLPopUpButton::Task task) {
      // main is a guarded pointer: once the main window is gone the task is dropped and not run.
      if (main) main->schedule(delay, std::move(task));
    };
    cameraPopupButton->setScheduler(viaMainWindow);
    if (languagePopupButton) languagePopupButton->setScheduler(viaMainWindow);
    // The callback holds the page through a guarded pointer and checks the picker too, since the
    // camera list belongs to the main window and its news could arrive after either is gone.
    // disposeBag_ keeps the subscription.
    disposeBag_.add(mainViewController_->cameras().subscribe(
        [self = QPointer<TQQuickStartViewController>(this)](const TQMainViewController::CameraList& cameras) {
          if (self && self->cameraPopupButton) self->cameraPopupButton->setModels(cameras);
        }));
    // With no camera listed the picker says so, and why.
    disposeBag_.add(mainViewController_->noCameraNotice().subscribe(
        [self = QPointer<TQQuickStartViewController>(this)](const QString& notice) {
          if (!self || !self->cameraPopupButton) return;
          // An empty notice clears both texts, so the picker stops giving a reason as soon as the
          // main window withdraws it. Otherwise the title is the translated "no_camera" and the
          // notice is passed on as it came.
          self->cameraPopupButton->setEmptyNotice(
              notice.isEmpty() ? QString() : tessivo::localized(QStringLiteral("no_camera")), notice);
        }));
  }
  if (mainViewController_ && loopbackNoticeLabel) {
    tessivo::styleLabel(loopbackNoticeLabel, VLTextStyleEnum::tessivoFieldLable, VLColorStyleEnum::black80);
    loopbackNoticeLabel->setText(
        tessivo::localized(QStringLiteral("loopback_missing"), {QString::fromUtf8(Zorvid::PluginInstaller::kLoadLoopbackCommand)}));
    disposeBag_.add(mainViewController_->loopbackMissing().subscribe([self = QPointer<TQQuickStartViewController>(this)](const bool& missing) {
      // Works in both directions: the notice disappears again when the device turns up.
      if (self && self->loopbackNoticeLabel) self->loopbackNoticeLabel->setVisible(missing);
    }));
  }

  // The language picker has this single entry. It is marked as selected before it is handed over,
  // so the picker receives it with its state already set.
  auto english = std::make_shared<VLMediaDeviceModel>("English", false, std::nullopt);
  english->selected().set(true);
  if (languagePopupButton) languagePopupButton->setModels({english});
}

void TQQuickStartViewController::viewDidAppear() {
  VLViewController::viewDidAppear();
  // A missing value counts as not yet confirmed, so a new user sees the dialog. It returns at each
  // appearance until the flag has been stored.
  if (TQConfig::sharedOnLocal().storedBool(TQConfig::Key::letStart).value_or(false)) return;
  showLetStart();
}

void TQQuickStartViewController::languageDidChange() {}

void TQQuickStartViewController::cameraDidChange() {
  if (!mainViewController_) return;
  // Without a picker the main window is told null, that is, no camera selected.
  mainViewController_->setSelectedCamera(cameraPopupButton ? cameraPopupButton->selectedModel() : nullptr);
}

void TQQuickStartViewController::showLetStartAction() { showLetStart(); }

void TQQuickStartViewController::showLetStart() {
  // The handler captures nothing and writes straight to the configuration, so it does not depend
  // on this page still existing. viewDidAppear() reads the same key, and storing true there ends
  // the automatic greeting; the getting-started button opens the dialog regardless of it.
  auto confirm = std::make_shared<TQAlertDialog::ButtonStyle>(TQAlertDialog::ButtonType::green,
                                                               QStringLiteral("lets_start_button"), [] {
                                                                 TQConfig::sharedOnLocal().storeBool(
                                                                     true, TQConfig::Key::letStart);
                                                               });
  TQAlertDialog::show(view(), std::nullopt, QStringLiteral("lets_start_content"), nullptr, std::move(confirm));
}
