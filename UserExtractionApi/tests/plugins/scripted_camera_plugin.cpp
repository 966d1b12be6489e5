// A camera plug-in for the extractor's tests: its geometry, its update results and its answers
// come from an exported control block, and it records what the extractor asked of it.
#include <cstring>
#include <cwchar>

#include "cameras/Camera.h"
#include "scripted_camera.h"

namespace {

// The test reaches this block through scriptcam_control, while openCamera and the cameras it makes
// read and update it from whichever thread calls them, so its mutex guards each access made here.
// Size, family, hardware version and the enabled flag are copied into a camera when it opens;
// changing them later affects only the next one opened. The script, picture, name, connected flag
// and mirror answer are read on each call and take effect at once.
ScriptedCamControl gControl;

class ScriptedCamera : public Camera {
public:
  // The private destructor makes this the way to free a camera, so the pointer is dead once it
  // returns.
  void Destroy() override {
    {
      std::lock_guard lock(gControl.mutex);
      ++gControl.destroyed;
    }
    delete this;
  }
  // Each call uses up one script entry, and a non-zero result returns before the frame is touched.
  // With script {-1, 0} and afterScript 5, the calls give -1, then a picture, then 5.
  int update(vmo::ICameraFrame* frame) override {
    std::lock_guard lock(gControl.mutex);
    ++gControl.updates;
    int rc = gControl.afterScript;
    if (!gControl.script.empty()) {
      rc = gControl.script.front();
      gControl.script.pop_front();
    }
    if (rc != 0) return rc;
    auto ref = frame->GetBufferRef(vmo::ICameraFrame::BUFFER_BGR);
    // The buffer must match the size fixed at opening. A mismatch has already used its script
    // entry and counted as an update, but not as a delivery.
    if (!ref.data || ref.width != width_ || ref.height != height_ || ref.bytesPerPixel != 3) return -2;
    ++gControl.delivered;
    const size_t bytes = size_t(ref.width) * size_t(ref.height) * 3;
    // A picture of another length is ignored in favour of the fill. At 64 x 48 it needs 9216
    // bytes; otherwise delivery 1 fills with 1 and delivery 256 with 0.
    if (gControl.picture.size() == bytes) {
      std::memcpy(ref.data, gControl.picture.data(), bytes);
    } else {
      std::memset(ref.data, gControl.delivered & 0xff, bytes);
    }
    frame->SetProperty(vmo::ICameraFrame::PROP_FRAME_INDEX, gControl.delivered);
    frame->SetProperty(vmo::ICameraFrame::PROP_TIMESTAMP, 1000 + gControl.delivered);
    return 0;
  }
  int getName(wchar_t* buffer, int length) override {
    std::lock_guard lock(gControl.mutex);
    std::wstring name = gControl.name;
    // The length includes the terminator: with 5, "Scripted Camera" is cut to "Scri".
    if (int(name.size()) >= length) name.resize(size_t(length - 1));
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
  }
  int getUV(short, short, short, int&, int&) override { return -1; }
  bool isConnected() override {
    std::lock_guard lock(gControl.mutex);
    return gControl.connected;
  }
  bool isEnabled() override { return enabled_; }
  bool isCalibrated() override { return true; }
  int getColorWidth() override { return width_; }
  int getColorHeight() override { return height_; }
  int getDepthWidth() override { return depthWidth_; }
  int getDepthHeight() override { return depthHeight_; }
  int getType() override { return SCRIPTCAM_TYPE; }
  int getFamily() override { return family_; }
  const char* getHardwareVersion() override { return hardware_.c_str(); }
  int getFocalLength_Depth(float*, float*) override { return -1; }
  int getFocalLength_Color(float* fx, float* fy) override {
    *fx = 500.0f;
    *fy = 510.0f;
    return 0;
  }
  bool GetCameraProp(CameraProp, int&, bool&, bool&) override { return false; }
  bool SetCameraProp(CameraProp prop, int value, bool, bool) override {
    std::lock_guard lock(gControl.mutex);
    gControl.setProps.emplace_back(int(prop), value);
    return true;
  }
  bool GetRangeCameraProp(CameraProp, int&, int&, int&, int&, bool&, bool&) override { return false; }
  bool setMirror(bool mirror) override {
    std::lock_guard lock(gControl.mutex);
    gControl.lastMirror = mirror;
    return gControl.mirrorAnswer;
  }

  int width_ = 0, height_ = 0, depthWidth_ = -1, depthHeight_ = -1, family_ = 0;
  bool enabled_ = true;
  std::string hardware_;

private:
  ~ScriptedCamera() override = default;
};

}  // namespace

CAMERA_PLUGIN_EXPORT ScriptedCamControl* scriptcam_control() { return &gControl; }

CAMERA_PLUGIN_EXPORT Camera* openCamera(const char* recordingPath, int, const char* calibrationPath, int index,
                                        std::wstring name, int width, int height, bool vertical, int) {
  std::lock_guard lock(gControl.mutex);
  // A std::string cannot be built from a null pointer, and the marker keeps null apart from an
  // empty path. The request is recorded before openFails is looked at, so a failed opening still
  // shows its arguments.
  gControl.recordingPath = recordingPath ? recordingPath : "(null)";
  gControl.calibrationPath = calibrationPath ? calibrationPath : "(null)";
  gControl.index = index;
  gControl.openedName = name;
  gControl.width = width;
  gControl.height = height;
  gControl.vertical = vertical;
  if (gControl.openFails) return nullptr;
  auto* cam = new ScriptedCamera;
  ++gControl.opened;
  // A requested size is honoured, as the colour plug-ins do.
  cam->width_ = width > 0 ? width : gControl.colorWidth;
  cam->height_ = height > 0 ? height : gControl.colorHeight;
  cam->depthWidth_ = gControl.depthWidth;
  cam->depthHeight_ = gControl.depthHeight;
  // Zero counts as a chosen family; only a negative value falls back to the plug-in's own.
  cam->family_ = gControl.family >= 0 ? gControl.family : (SCRIPTCAM_TYPE == 2 ? 0 : 7);
  cam->hardware_ = gControl.hardwareVersion;
  cam->enabled_ = gControl.enabled;
  return cam;
}
