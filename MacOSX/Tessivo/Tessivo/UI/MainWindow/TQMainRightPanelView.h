// The main window's settings panel: the background switch, the blur slider, the live preview of
// the application's own virtual camera, the five quality buttons that choose the extraction frame
// rate, and the link row to the mirror explanation.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/HttpClient.h"
#include "UI/Base/VLView.h"

class QLabel;
class QTimer;
class TQCameraPreviewView;
class TQPreviewSession;
class TQSliderView;
class TQVirtualCamera;
class TQWhyMirrorViewController;
class VLImageButton;
class VLSwitchButton;

class TQMainRightPanelView : public VLView {
  Q_OBJECT

 public:
  // Tags of the quality buttons: 0 chooses from the processor benchmark, the others are the
  // frame rate they select.
  static constexpr int kAutomaticTag = 0;
  static constexpr int kLowTag = 15;
  static constexpr int kStandardTag = 20;
  static constexpr int kHighTag = 25;
  static constexpr int kHighestTag = 30;
  // How long the blur slider must rest before its value is stored and applied.
  static constexpr int kBlurDelayMilliseconds = 250;

  // What the panel reaches outside itself; every empty member takes its default.
  struct Environment {
    // The camera engine; default TQVirtualCamera::shared().
    std::shared_ptr<TQVirtualCamera> engine;
    // One usage event; default the shared metrics client.
    std::function<void(const QString& eventName, const tessivo::HttpParams& params)> metric;
    // Hands the stored background settings to the engine; default nothing.
    std::function<void()> applyBackground;
    // The assistant's service name; default the assistant's own.
    std::string serviceName;
  };

  explicit TQMainRightPanelView(QWidget* parent = nullptr);
  ~TQMainRightPanelView() override;

  // Set by the owner before awakeFromNib().
  void setEnvironment(Environment environment);

  // Outlets, set by the layout.
  QLabel* bgLabel = nullptr;
  VLSwitchButton* bgSwitch = nullptr;
  QLabel* blurLabel = nullptr;
  TQSliderView* blurSlider = nullptr;
  TQCameraPreviewView* previewView = nullptr;
  QLabel* qualityLabel = nullptr;
  QWidget* qualityContainerView = nullptr;
  VLImageButton* automaticButton = nullptr;
  VLImageButton* lowQuanlityButton = nullptr;
  VLImageButton* standartQuanlityButton = nullptr;
  VLImageButton* hightQuanlityButton = nullptr;
  VLImageButton* highestQuanlityButton = nullptr;
  VLView* whyMirrorButtonContentView = nullptr;
  VLImageButton* whyMirrorButton = nullptr;
  VLImageButton* hideWhyMirrorButton = nullptr;
  // The link row's height; 0 collapses it.
  int hightOfWhyMirrorContentView() const;

  // The set-up once the layout has made the panel.
  void awakeFromNib();

  // Control actions.
  void bgSwitchAction(QObject* sender);
  void blurSliderValueChanged(QObject* sender);
  void qualitySwitchAction(QObject* sender);
  void showWhyMirrorAction(QObject* sender);
  void hideWhyMirrorAction(QObject* sender);

  // Finds the engine's device among the assistant's and makes the preview session (not started).
  // True once the preview is set up; false, keeping nothing, while the device is not found.
  bool setupCameraPreview();
  TQPreviewSession* cameraSession() const { return cameraSession_.get(); }
  const std::optional<std::string>& cameraDevice() const { return cameraDevice_; }
  bool redevurFound() const { return redevurFound_; }

  const std::vector<VLImageButton*>& qualityButtons() const { return qualityButtons_; }
  TQWhyMirrorViewController* whyMirrorViewController() const { return whyMirrorViewController_.get(); }
  // The pending blur save, while one waits.
  bool blurSavePending() const;

 private:
  class SliderSource;
  void styleQualityButton(VLImageButton* button, const QString& title);
  void setLinkRowHeight(int height);
  void storeBlur(double value);

  Environment env_;
  std::shared_ptr<SliderSource> sliderSource_;
  std::unique_ptr<TQPreviewSession> cameraSession_;
  std::optional<std::string> cameraDevice_;
  bool redevurFound_ = false;
  std::unique_ptr<TQWhyMirrorViewController> whyMirrorViewController_;
  QPointer<QTimer> workTimer_;
  double pendingBlur_ = 0;
  std::vector<VLImageButton*> qualityButtons_;
  int linkRowHeight_ = 0;
};
