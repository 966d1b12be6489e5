// The application's peer of the virtual-camera assistant: devices, broadcasting, frames, notices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zorvid/scaling.h"
#include "zorvid/video_format.h"
#include "zorvid/video_frame.h"

namespace Zorvid {

class IpcBridgePrivate;
struct IpcBridgeCallbacks;

class IpcBridge {
public:
  enum ServerState { Available = 0, Unavailable = 1 };

  using ServerStateChangedFunc = void (*)(void* userData, ServerState state);
  using FrameReadyFunc = void (*)(void* userData, const std::string& device, const VideoFrame& frame);
  using DeviceFunc = void (*)(void* userData, const std::string& device);
  using ListenerFunc = void (*)(void* userData, const std::string& device, const std::string& listener);
  using BroadcastingFunc = void (*)(void* userData, const std::string& device, const std::string& broadcaster);
  using MirrorFunc = void (*)(void* userData, const std::string& device, bool horizontal, bool vertical);
  using ScalingFunc = void (*)(void* userData, const std::string& device, Scaling scaling);
  using AspectRatioFunc = void (*)(void* userData, const std::string& device, AspectRatio aspect);
  using SwapRgbFunc = void (*)(void* userData, const std::string& device, bool swap);

  IpcBridge();
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  // Callback lists: connect appends unless the function is null or the pair is listed already;
  // disconnect removes the first equal pair.
  void connectServerStateChanged(void* userData, ServerStateChangedFunc func);
  void disconnectServerStateChanged(void* userData, ServerStateChangedFunc func);
  void connectFrameReady(void* userData, FrameReadyFunc func);
  void disconnectFrameReady(void* userData, FrameReadyFunc func);
  void connectDeviceAdded(void* userData, DeviceFunc func);
  void disconnectDeviceAdded(void* userData, DeviceFunc func);
  void connectDeviceRemoved(void* userData, DeviceFunc func);
  void disconnectDeviceRemoved(void* userData, DeviceFunc func);
  void connectListenerAdded(void* userData, ListenerFunc func);
  void disconnectListenerAdded(void* userData, ListenerFunc func);
  void connectListenerRemoved(void* userData, ListenerFunc func);
  void disconnectListenerRemoved(void* userData, ListenerFunc func);
  void connectBroadcastingChanged(void* userData, BroadcastingFunc func);
  void disconnectBroadcastingChanged(void* userData, BroadcastingFunc func);
  void connectMirrorChanged(void* userData, MirrorFunc func);
  void disconnectMirrorChanged(void* userData, MirrorFunc func);
  void connectScalingChanged(void* userData, ScalingFunc func);
  void disconnectScalingChanged(void* userData, ScalingFunc func);
  void connectAspectRatioChanged(void* userData, AspectRatioFunc func);
  void disconnectAspectRatioChanged(void* userData, AspectRatioFunc func);
  void connectSwapRgbChanged(void* userData, SwapRgbFunc func);
  void disconnectSwapRgbChanged(void* userData, SwapRgbFunc func);

  std::wstring errorMessage() const;

  std::vector<std::wstring> availableDrivers() const;
  std::wstring driver() const;
  std::vector<std::wstring> availableRootMethods() const;
  std::wstring rootMethod() const;
  std::vector<std::wstring> driverPaths() const;
  void setDriverPaths(const std::vector<std::wstring>& paths);

  // Registers as a client (listener) or server (broadcaster) peer.
  bool connectService(bool asClient);
  void disconnectService();
  // The port name the assistant gave this bridge; empty while not registered.
  std::string portName() const;

  // Queries and setters of the assistant's devices.
  std::vector<std::string> listDevices();
  std::wstring description(const std::string& device);
  std::vector<VideoFormat> formats(const std::string& device);
  std::string broadcaster(const std::string& device);
  bool isHorizontalMirrored(const std::string& device);
  bool isVerticalMirrored(const std::string& device);
  Scaling scalingMode(const std::string& device);
  AspectRatio aspectRatioMode(const std::string& device);
  bool swapRgb(const std::string& device);
  std::vector<std::string> listeners(const std::string& device);
  bool addListener(const std::string& device);
  bool removeListener(const std::string& device);
  void setMirroring(const std::string& device, bool horizontal, bool vertical);
  void setScaling(const std::string& device, Scaling scaling);
  void setAspectRatio(const std::string& device, AspectRatio aspect);
  void setSwapRgb(const std::string& device, bool swap);

  // Devices and broadcasting.
  std::string deviceCreate(const std::wstring& description, const std::vector<VideoFormat>& formats);
  bool deviceDestroy(const std::string& device);
  bool changeDescription(const std::string& device, const std::wstring& description);
  bool destroyAllDevices();
  bool deviceStart(const std::string& device, const VideoFormat& format);
  void deviceStop(const std::string& device);
  // One copy of the frame into a new surface, sent and waited for.
  bool write(const std::string& device, const VideoFrame& frame);

  // Installation of the camera plug-in and the assistant's service.
  bool checkDaemon();
  void uninstallPlugin();
  void forceDestroyDaemon();

private:
  friend class IpcBridgePrivate;
  // Shared with the process-wide list, so a message being dispatched never outlives them.
  std::shared_ptr<IpcBridgeCallbacks> callbacks_;
  std::shared_ptr<IpcBridgePrivate> d;
};

}  // namespace Zorvid
