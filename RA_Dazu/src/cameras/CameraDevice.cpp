// Camera plug-in loader: type table, probe order, loading by absolute path, cached geometry and
// forwarders that never reach a missing camera.
#include "cameras/CameraDevice.h"

#include <dlfcn.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include "cameras/ReplayCameras.h"
#include "vmolog.h"

namespace vmo {

namespace {

vmo::logapi::Logger gCameraDeviceLog("CameraDevice");

// Probe order: depth camera, vendor camera, colour camera.
const char* const kProbeFiles[] = {"libDepthSource.so", "libvendorcam.so", "libcamsource.so"};

// Reading dlerror also clears it, so each failure is logged at most once.
void logDlError() {
  if (const char* err = ::dlerror()) VMOLOG(gCameraDeviceLog, 4, err);
}

}  // namespace

// Type 0 and unknown types both give an empty name; OpenCameraDll tells them apart by testing for
// 0 itself.
std::string CameraDevice::PluginFileOf(int type) {
  switch (type) {
    case 2: return "libDepthSource.so";
    case 18: return "libcamsource.so";
    case 19: return "libvendorcam.so";
    default: return {};
  }
}

std::string CameraDevice::OwnFolder() {
  Dl_info info{};
  // The address of this very function identifies the library that contains it; canonical then
  // resolves symbolic links, so the folder is that of the real file.
  if (!::dladdr(reinterpret_cast<void*>(&CameraDevice::OwnFolder), &info) || !info.dli_fname) return {};
  std::error_code ec;
  std::filesystem::path lib = std::filesystem::canonical(info.dli_fname, ec);
  if (ec || !lib.is_absolute()) return {};
  return lib.parent_path().string();
}

CameraDevice::CameraDevice() : pluginFiles_(std::begin(kProbeFiles), std::end(kProbeFiles)) {}

// The delegated constructor fills the probe list before the open uses it. The result of the open
// is not returned, so callers must ask connected(), and a type written back by a replay stays in
// the local parameter.
CameraDevice::CameraDevice(int type, const std::string& recordingPath) : CameraDevice() {
  OpenCameraDll(type, recordingPath, "", 0, L"", "", 0, 0, false, false, nullptr, 0);
}

CameraDevice::~CameraDevice() {
  connected_ = false;
  calibrated_ = false;
  camera_.reset();
  library_ = nullptr;
  pluginFiles_.clear();
}

std::string CameraDevice::PluginPath(const std::string& pluginFolder, const std::string& file) const {
  // Never a bare name (the library search path) nor the working directory: only an absolute folder.
  std::string folder = pluginFolder.empty() ? OwnFolder() : pluginFolder;
  // A folder such as "plugins" is refused here, and the empty result makes LoadPluginLibrary fail
  // without calling dlopen.
  if (folder.empty() || folder[0] != '/') {
    VMOLOG(gCameraDeviceLog, 4, "Plug-in folder is not an absolute path: \"" << folder << "\"");
    return {};
  }
  return folder + "/" + file;
}

bool CameraDevice::LoadPluginLibrary(const std::string& path) {
  ::dlerror();
  // Libraries stay loaded: camera objects' code must outlive every camera.
  library_ = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW);
  // The error state was cleared on entry, so an empty path, already logged by PluginPath, adds no
  // stale message here.
  if (!library_) logDlError();
  return library_ != nullptr;
}

int CameraDevice::LoadAndOpen(const std::string& path, const std::string& recordingPath,
                              const std::string& calibrationPath, int cameraIndex, const std::wstring& cameraName,
                              int width, int height, bool vertical, int extra) {
  if (!LoadPluginLibrary(path)) return -1;
  ::dlerror();
  auto open = reinterpret_cast<OpenCameraFunc>(::dlsym(library_, "openCamera"));
  if (!open) {
    logDlError();
    return -1;
  }
  // From here camera_ owns the plug-in's object and releases it through Destroy. If the plug-in
  // throws, reset is never reached and camera_ keeps its former value.
  camera_.reset(open(recordingPath.c_str(), openMode_, calibrationPath.c_str(), cameraIndex, cameraName, width,
                     height, vertical, extra));
  return camera_ ? 0 : -1;
}

// Common end of every open except QueryCamera: it turns a held camera into a connected one, or
// releases it when it is disabled. The type and family come from the camera itself, not from the
// type requested. close leaves these cached values in place, so they describe an open camera only
// while connected_ is true.
int CameraDevice::FinishOpen() {
  if (!camera_) return -1;
  if (!camera_->isEnabled()) {
    close();
    return -1;
  }
  colorSizeCache_ = {camera_->getColorWidth(), camera_->getColorHeight()};
  depthSizeCache_ = {camera_->getDepthWidth(), camera_->getDepthHeight()};
  calibrated_ = camera_->isCalibrated();
  connected_ = true;
  cameraType_ = camera_->getType();
  cameraFamily_ = camera_->getFamily();
  return 0;
}

int CameraDevice::OpenCameraDll(int& type, const std::string& recordingPath, const std::string& calibrationPath,
                                int cameraIndex, const std::wstring& cameraName, const std::string& pluginFolder,
                                int width, int height, bool vertical, bool forceColor, ReplayRecord* replayRecord,
                                int extra) {
  // The former camera is released first, so it is gone even when the new request is refused.
  close();
  const bool probe = type == 0;
  const std::string file = PluginFileOf(type);
  // A type without a plug-in, such as 5, fails here, before the recording path is considered.
  if (!probe && file.empty()) return -1;

  if (!recordingPath.empty()) {
    // The replay opener may rewrite the caller's type even when it returns no camera; FinishOpen
    // then turns the null into -1.
    camera_ = OpenReplayCamera(recordingPath, cameraName, width, height, forceColor, replayRecord, type);
    return FinishOpen();
  }

  if (probe) {
    for (const std::string& name : pluginFiles_) {
      // The try block sits inside the loop so that a plug-in that throws costs only its own turn
      // and the next one is still probed.
      try {
        LoadAndOpen(PluginPath(pluginFolder, name), recordingPath, calibrationPath, cameraIndex, cameraName, width,
                    height, vertical, extra);
      } catch (const std::exception& e) {
        const char* what = e.what();
        if (what && *what)
          VMOLOG(gCameraDeviceLog, 4, "Unexpected  exception in OpenCameraDll: " << what);
        else
          VMOLOG(gCameraDeviceLog, 4, "Unexpected  exception in OpenCameraDll: UK ");
      } catch (...) {
        VMOLOG(gCameraDeviceLog, 4, "Unexpected  exception in OpenCameraDll: UK ");
      }
      if (camera_) break;  // enabled or not: the first camera ends the probe
    }
  } else {
    VMOLOG(gCameraDeviceLog, 0, "Use specific library with path: " << file);
    LoadAndOpen(PluginPath(pluginFolder, file), recordingPath, calibrationPath, cameraIndex, cameraName, width,
                height, vertical, extra);
  }
  return FinishOpen();
}

// Tries the plug-ins in probe order and prefers queryCamera; only a library without that symbol is
// asked through openCamera. A null camera moves on to the next library. Success needs just a
// camera object: isEnabled is not asked and the cached sizes, type and family are not refreshed.
int CameraDevice::QueryCamera(const std::string& pluginFolder) {
  close();
  for (const std::string& name : pluginFiles_) {
    if (!LoadPluginLibrary(PluginPath(pluginFolder, name))) continue;
    ::dlerror();
    if (auto query = reinterpret_cast<QueryCameraFunc>(::dlsym(library_, "queryCamera"))) {
      camera_.reset(query());
    } else {
      ::dlerror();
      auto open = reinterpret_cast<OpenCameraFunc>(::dlsym(library_, "openCamera"));
      if (!open) {
        logDlError();
        continue;
      }
      // The mode is fixed at 1 here; openMode_ applies only to LoadAndOpen.
      camera_.reset(open("", 1, "", 0, std::wstring(), 0, 0, false, 0));
    }
    if (camera_) {
      connected_ = true;
      return 0;
    }
  }
  return -1;
}

// Ownership passes in with the call, so a disabled camera is destroyed before -1 is returned.
int CameraDevice::OpenCamera(CameraPtr camera) {
  close();
  camera_ = std::move(camera);
  return FinishOpen();
}

// The answer reflects connected_, not camera_: when FinishOpen drops a disabled camera, this
// returns -1 but still releases it. The flags fall before Destroy runs, so connected_ is never
// true without a camera.
int CameraDevice::close() {
  const bool was = connected_;
  connected_ = false;
  calibrated_ = false;
  camera_.reset();
  library_ = nullptr;
  return was ? 0 : -1;
}

int CameraDevice::update(vmo::ICameraFrame* frame) {
  // connected_ is set only once camera_ is known to be non-null, which is why the forwarders test
  // the flag alone before dereferencing.
  if (!connected_ || !frame) return -1;
  return camera_->update(frame);
}

int CameraDevice::getName(wchar_t* buffer, int length) {
  if (!connected_ || !buffer || length < 1) return -1;
  // Any non-zero answer becomes -1 here, whereas update passes the camera's own codes through.
  return camera_->getName(buffer, length) == 0 ? 0 : -1;
}

int CameraDevice::getUV(short x, short y, short z, int& u, int& v) {
  if (!connected_) return -1;
  return camera_->getUV(x, y, z, u, v) == 0 ? 0 : -1;
}

// Answers -1 in every case and leaves u and v unwritten.
int CameraDevice::getUVFromFrame(vmo::ICameraFrame*, short, short, short, int&, int&) { return -1; }

int CameraDevice::setCameraAngleVertical(int angle) {
  // Only cameras that report type 1 or 3 are asked. PluginFileOf has no file for either, so the
  // number has to come from the opened camera's own getType.
  if (!connected_ || (cameraType_ != 1 && cameraType_ != 3)) return -1;
  return camera_->setCameraAngleVertical(angle) == 0 ? 0 : -1;
}

int CameraDevice::getCameraAngleVertical() {
  if (!connected_ || (cameraType_ != 1 && cameraType_ != 3)) return -1;
  return camera_->getCameraAngleVertical();
}

// Asks the camera too, since it may have lost its device while this object still holds it open.
bool CameraDevice::isConnected() { return connected_ && camera_->isConnected(); }

bool CameraDevice::GetCameraProp(CameraProp prop, int& value) {
  // The short overloads supply throwaway flags because the camera interface demands them; callers
  // of this form never see them.
  bool a = false, m = false;
  return connected_ && camera_->GetCameraProp(prop, value, a, m);
}

bool CameraDevice::SetCameraProp(CameraProp prop, int value, bool autoMode, bool manualMode) {
  return connected_ && camera_->SetCameraProp(prop, value, autoMode, manualMode);
}

bool CameraDevice::GetRangeCameraProp(CameraProp prop, int& min, int& max) {
  int step = 0, def = 0;
  bool a = false, m = false;
  return connected_ && camera_->GetRangeCameraProp(prop, min, max, step, def, a, m);
}

bool CameraDevice::setMirror(bool mirror) { return connected_ && camera_->setMirror(mirror); }

// True means only that the request was forwarded, since the camera's own method returns nothing.
bool CameraDevice::ResetFrameIndex() {
  if (!connected_) return false;
  camera_->ResetFrameIndex();
  return true;
}

bool CameraDevice::GetVideoProp(VideoProp prop, int& value, bool& autoMode) {
  return connected_ && camera_->GetVideoProp(prop, value, autoMode);
}

bool CameraDevice::SetVideoProp(VideoProp prop, int value, bool autoMode) {
  return connected_ && camera_->SetVideoProp(prop, value, autoMode);
}

bool CameraDevice::GetRangeVideoProp(VideoProp prop, int& min, int& max, int& step, int& def, bool& autoMode) {
  return connected_ && camera_->GetRangeVideoProp(prop, min, max, step, def, autoMode);
}

bool CameraDevice::GetCameraProp(CameraProp prop, int& value, bool& autoMode, bool& manualMode) {
  return connected_ && camera_->GetCameraProp(prop, value, autoMode, manualMode);
}

bool CameraDevice::GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool& autoMode,
                                      bool& manualMode) {
  return connected_ && camera_->GetRangeCameraProp(prop, min, max, step, def, autoMode, manualMode);
}

int CameraDevice::GetCameraIFace(void** iface) {
  if (!connected_) return -1;
  return camera_->GetCameraIFace(iface);
}

// While nothing is connected the call stops at the flag, so value keeps what the caller put in it.
bool CameraDevice::GetExtendedCameraProp(const std::string& name, bool& value) {
  return connected_ && camera_->GetExtendedCameraProp(name, value);
}

bool CameraDevice::GetExtendedCameraProp(const std::string& name, cv::Mat& value) {
  return connected_ && camera_->GetExtendedCameraProp(name, value);
}

int CameraDevice::reset() {
  if (!connected_) return -1;
  camera_->reset();
  return 0;
}

int CameraDevice::getSerialNumber(std::string& serial) {
  if (!connected_) return -1;
  return camera_->getSerialNumber(serial);
}

// A camera that does not override this answers 0 without writing, so 0 alone does not prove that
// the four values were filled.
int CameraDevice::GetIntrinsics(float& fx, float& fy, float& cx, float& cy, Camera::CameraType type) {
  if (!connected_) return -1;
  return camera_->GetIntrinsics(fx, fy, cx, cy, type);
}

}  // namespace vmo
