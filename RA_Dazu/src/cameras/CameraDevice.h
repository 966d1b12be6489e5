// CameraDevice: loads the camera plug-in of a camera type (or a recording replay), caches the
// camera's geometry and forwards calls only while a camera is open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cameras/Camera.h"

namespace vmo {

// The extractor's recording-replay record; a replay camera stores its frame count in it.
struct ReplayRecord {
  int64_t frameCount = 0;
};

class CameraDevice {
public:
  struct SizeCache {
    int32_t width = -1;
    int32_t height = -1;
  };

  CameraDevice();
  // Opens at once: the type, the recording path, empty texts, index 0, size 0x0, no replay record.
  CameraDevice(int type, const std::string& recordingPath);
  virtual ~CameraDevice();
  CameraDevice(const CameraDevice&) = delete;
  CameraDevice& operator=(const CameraDevice&) = delete;

  // Opens the camera of `type` (0 probes the plug-ins; a recording path opens a replay and writes
  // its type back). Plug-ins are "lib" + name + ".so" in `pluginFolder`, or when that is empty in
  // this library's own folder; a relative folder is refused. 0 when a camera is open, else -1.
  virtual int OpenCameraDll(int& type, const std::string& recordingPath, const std::string& calibrationPath,
                            int cameraIndex, const std::wstring& cameraName, const std::string& pluginFolder,
                            int width, int height, bool vertical, bool forceColor, ReplayRecord* replayRecord,
                            int extra);
  // Takes a camera made in-process (a test's fake, say) as if a plug-in had opened it: closes any
  // open one first; 0 when the camera is enabled, else -1 and none is open.
  int OpenCamera(CameraPtr camera);
  // 0 when a camera was open, -1 when none was; afterwards none is.
  virtual int close();
  // The camera's answer while connected (0, -1 no new picture, -2 no usable picture), else -1.
  virtual int update(vmo::ICameraFrame* frame);

  // Any attached camera, by probing; 0 when one answered.
  int QueryCamera(const std::string& pluginFolder);
  void setOpenMode(int mode) { openMode_ = mode; }

  // Forwarders: each answers its failure value without touching a camera while none is connected.
  int getName(wchar_t* buffer, int length);
  int getUV(short x, short y, short z, int& u, int& v);
  int getUVFromFrame(vmo::ICameraFrame* frame, short x, short y, short z, int& u, int& v);
  int setCameraAngleVertical(int angle);
  int getCameraAngleVertical();
  bool isConnected();
  bool GetCameraProp(CameraProp prop, int& value);
  bool SetCameraProp(CameraProp prop, int value, bool autoMode, bool manualMode);
  bool GetRangeCameraProp(CameraProp prop, int& min, int& max);
  bool setMirror(bool mirror);
  bool ResetFrameIndex();
  bool GetVideoProp(VideoProp prop, int& value, bool& autoMode);
  bool SetVideoProp(VideoProp prop, int value, bool autoMode);
  bool GetRangeVideoProp(VideoProp prop, int& min, int& max, int& step, int& def, bool& autoMode);
  bool GetCameraProp(CameraProp prop, int& value, bool& autoMode, bool& manualMode);
  bool GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool& autoMode,
                          bool& manualMode);
  int GetCameraIFace(void** iface);
  bool GetExtendedCameraProp(const std::string& name, bool& value);
  bool GetExtendedCameraProp(const std::string& name, cv::Mat& value);
  int reset();
  int getSerialNumber(std::string& serial);
  int GetIntrinsics(float& fx, float& fy, float& cx, float& cy, Camera::CameraType type);

  // The state the extractor reads after an open.
  bool connected() const { return connected_; }
  bool calibrated() const { return calibrated_; }
  int cameraType() const { return cameraType_; }
  int cameraFamily() const { return cameraFamily_; }
  SizeCache colorSize() const { return colorSizeCache_; }
  SizeCache depthSize() const { return depthSizeCache_; }
  // The open camera, for the few direct questions the extractor asks; null when none is open.
  Camera* camera() const { return connected_ ? camera_.get() : nullptr; }

  // The folder this library was loaded from (absolute, from dladdr); empty when unknown.
  static std::string OwnFolder();
  // The plug-in file name of a camera type ("libcamsource.so"), empty for a type without one.
  static std::string PluginFileOf(int type);

private:
  bool LoadPluginLibrary(const std::string& path);
  int LoadAndOpen(const std::string& path, const std::string& recordingPath, const std::string& calibrationPath,
                  int cameraIndex, const std::wstring& cameraName, int width, int height, bool vertical, int extra);
  int FinishOpen();
  // Folder + "/" + file, or empty (and logged) when the folder is not absolute.
  std::string PluginPath(const std::string& pluginFolder, const std::string& file) const;

  void* library_ = nullptr;
  std::vector<std::string> pluginFiles_;
  CameraPtr camera_;
  bool connected_ = false;
  bool calibrated_ = false;
  int32_t cameraType_ = -1;
  int32_t cameraFamily_ = -1;
  SizeCache colorSizeCache_;
  SizeCache depthSizeCache_;
  int32_t openMode_ = 1;
};

}  // namespace vmo
