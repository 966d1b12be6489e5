/*
 * Builds the settings panel and ties its controls to the stored configuration, the camera engine
 * and the usage events. The layout function makes the controls and fills the outlets;
 * awakeFromNib() then reads the stored settings into them and needs the outlets set. Afterwards
 * the actions store a change and, where it concerns the camera, pass it on, with blur changes
 * gathered by a timer first. The environment supplies the engine and the event sender, so it has
 * to be filled before an action runs. The preview session is set up separately by
 * setupCameraPreview().
 */
#include "UI/MainWindow/TQMainRightPanelView.h"

#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "AssistantProtocol.h"
#include "Services/Localization.h"
#include "Services/QLogService.h"
#include "Services/QQelvoWrapper.h"
#include "Services/TQConfig.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Base/NibRegistry.h"
#include "UI/Controls/TQSliderView.h"
#include "UI/Controls/VLImageButton.h"
#include "UI/Controls/VLSwitchButton.h"
#include "UI/MainWindow/TQWhyMirrorViewController.h"
#include "UI/Preview/TQCameraPreview.h"
#include "UI/Styles/VLStyleManager.h"
#include "VirtualCamera/TQVirtualCamera.h"

namespace {

using RightPanelKey = TQConfig::Key;

constexpr int kRightPanelLinkRowHeight = 40;
constexpr int kRightPanelPreviewHeight = 162;
constexpr int kRightPanelAnimationMilliseconds = 500;
// Level shown by the slider while none is stored.
constexpr double kRightPanelDefaultBlur = 10;
// The link's blue and white are fixed, not theme styles.
const QColor kRightPanelLinkBlue = QColor::fromRgbF(0.114f, 0.655f, 1.0f, 1.0f);
const QColor kRightPanelWhite = QColor::fromRgbF(1, 1, 1, 1);

QColor rightPanelColor(VLColorStyleEnum style) {
  return VLStyleManager::shared().color(style).value_or(QColor(Qt::black));
}

QFont rightPanelFont(VLTextStyleEnum style) { return VLStyleManager::shared().font(style).value_or(QFont()); }

// Makes a child widget of the given type and names it after its outlet, so it can also be found by
// object name.
template <class T>
T* rightPanelOutlet(QWidget* parent, const char* name) {
  auto* widget = new T(parent);
  widget->setObjectName(QLatin1String(name));
  return widget;
}

// Leaves awakeFromNib() to the caller, which gives the owner time to call setEnvironment() first.
QWidget* makeRightPanelLayout(QObject*) {
  auto* panel = new TQMainRightPanelView;
  // The controls inset from the sides; the link row below them reaches the panel's sides.
  auto* outer = new QVBoxLayout(panel);
  outer->setContentsMargins(0, 20, 0, 0);
  outer->setSpacing(0);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(16, 0, 16, 16);
  column->setSpacing(10);
  outer->addLayout(column, 1);

  auto* bgRow = new QHBoxLayout;
  panel->bgLabel = rightPanelOutlet<QLabel>(panel, "bgLabel");
  panel->bgSwitch = rightPanelOutlet<VLSwitchButton>(panel, "bgSwitch");
  panel->bgSwitch->setFixedSize(40, 22);
  bgRow->addWidget(panel->bgLabel, 1);
  bgRow->addWidget(panel->bgSwitch);
  column->addLayout(bgRow);

  panel->blurLabel = rightPanelOutlet<QLabel>(panel, "blurLabel");
  column->addWidget(panel->blurLabel);
  panel->blurSlider = rightPanelOutlet<TQSliderView>(panel, "blurSlider");
  panel->blurSlider->setFixedHeight(44);
  column->addWidget(panel->blurSlider);

  panel->previewView = rightPanelOutlet<TQCameraPreviewView>(panel, "previewView");
  panel->previewView->setFixedHeight(kRightPanelPreviewHeight);
  column->addWidget(panel->previewView);

  panel->qualityLabel = rightPanelOutlet<QLabel>(panel, "qualityLabel");
  column->addWidget(panel->qualityLabel);
  panel->qualityContainerView = rightPanelOutlet<QWidget>(panel, "qualityContainerView");
  auto* qualities = new QVBoxLayout(panel->qualityContainerView);
  qualities->setContentsMargins(0, 0, 0, 0);
  qualities->setSpacing(4);
  // Pairs the outlet to fill with the tag of its button. The names below follow the same order,
  // since the loop reads both arrays with one index.
  const std::pair<VLImageButton* TQMainRightPanelView::*, int> buttons[] = {
      {&TQMainRightPanelView::automaticButton, TQMainRightPanelView::kAutomaticTag},
      {&TQMainRightPanelView::lowQuanlityButton, TQMainRightPanelView::kLowTag},
      {&TQMainRightPanelView::standartQuanlityButton, TQMainRightPanelView::kStandardTag},
      {&TQMainRightPanelView::hightQuanlityButton, TQMainRightPanelView::kHighTag},
      {&TQMainRightPanelView::highestQuanlityButton, TQMainRightPanelView::kHighestTag},
  };
  const char* names[] = {"automaticButton", "lowQuanlityButton", "standartQuanlityButton", "hightQuanlityButton",
                         "highestQuanlityButton"};
  for (std::size_t i = 0; i < std::size(buttons); ++i) {
    // The container is the parent because awakeFromNib() searches its children for the button with
    // the stored tag.
    auto* button = rightPanelOutlet<VLImageButton>(panel->qualityContainerView, names[i]);
    button->setCheckable(true);
    button->setTag(buttons[i].second);
    panel->*(buttons[i].first) = button;
    qualities->addWidget(button, 0, Qt::AlignLeft);
  }
  column->addWidget(panel->qualityContainerView);
  // Takes up the spare height, so the controls stay together at the top and the link row sits at
  // the bottom.
  column->addStretch(1);

  panel->whyMirrorButtonContentView = rightPanelOutlet<VLView>(panel, "whyMirrorButtonContentView");
  panel->whyMirrorButtonContentView->setFixedHeight(kRightPanelLinkRowHeight);
  auto* linkRow = new QHBoxLayout(panel->whyMirrorButtonContentView);
  linkRow->setContentsMargins(12, 0, 12, 0);
  panel->whyMirrorButton = rightPanelOutlet<VLImageButton>(panel->whyMirrorButtonContentView, "whyMirrorButton");
  panel->hideWhyMirrorButton =
      rightPanelOutlet<VLImageButton>(panel->whyMirrorButtonContentView, "hideWhyMirrorButton");
  panel->hideWhyMirrorButton->setFixedSize(16, 16);
  linkRow->addWidget(panel->whyMirrorButton, 1);
  linkRow->addWidget(panel->hideWhyMirrorButton);
  outer->addWidget(panel->whyMirrorButtonContentView);

  // Actions go to the panel.
  QObject::connect(panel->bgSwitch, &VLSwitchButton::action, panel, [panel](VLSwitchButton* s) { panel->bgSwitchAction(s); });
  QObject::connect(panel->blurSlider, &TQSliderView::action, panel,
                   [panel](TQSliderView* s) { panel->blurSliderValueChanged(s); });
  for (VLImageButton* button : {panel->automaticButton, panel->lowQuanlityButton, panel->standartQuanlityButton,
                                panel->hightQuanlityButton, panel->highestQuanlityButton}) {
    QObject::connect(button, &QAbstractButton::clicked, panel, [panel, button] { panel->qualitySwitchAction(button); });
  }
  QObject::connect(panel->whyMirrorButton, &QAbstractButton::clicked, panel,
                   [panel] { panel->showWhyMirrorAction(panel->whyMirrorButton); });
  QObject::connect(panel->hideWhyMirrorButton, &QAbstractButton::clicked, panel,
                   [panel] { panel->hideWhyMirrorAction(panel->hideWhyMirrorButton); });
  return panel;
}

const tessivo::NibRegistration gRightPanelNib(QStringLiteral("TQMainRightPanelView"), makeRightPanelLayout);

}  // namespace

// The blur slider's data source: the range, its end labels and the stored level.
class TQMainRightPanelView::SliderSource : public TQSliderViewDataSource {
 public:
  std::vector<double> rangeOf(TQSliderView&) override { return {1.0, 100.0}; }
  QStringList rangeTitleOf(TQSliderView&) override { return {QStringLiteral("0%"), QStringLiteral("100%")}; }
  // Reads the configuration on each request, so a reload of the slider shows the level stored at
  // that moment.
  double rangeSlideValueFor(TQSliderView&) override {
    return TQConfig::sharedOnLocal().storedDouble(RightPanelKey::blurLevel).value_or(kRightPanelDefaultBlur);
  }
  bool isUseTickMarkOf(TQSliderView&) override { return false; }
  bool isEnableOf(TQSliderView&) override { return true; }
};

TQMainRightPanelView::TQMainRightPanelView(QWidget* parent)
    : VLView(parent), sliderSource_(std::make_shared<SliderSource>()) {}

// Defined here, where the classes held by unique_ptr are complete; the header just declares them.
TQMainRightPanelView::~TQMainRightPanelView() = default;

// Replaces the whole environment and then fills the gaps. The engine and the event function can be
// used without a check afterwards; applyBackground has no default and is tested where it is
// called.
void TQMainRightPanelView::setEnvironment(Environment environment) {
  env_ = std::move(environment);
  if (!env_.engine) env_.engine = TQVirtualCamera::shared();
  if (!env_.metric) {
    env_.metric = [](const QString& eventName, const tessivo::HttpParams& params) {
      QLogService::sharedInstance().metric(eventName, params);
    };
  }
  if (env_.serviceName.empty()) env_.serviceName = Zorvid::kAssistantServiceName;
}

int TQMainRightPanelView::hightOfWhyMirrorContentView() const { return linkRowHeight_; }

// The height is remembered even without a row view, as the hide animation starts from this number.
void TQMainRightPanelView::setLinkRowHeight(int height) {
  linkRowHeight_ = height;
  if (whyMirrorButtonContentView) whyMirrorButtonContentView->setFixedHeight(height);
}

void TQMainRightPanelView::awakeFromNib() {
  // A missing engine means the defaults were not filled yet. The argument is taken by value, so
  // env_ is moved out before it is assigned again and members already given survive.
  if (!env_.engine) setEnvironment(std::move(env_));
  TQConfig& local = TQConfig::sharedOnLocal();
  bgSwitch->setEnabled(true);
  // With nothing stored the switch starts off. State 1 means on, which bgSwitchAction() relies on
  // as well.
  bgSwitch->setState(local.storedBool(RightPanelKey::showBackground).value_or(false) ? 1 : 0);
  // A row hidden earlier starts at height 0 at once, without the animation.
  setLinkRowHeight(local.storedBool(RightPanelKey::hideWhyMirror).value_or(false) ? 0 : kRightPanelLinkRowHeight);

  setBorderWidth(1);
  setBorderColor(rightPanelColor(VLColorStyleEnum::black10));
  const QColor labelColor = rightPanelColor(VLColorStyleEnum::black100);
  const QFont labelFont = rightPanelFont(VLTextStyleEnum::tessivoFieldLable);
  for (auto [label, key] : {std::pair{bgLabel, "showBackground"}, std::pair{blurLabel, "background_blur"},
                            std::pair{qualityLabel, "video_quality"}}) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(labelFont);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, labelColor);
    label->setPalette(palette);
    label->setText(tessivo::localized(QLatin1String(key)));
  }
  previewView->setCornerRadius(4);
  blurSlider->slider()->setAllowsTickMarkValuesOnly(false);
  // The source has to be in place before reloadData(), which is what makes the slider ask for its
  // range and value.
  blurSlider->dataSource = sliderSource_;
  blurSlider->reloadData();

  styleQualityButton(automaticButton, tessivo::localized(QStringLiteral("video_quality_automatic")));
  styleQualityButton(lowQuanlityButton, tessivo::localized(QStringLiteral("video_quality_low")));
  styleQualityButton(standartQuanlityButton, tessivo::localized(QStringLiteral("video_quality_standart")));
  styleQualityButton(hightQuanlityButton, tessivo::localized(QStringLiteral("video_quality_hight")));
  styleQualityButton(highestQuanlityButton, tessivo::localized(QStringLiteral("video_quality_highest")));
  // Filled before the first qualitySwitchAction() call below, which uses this list to uncheck the
  // other buttons.
  qualityButtons_ = {automaticButton, lowQuanlityButton, standartQuanlityButton, hightQuanlityButton,
                     highestQuanlityButton};

  // The stored level's button, when the container holds one with that tag.
  const qint64 level = local.storedInt(RightPanelKey::fpsLevel).value_or(kStandardTag);
  // Used when no button has the stored tag: a stored 17 ends at the button for 15. With nothing
  // stored, the level is 20 and the loop finds that button.
  VLImageButton* initial = lowQuanlityButton;
  for (VLImageButton* button : qualityContainerView->findChildren<VLImageButton*>()) {
    if (button->tag() == level) {
      initial = button;
      break;
    }
  }
  // Takes the same path as a click, so the set-up also stores the level, sets the engine's rate
  // and sends a usage event.
  qualitySwitchAction(initial);

  using Art = tessivo::StyleKitBrevast;
  hideWhyMirrorButton->setImage(Art::imageOfCloseWithBlack100(rightPanelColor(VLColorStyleEnum::black20)));
  whyMirrorButton->setImage(Art::imageOfInfoImageCanvasWithMainBlue100(kRightPanelLinkBlue, kRightPanelWhite, false));
  whyMirrorButton->setStyledTitle(
      QStringLiteral("  ") + tessivo::localized(QStringLiteral("why_does_my_image_appear_flipped")),
      rightPanelFont(VLTextStyleEnum::bodyMSemibold), rightPanelColor(VLColorStyleEnum::mainBlue100));
  whyMirrorButtonContentView->setBackgroundColor(rightPanelColor(VLColorStyleEnum::mainBlue6));
}

// The title is part of both images, unchecked and checked, and not set as button text. The
// accessible name therefore carries it for assistive tools.
void TQMainRightPanelView::styleQualityButton(VLImageButton* button, const QString& title) {
  using Art = tessivo::StyleKitBrevast;
  const QColor black100 = rightPanelColor(VLColorStyleEnum::black100);
  const QColor green = rightPanelColor(VLColorStyleEnum::mainGreen);
  const QColor greenLight = rightPanelColor(VLColorStyleEnum::mainGreenLight);
  const QColor black20 = rightPanelColor(VLColorStyleEnum::black20);
  button->setImage(Art::imageOfTQRadioButtonWithBlack100(black100, green, greenLight, black20, title, false));
  button->setAlternateImage(Art::imageOfTQRadioButtonWithBlack100(black100, green, greenLight, black20, title, true));
  button->setAccessibleName(title);
}

// Makes the sender the single checked button, stores its tag and gives the engine the resulting
// rate. A sender that is not a VLImageButton changes nothing.
void TQMainRightPanelView::qualitySwitchAction(QObject* sender) {
  auto* chosen = qobject_cast<VLImageButton*>(sender);
  if (!chosen) return;
  // A checkable button normally toggles itself on a click, so clicking the current choice would
  // turn it off; this keeps it on.
  chosen->setChecked(true);
  for (VLImageButton* button : qualityButtons_)
    if (button != chosen) button->setChecked(false);
  const int tag = chosen->tag();
  // Stores the tag and not the resulting rate: automatic stays 0 and is worked out again from the
  // benchmark at the next set-up.
  TQConfig::sharedOnLocal().storeInt(tag, RightPanelKey::fpsLevel);
  // A negative tag is raised to 0 first, because the cast to unsigned would turn it into a huge
  // rate.
  uint64_t fps = static_cast<uint64_t>(std::max(tag, 0));
  if (tag == kAutomaticTag) {
    // The benchmark's classes; an unknown or missing class takes the lowest.
    const std::optional<qint64> rated = TQConfig::storedBenchmarkFps();
    // For example, a rated 30 gives 30, while a rated 25 or no rating gives 15.
    fps = rated && (*rated == kStandardTag || *rated == kHighestTag) ? static_cast<uint64_t>(*rated) : kLowTag;
  }
  env_.engine->setFps(fps);
  QQelvoWrapper::logDebug("Switch FPS to " + std::to_string(fps), __FILE__, "qualitySwitchAction(_:)", __LINE__);
  tessivo::HttpParams params;
  params.set(QStringLiteral("fps"), QVariant::fromValue<quint64>(fps));
  env_.metric(QStringLiteral("Tessivo FPS change"), params);
}

void TQMainRightPanelView::bgSwitchAction(QObject*) {
  // Reads the outlet and not the sender, so the argument has no effect on the result.
  const bool show = bgSwitch->state() == 1;
  TQConfig::sharedOnLocal().storeBool(show, RightPanelKey::showBackground);
  env_.engine->setShowBackground(show);
}

void TQMainRightPanelView::blurSliderValueChanged(QObject*) {
  // One save after the slider has rested: each change restarts the wait with the newest value.
  pendingBlur_ = blurSlider->slider()->doubleValue();
  // Made at the first change and reused later. As a child of the panel it is destroyed with it,
  // and a save still waiting then does not run.
  if (!workTimer_) {
    workTimer_ = new QTimer(this);
    workTimer_->setSingleShot(true);
    workTimer_->setInterval(kBlurDelayMilliseconds);
    connect(workTimer_, &QTimer::timeout, this, [this] { storeBlur(pendingBlur_); });
  }
  // Starting a running timer begins the wait anew: changes at 0, 100 and 200 ms lead to one save
  // at about 450 ms.
  workTimer_->start();
}

bool TQMainRightPanelView::blurSavePending() const { return workTimer_ && workTimer_->isActive(); }

// Runs when the timer fires. The value is stored before applyBackground is called, because that
// function works from the stored settings.
void TQMainRightPanelView::storeBlur(double value) {
  TQConfig::sharedOnLocal().storeDouble(value, RightPanelKey::blurLevel);
  if (env_.applyBackground) env_.applyBackground();
  tessivo::HttpParams params;
  // The event carries a tenth of the level: 45 is sent as 4.5.
  params.set(QStringLiteral("blue"), value / 10);
  env_.metric(QStringLiteral("Tessivo Blur change"), params);
}

// Builds the explanation overlay on first use and keeps its controller; later calls just show it
// again.
void TQMainRightPanelView::showWhyMirrorAction(QObject*) {
  if (!whyMirrorViewController_) {
    QWidget* content = window();
    auto controller = std::make_unique<TQWhyMirrorViewController>();
    controller->metric = env_.metric;
    QWidget* overlay = controller->view();
    // Leaving here drops the new controller and keeps nothing, so the next press tries again.
    if (!overlay || !content) return;
    // Hidden and fully transparent while it is moved into the window; the call at the end of the
    // method makes it appear.
    overlay->setVisible(false);
    controller->setAlpha(0);
    // Over the whole window, following its size.
    overlay->setParent(content);
    overlay->setGeometry(content->rect());
    controller->followParentSize();
    whyMirrorViewController_ = std::move(controller);
  }
  whyMirrorViewController_->setVisible(true);
}

// Stores the choice before the animation starts, so the row stays hidden at the next set-up even
// if the panel goes away halfway.
void TQMainRightPanelView::hideWhyMirrorAction(QObject*) {
  TQConfig::sharedOnLocal().storeBool(true, RightPanelKey::hideWhyMirror);
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(kRightPanelAnimationMilliseconds);
  // Starts from the current height, so a full row shrinks from 40 to 0 over half a second and a
  // collapsed one does not jump open.
  animation->setStartValue(linkRowHeight_);
  animation->setEndValue(0);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setLinkRowHeight(v.toInt()); });
  // The animation deletes itself when it ends, so no pointer to it is kept.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Needs the environment filled, since it asks the engine for the device and application name. The
// members are assigned after the session has opened, so a failed attempt leaves them as they were
// and the caller can try again later.
bool TQMainRightPanelView::setupCameraPreview() {
  // Once set up, the session stays; a second call only answers.
  if (redevurFound_) return true;
  const std::string device = env_.engine->media();
  auto session = TQPreviewSession::open(env_.engine->appName(), device, previewView->frames(), env_.serviceName);
  if (!session) return redevurFound_;
  cameraDevice_ = device;
  // Clears the Qt parent, leaving the unique_ptr as the sole owner; a parent would delete the
  // session a second time.
  session->setParent(nullptr);
  cameraSession_ = std::move(session);
  redevurFound_ = true;
  return redevurFound_;
}
