// A camera plug-in for tests: implements only what every camera must, so that it inherits every
// default of the interface; its factory's behaviour is set through an exported control block.
#include <cwchar>
#include <stdexcept>
#include <string>

#include "cameras/Camera.h"
#include "test_camera_plugin.h"

namespace {

// Supplies a camera that a test can steer and observe through one shared block. The caller gets
// the address of gControl from testcam_control, sets mode before calling openCamera, then reads
// back the counters and the recorded arguments. openCamera and, where it is built in, queryCamera
// create a TestCamera on the heap, which reports its updates, exposure and destruction to the same
// block. The counters run on across cameras, so a test that needs fresh values has to reset them.
TestCamControl gControl;

class TestCamera : public Camera {
public:
  // The destructor is private, so callers must release a camera here, which also keeps the
  // destroyed count right.
  void Destroy() override {
    ++gControl.destroyed;
    delete this;
  }
  // A frame without a 640x480 buffer of 3 bytes per pixel gets -2 before the count rises, so
  // refused frames leave updates alone.
  int update(vmo::ICameraFrame* frame) override {
    auto ref = frame->GetBufferRef(vmo::ICameraFrame::BUFFER_BGR);
    if (!ref.data || ref.width != getColorWidth() || ref.height != getColorHeight() || ref.bytesPerPixel != 3)
      return -2;
    ++gControl.updates;
    // Each byte carries the update count modulo 256: the third update paints 3, the 256th paints
    // 0.
    for (int i = 0; i < ref.width * ref.height * 3; ++i) ref.data[i] = uint8_t(gControl.updates);
    frame->SetProperty(vmo::ICameraFrame::PROP_FRAME_INDEX, gControl.updates);
    return 0;
  }
  int getName(wchar_t* buffer, int length) override {
    std::wstring name = L"Test Camera " + std::to_wstring(TESTCAM_TYPE);
    // Leaves room for the terminator: a length of 5 gives "Test".
    if (int(name.size()) >= length) name.resize(size_t(length - 1));
    std::wmemcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
  }
  int getUV(short, short, short, int& u, int& v) override {
    u = 1;
    v = 2;
    return 0;
  }
  bool isConnected() override { return true; }
  bool isEnabled() override { return enabled; }
  bool isCalibrated() override { return true; }
  int getColorWidth() override { return 640; }
  int getColorHeight() override { return 480; }
  int getDepthWidth() override { return TESTCAM_TYPE == 2 ? 320 : -1; }
  int getDepthHeight() override { return TESTCAM_TYPE == 2 ? 240 : -1; }
  int getType() override { return TESTCAM_TYPE; }
  int getFamily() override { return TESTCAM_TYPE == 2 ? 0 : 7; }
  int getFocalLength_Depth(float*, float*) override { return -1; }
  int getFocalLength_Color(float*, float*) override { return -1; }
  bool GetCameraProp(CameraProp prop, int& value, bool&, bool&) override {
    if (prop != CAMERA_PROP_EXPOSURE) return false;
    // The exposure lives in gControl, so it outlasts the camera.
    value = gControl.exposure;
    return true;
  }
  bool SetCameraProp(CameraProp prop, int value, bool, bool) override {
    if (prop != CAMERA_PROP_EXPOSURE) return false;
    gControl.exposure = value;
    return true;
  }
  bool GetRangeCameraProp(CameraProp prop, int& min, int& max, int& step, int& def, bool&, bool&) override {
    if (prop != CAMERA_PROP_EXPOSURE) return false;
    min = 1;
    max = 33;
    step = 1;
    def = 33;
    return true;
  }

  bool enabled = true;

private:
  ~TestCamera() override = default;
};

}  // namespace

CAMERA_PLUGIN_EXPORT TestCamControl* testcam_control() { return &gControl; }

#ifndef TESTCAM_NO_ENTRY
CAMERA_PLUGIN_EXPORT Camera* openCamera(const char* recordingPath, int mode, const char* calibrationPath, int index,
                                        std::wstring name, int width, int height, bool vertical, int extra) {
  // Building a std::string from a null pointer is undefined, so null is recorded as text.
  gControl.recordingPath = recordingPath ? recordingPath : "(null)";
  gControl.calibrationPath = calibrationPath ? calibrationPath : "(null)";
  gControl.openMode = mode;
  gControl.index = index;
  gControl.name = name;
  gControl.width = width;
  gControl.height = height;
  gControl.vertical = vertical;
  gControl.extra = extra;
  // Throwing after the arguments are stored but before the camera is made leaves them readable and
  // created unchanged.
  if (gControl.mode == 3) throw std::runtime_error("boom");
  if (gControl.mode == 4) throw 42;
  auto* cam = new TestCamera;
  ++gControl.created;
  if (gControl.mode == 1) {
    cam->Destroy();  // a factory that fails releases what it made
    return nullptr;
  }
  cam->enabled = gControl.mode != 2;
  return cam;
}
#endif

#ifdef TESTCAM_QUERY
CAMERA_PLUGIN_EXPORT Camera* queryCamera() {
  ++gControl.queried;
  ++gControl.created;
  return new TestCamera;
}
#endif
