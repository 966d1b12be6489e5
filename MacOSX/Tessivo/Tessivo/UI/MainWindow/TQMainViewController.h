// The main window's content controller: chooses the virtual device, keeps the camera list and the
// chosen camera, hands both and the background to the camera engine, reacts to USB devices, and
// lays out the window's header, menu, content box and settings panel.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Helpers/Relay.h"
#include "Services/HttpClient.h"
#include "UI/Base/VLView.h"
#include "UI/Base/VLViewController.h"
#include "UI/Controls/TQItemType.h"
#include "UI/Controls/TQTitleBarView.h"
#include "UI/MainWindow/TQMainLeftPanelView.h"
#include "VirtualCamera/VLMediaDeviceModel.h"
#include "VirtualCamera/VLUSBWatcher.h"

class QPropertyAnimation;
class QWidget;
class TQVirtualCamera;
namespace Zorvid {
class IpcBridge;
}

class TQMainViewController : public VLViewController {
  Q_OBJECT

 public:
  using Camera = std::shared_ptr<VLMediaDeviceModel>;
  using CameraList = std::vector<Camera>;
  using Task = std::function<void()>;

  // What the controller reaches outside itself. Every empty member takes its default.
  struct Environment {
    // The camera engine; default TQVirtualCamera::shared().
    std::shared_ptr<TQVirtualCamera> engine;
    // The extraction library's camera names; default VLUSBWatcher::cameras().
    std::function<std::vector<std::string>()> cameraNames;
    // The USB watcher's monitor; default the system's.
    VLUSBWatcher::MonitorFactory usbMonitors;
    // On the watcher's thread, at the start (true) and whenever video devices come or go: brings
    // the listener units of the loopback devices in line (at the start the whole installation)
    // and gives the v4l2loopback devices labelled "Tessivo"; default the installer's.
    std::function<std::vector<std::string>(bool starting)> matchLoopbackListeners;
    // Runs a task on the main thread after a delay, dropped when the controller is gone; default a
    // single-shot timer bound to the controller.
    std::function<void(std::chrono::milliseconds, Task)> schedule;
    // One usage event; default the shared metrics client.
    std::function<void(const QString& eventName, const tessivo::HttpParams& params)> metric;
    // The image file of the stored "backgroundName" record; default the background store's.
    std::function<std::optional<std::string>()> storedBackgroundImage;
    // The folder searched for the camera plug-in bundle; default the application's resources.
    std::optional<std::string> driverPath;
    // Whether the settings panel found the virtual camera and made its preview session.
    std::function<bool()> setupCameraPreview;
    // The settings panel's preview session: none while there is none, else whether it runs.
    std::function<std::optional<bool>()> previewRunning;
    std::function<void()> startPreview;
    std::function<void()> stopPreview;
    // The settings panel's automatic frame-rate choice, as if the user clicked it.
    std::function<void()> chooseAutomaticFrameRate;
    // The application's quit path; default quits the application.
    std::function<void(bool confirmed)> quit;
    // Whether there are video devices this user may not open (not in their group); default the
    // capture layer's look at /dev.
    std::function<bool()> videoDevicesRefused;
  };

  explicit TQMainViewController(Environment environment = {}, QObject* parent = nullptr);
  ~TQMainViewController() override;

  // ---- Cameras and the engine ----
  void startCameraEngine();
  void loadVirtualCamera();
  void checkCameraAccess();
  void refreshCameras();
  void selectDefaultCamera();
  // The device path loadVirtualCamera() chose: the highest "/tessivo/video<n>" the assistant
  // knows, else one made for this window ("" when it could not be made).
  const std::string& currentDevice() const { return currentDevice_; }

  tessivo::Relay<CameraList>& cameras() { return cameras_; }
  // What the user is told while no camera is listed (the camera picker and the preview say it);
  // empty while cameras are listed and before the first look.
  tessivo::Relay<QString>& noCameraNotice() { return noCameraNotice_; }
  // That notice: no camera at all, or video devices this user may not open.
  static QString noCameraNoticeText(bool devicesRefused);
  const Camera& selectedCamera() const { return selectedCamera_; }
  // Every assignment, also of the chosen entry, runs the selection steps.
  void setSelectedCamera(Camera camera);
  // Runs `task` on the main thread after `delay` through the window's scheduler; pages delay their
  // work through it too.
  void schedule(std::chrono::milliseconds delay, Task task);

  // USB watcher events, on the main thread.
  void haveNewCamera();
  void removedCamera(const std::string& name);

  // True while no v4l2loopback device labelled "Tessivo" exists, so other programs cannot see
  // the camera; false until the first look.
  tessivo::Relay<bool>& loopbackMissing() { return loopbackMissing_; }
  // The loopback devices found (on the main thread); logged at the start and on every change.
  void loopbackDevicesFound(const std::vector<std::string>& devices, bool starting);

  // ---- Background and retry ----
  // Hands the stored blur level (only when no background is given), the background's picture and
  // the stored mode to the engine, in that order: the engine builds its effect when the mode is
  // set. A background is given as the absolute path of its image file.
  void applyBackground(const std::optional<std::string>& backgroundImage);
  void showCameraSetupRetryAlert();

  // ---- Window ----
  void buildPanels();
  void showContent(TQItemType type);
  void startPreviewIfNeeded();
  // Fades the window in or out over half a second; the completion runs once, afterwards. Showing
  // also un-minimises, raises and activates it. Nothing happens, completion included, while the
  // view is in no window.
  void setWindowVisible(bool visible, Task completion);
  // The window the view is in; none while it is in none.
  QWidget* hostWindow();

  // Title bar buttons and drags.
  void closeClicked();
  void minimizeClicked();
  void needMoveWindowTo(const QPoint& origin);

  // Parts of the window (set when the view loads).
  QWidget* headerContainerView() const { return headerContainerView_; }
  VLView* leftPanelContainerView() const { return leftPanelContainerView_; }
  VLView* rightPanelContainerView() const { return rightPanelContainerView_; }
  QWidget* mainContentBox() const { return mainContentBox_; }
  QWidget* mainContentView() const;
  QWidget* rightPanelView() const { return rightPanelView_; }
  TQMainLeftPanelView* leftPanelView() const { return leftPanelView_; }
  TQTitleBarView* titleBarView() const { return titleBarView_; }
  // The retry alert's panel while one is shown.
  QObject* retryPanel() const { return retryPanel_; }
  VLViewController* content(TQItemType type) const;

  // Camera order, by insertion from the second entry on: an entry moves one place to the front
  // while it goes before the entry there (a depth camera always; one titled "Built-in" never;
  // otherwise when its title is the greater).
  static void sortCameras(CameraList& list);
  // The camera name the extraction library uses for a removed USB device's name.
  static std::string cameraNameForUSBName(const std::string& usbName);
  // The device to use of the assistant's list: the highest number, the later one of equal
  // numbers; none when no path carries a number.
  static std::optional<std::string> chooseDevice(const std::vector<std::string>& devices);

  // Built once the view loads: the layout's widgets, for the controller to fill.
  struct Layout;

 protected:
  void viewDidLoad() override;
  void viewDidAppear() override;

 private:
  class Delegate;
  struct Anchor;
  // The title bar holds its delegate weakly: this one, owned here, passes its calls on.
  class TitleBarDelegate : public TQTitleBarViewDelegate {
   public:
    explicit TitleBarDelegate(TQMainViewController* owner);
    void closeClicked() override;
    void minimizeClicked() override;
    void needMoveWindowTo(QPoint origin) override;

   private:
    QPointer<TQMainViewController> owner_;
  };

  void dropCameras(const std::string& cameraName);
  // Says why the list is empty, or nothing once it is not.
  void updateNoCameraNotice();
  // Runs `task` on the main thread from any thread, unless the controller is gone by then.
  void postToMain(Task task);
  void setBoxContent(QWidget* view);
  // Ends the current fade: hides the window when a hide reached its end, then its completion.
  void finishFade(bool reachedEnd);

  Environment env_;
  std::shared_ptr<TQVirtualCamera> virtualCamera_;
  std::shared_ptr<Anchor> anchor_;
  std::shared_ptr<Delegate> usbDelegate_;
  std::unique_ptr<VLUSBWatcher> usbWatcher_;
  std::unique_ptr<Zorvid::IpcBridge> notices_;
  tessivo::Relay<CameraList> cameras_{CameraList{}};
  tessivo::Relay<bool> loopbackMissing_{false};
  tessivo::Relay<QString> noCameraNotice_{QString()};
  Camera selectedCamera_;
  std::string currentDevice_;
  QPointer<QObject> retryPanel_;
  QPointer<QPropertyAnimation> fade_;
  Task fadeCompletion_;
  bool fadeHides_ = false;

  QPointer<QWidget> headerContainerView_;
  QPointer<VLView> leftPanelContainerView_;
  QPointer<VLView> rightPanelContainerView_;
  QPointer<QWidget> mainContentBox_;
  QPointer<QWidget> rightPanelView_;
  QPointer<TQMainLeftPanelView> leftPanelView_;
  QPointer<TQTitleBarView> titleBarView_;
  std::shared_ptr<TitleBarDelegate> titleBarDelegate_;
  std::unordered_map<TQItemType, std::unique_ptr<VLViewController>> contents_;
};
