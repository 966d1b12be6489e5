// The camera interface's slot order and defaults, and the plug-in loader: types, probe order,
// failure paths that destroy exactly once, forwarders without a camera, where plug-ins load from.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <opencv2/core/mat.hpp>

#include "cameras/Camera.h"
#include "cameras/CameraDevice.h"
#include "frames/VmoFrame2D.h"
#include "test_camera_plugin.h"
#include "vmolog.h"

namespace fs = std::filesystem;

namespace {

// The slot of a virtual member function, from the Itanium ABI's member-pointer form (1 + offset).
template <typename F>
long slotOf(F f) {
  // A member-function pointer is two words here, the function word and an adjustment of this. The
  // assertion stops the build on an ABI with another size, where the copy below would read the
  // wrong bytes.
  static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t));
  ptrdiff_t raw[2];
  // Copying the bytes reads the pointer's representation without a cast the language forbids.
  std::memcpy(raw, &f, sizeof raw);
  // For a virtual function the first word is 1 plus the byte offset into the virtual table. With
  // 8-byte pointers a word of 1 gives slot 0, and 17 gives (17 - 1) / 8 = 2.
  return (raw[0] - 1) / long(sizeof(void*));
}

std::string pluginPath(const char* file) { return std::string(TESTCAM_DIR) + "/" + file; }

// Each test process loads the plug-ins afresh, so their counters start at zero.
TestCamControl* control(const char* file) {
  // Opening a library that is already loaded gives the same object again. The block returned here
  // is therefore the one the plug-in writes to when CameraDevice opens the same file, whichever of
  // the two comes first.
  void* h = ::dlopen(pluginPath(file).c_str(), RTLD_NOW);
  // EXPECT records the failure and carries on, so the null check after it is still needed before
  // dlsym. Callers get null and stop with ASSERT.
  EXPECT_NE(h, nullptr) << ::dlerror();
  if (!h) return nullptr;
  auto f = reinterpret_cast<TestCamControlFunc>(::dlsym(h, "testcam_control"));
  // The handle stays open for the rest of the test process, so the block stays mapped.
  return f ? f() : nullptr;
}

// Records of level 4 on the loader's channel.
struct ErrorLog {
  // The sink captures this, so the object has to stay at one address while it is registered. The
  // mutex member already rules out copies and moves.
  ErrorLog() {
    id = vmo::logapi::AddRecordSink([this](std::string_view ch, int level, std::string_view text) {
      // Other channels and lower levels are dropped before the lock is taken. Level 4 and anything
      // above it is kept.
      if (ch != "CameraDevice" || level < 4) return;
      std::lock_guard<std::mutex> l(m);
      // The text arrives as a view, so it is copied into a string that outlives the logging call.
      lines.emplace_back(text);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // mutex and the vector it uses.
  ~ErrorLog() { vmo::logapi::RemoveRecordSink(id); }
  bool has(const std::string& part) {
    // The sink appends under the same mutex, so a search cannot run while the vector is growing.
    std::lock_guard<std::mutex> l(m);
    for (const auto& s : lines)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  int id;
  std::mutex m;
  // Guarded by m. Lines pile up for the life of the object, so a match may come from any earlier
  // open in the same test.
  std::vector<std::string> lines;
};

// Opens with fixed values for the arguments most tests don't vary; the plug-in's control block
// shows them again, such as "calib.yml" as calibrationPath and 3 as index. The type is passed by
// reference because OpenCameraDll may change it: asking for 18 with a recording leaves 13 in the
// caller's variable.
int open(vmo::CameraDevice& d, int& type, const std::string& folder = TESTCAM_DIR,
         const std::wstring& name = L"", int w = 0, int h = 0, const std::string& recording = "") {
  vmo::ReplayRecord record;
  return d.OpenCameraDll(type, recording, "calib.yml", 3, name, folder, w, h, true, false, &record, 0);
}

// All four sizes are equal and match the 640 x 480 that the test plug-ins report as their colour
// size.
vmo::frame_sizes_t sizes640() {
  vmo::frame_sizes_t s;
  s.colorSize = s.colorProcSize = s.workSize = s.outputSize = cv::Size(640, 480);
  return s;
}

}  // namespace

// Plug-ins are separate binaries, and a virtual call reaches them by slot number, not by name.
// Inserting, removing or moving a virtual function shifts those behind it: one added between
// update and ResetFrameIndex would turn the latter's slot 2 into 3, and an existing plug-in would
// run the wrong function. The table covers slots 0 to 54, and the two GetExtendedCameraProp
// overloads need casts to pick one each.
TEST(CameraInterface, SlotOrderIsTheBinaryInterface) {
  using C = Camera;
  struct Slot {
    long actual;
    long expected;
    // Printed on a mismatch, since the numbers alone would not show which function moved.
    const char* name;
  } slots[] = {
      {slotOf(&C::Destroy), 0, "Destroy"},
      {slotOf(&C::update), 1, "update"},
      {slotOf(&C::ResetFrameIndex), 2, "ResetFrameIndex"},
      {slotOf(&C::getName), 3, "getName"},
      {slotOf(&C::getUV), 4, "getUV"},
      {slotOf(&C::setCameraAngleVertical), 5, "setCameraAngleVertical"},
      {slotOf(&C::getCameraAngleVertical), 6, "getCameraAngleVertical"},
      {slotOf(&C::isConnected), 7, "isConnected"},
      {slotOf(&C::isEnabled), 8, "isEnabled"},
      {slotOf(&C::isCalibrated), 9, "isCalibrated"},
      {slotOf(&C::getColorWidth), 10, "getColorWidth"},
      {slotOf(&C::getColorHeight), 11, "getColorHeight"},
      {slotOf(&C::getDepthWidth), 12, "getDepthWidth"},
      {slotOf(&C::getDepthHeight), 13, "getDepthHeight"},
      {slotOf(&C::getType), 14, "getType"},
      {slotOf(&C::getFamily), 15, "getFamily"},
      {slotOf(&C::getActualColorWidth), 16, "getActualColorWidth"},
      {slotOf(&C::getActualColorHeight), 17, "getActualColorHeight"},
      {slotOf(&C::getHardwareVersion), 18, "getHardwareVersion"},
      {slotOf(&C::getBaseline), 19, "getBaseline"},
      {slotOf(&C::reset), 20, "reset"},
      {slotOf(&C::getFocalLength_Depth), 21, "getFocalLength_Depth"},
      {slotOf(&C::getFocalLength_Color), 22, "getFocalLength_Color"},
      {slotOf(&C::GetVideoProp), 23, "GetVideoProp"},
      {slotOf(&C::SetVideoProp), 24, "SetVideoProp"},
      {slotOf(&C::GetRangeVideoProp), 25, "GetRangeVideoProp"},
      {slotOf(&C::GetCameraProp), 26, "GetCameraProp"},
      {slotOf(&C::SetCameraProp), 27, "SetCameraProp"},
      {slotOf(&C::GetRangeCameraProp), 28, "GetRangeCameraProp"},
      {slotOf(&C::GetCameraIFace), 29, "GetCameraIFace"},
      {slotOf(&C::setMirror), 30, "setMirror"},
      {slotOf(static_cast<bool (C::*)(const std::string&, bool&)>(&C::GetExtendedCameraProp)), 31, "GetExtendedCameraProp(bool)"},
      {slotOf(static_cast<bool (C::*)(const std::string&, cv::Mat&)>(&C::GetExtendedCameraProp)), 32, "GetExtendedCameraProp(Mat)"},
      {slotOf(&C::getSerialNumber), 33, "getSerialNumber"},
      {slotOf(&C::GetIntrinsics), 34, "GetIntrinsics"},
      {slotOf(&C::GetDistortion), 35, "GetDistortion"},
      {slotOf(&C::GetColorExtrinsics), 36, "GetColorExtrinsics"},
      {slotOf(&C::GetNumInstances), 37, "GetNumInstances"},
      {slotOf(&C::GetAeParameters), 38, "GetAeParameters"},
      {slotOf(&C::SetAeParameters), 39, "SetAeParameters"},
      {slotOf(&C::SetCaching), 40, "SetCaching"},
      {slotOf(&C::GetWhiteBalance), 41, "GetWhiteBalance"},
      {slotOf(&C::SetWhiteBalance), 42, "SetWhiteBalance"},
      {slotOf(&C::SetLookUpTable), 43, "SetLookUpTable"},
      {slotOf(&C::DisableLookUpTable), 44, "DisableLookUpTable"},
      {slotOf(&C::SetGamma), 45, "SetGamma"},
      {slotOf(&C::GetCCM), 46, "GetCCM"},
      {slotOf(&C::updateCalibrationFrame), 47, "updateCalibrationFrame"},
      {slotOf(&C::SetLaser), 48, "SetLaser"},
      {slotOf(&C::SetCameraParams), 49, "SetCameraParams"},
      {slotOf(&C::GetCameraParams), 50, "GetCameraParams"},
      {slotOf(&C::writeCamData), 51, "writeCamData"},
      {slotOf(&C::readCamData), 52, "readCamData"},
      {slotOf(&C::GetFrameIdx), 53, "GetFrameIdx"},
      {slotOf(&C::GetCameraErrorCode), 54, "GetCameraErrorCode"},
  };
  // EXPECT lets the loop go on, so one run lists every shifted slot. The first name reported is
  // where the order changed.
  for (const auto& s : slots) EXPECT_EQ(s.actual, s.expected) << s.name;
}

// A device with nothing open must answer each forwarder with its failure value, -1 or false, and
// leave the caller's outputs as they were. The outputs start with recognisable values so that a
// stray write shows up in the sums and string comparisons further down.
TEST(CameraDevice, ForwardersWithoutACameraAnswerTheirFailureValues) {
  vmo::CameraDevice d;
  int i = 7, a = 7, b = 7, c = 7, e = 7;
  bool f1 = true, f2 = true;
  float x = 7, y = 7, z = 7, w = 7;
  wchar_t name[8] = L"keep";
  // Points at a local so that a forwarder which cleared or replaced the pointer would be noticed.
  // The interface's own default does set it to null, so this result must come from the device.
  void* iface = &i;
  std::string serial = "keep";
  cv::Mat m;
  vmo::Frame2D frame(sizes640());

  EXPECT_EQ(d.update(&frame), -1);
  EXPECT_EQ(d.getName(name, 8), -1);
  EXPECT_STREQ(name, L"keep");
  EXPECT_EQ(d.getUV(1, 2, 3, a, b), -1);
  EXPECT_EQ(d.getUVFromFrame(&frame, 1, 2, 3, a, b), -1);
  EXPECT_EQ(d.setCameraAngleVertical(10), -1);
  EXPECT_EQ(d.getCameraAngleVertical(), -1);
  EXPECT_FALSE(d.isConnected());
  // The exposure calls use the short overloads; the gain calls further down use the ones with
  // extra flag outputs. Both forms need their own check for a missing camera.
  EXPECT_FALSE(d.GetCameraProp(CAMERA_PROP_EXPOSURE, i));
  EXPECT_FALSE(d.SetCameraProp(CAMERA_PROP_EXPOSURE, 3, true, true));
  EXPECT_FALSE(d.GetRangeCameraProp(CAMERA_PROP_EXPOSURE, a, b));
  EXPECT_FALSE(d.setMirror(true));
  EXPECT_FALSE(d.ResetFrameIndex());
  EXPECT_FALSE(d.GetVideoProp(VIDEO_PROP_GAIN, i, f1));
  EXPECT_FALSE(d.SetVideoProp(VIDEO_PROP_GAIN, 1, true));
  EXPECT_FALSE(d.GetRangeVideoProp(VIDEO_PROP_GAIN, a, b, c, e, f1));
  EXPECT_FALSE(d.GetCameraProp(CAMERA_PROP_GAIN, i, f1, f2));
  EXPECT_FALSE(d.GetRangeCameraProp(CAMERA_PROP_GAIN, a, b, c, e, f1, f2));
  EXPECT_EQ(d.GetCameraIFace(&iface), -1);
  EXPECT_EQ(iface, &i);
  EXPECT_FALSE(d.GetExtendedCameraProp("x", f1));
  EXPECT_FALSE(d.GetExtendedCameraProp("x", m));
  EXPECT_EQ(d.reset(), -1);
  EXPECT_EQ(d.getSerialNumber(serial), -1);
  EXPECT_EQ(d.GetIntrinsics(x, y, z, w, Camera::CAMERA_TYPE_COLOR), -1);
  // Five ints of 7 make 35, and the four floats on the next line make 28. A forwarder that wrote
  // to one of them would normally change the sum.
  EXPECT_EQ(i + a + b + c + e, 35);
  EXPECT_EQ(x + y + z + w, 28);
  EXPECT_EQ(serial, "keep");
  EXPECT_EQ(d.camera(), nullptr);
  // Closing with nothing open reports -1 and is harmless to repeat.
  EXPECT_EQ(d.close(), -1);
  EXPECT_EQ(d.close(), -1);
  // The cached sizes start at -1, not 0, before a first successful open.
  EXPECT_EQ(d.colorSize().width, -1);
  EXPECT_EQ(d.depthSize().height, -1);
}

// Follows one camera through its whole life: open, cached geometry, forwarders, one frame, close.
// The control block shows what reached the plug-in, and the device's answers show what came back.
TEST(CameraDevice, OpensTheTypesPluginAndCachesItsGeometry) {
  TestCamControl* ctl = control("libcamsource.so");
  ASSERT_NE(ctl, nullptr);
  vmo::CameraDevice d;
  int type = 18;
  // The name holds a character outside ASCII to check that the wide string reaches the plug-in
  // unchanged.
  ASSERT_EQ(open(d, type, TESTCAM_DIR, L"HD Webcam \u00e9", 1280, 720), 0);
  EXPECT_EQ(type, 18);
  EXPECT_EQ(ctl->created, 1);
  EXPECT_EQ(ctl->recordingPath, "");
  EXPECT_EQ(ctl->calibrationPath, "calib.yml");
  EXPECT_EQ(ctl->openMode, 1);
  EXPECT_EQ(ctl->index, 3);
  EXPECT_EQ(ctl->name, L"HD Webcam \u00e9");
  EXPECT_EQ(ctl->width, 1280);
  EXPECT_EQ(ctl->height, 720);
  EXPECT_TRUE(ctl->vertical);
  EXPECT_EQ(ctl->extra, 0);

  EXPECT_TRUE(d.connected());
  EXPECT_TRUE(d.calibrated());
  EXPECT_EQ(d.cameraType(), 18);
  EXPECT_EQ(d.cameraFamily(), 7);
  EXPECT_EQ(d.colorSize().width, 640);
  EXPECT_EQ(d.colorSize().height, 480);
  EXPECT_EQ(d.depthSize().width, -1);

  wchar_t name[100];
  ASSERT_EQ(d.getName(name, 100), 0);
  EXPECT_STREQ(name, L"Test Camera 18");
  // A null buffer or a length of zero is refused even though a camera is open.
  EXPECT_EQ(d.getName(nullptr, 100), -1);
  EXPECT_EQ(d.getName(name, 0), -1);
  EXPECT_TRUE(d.isConnected());
  EXPECT_EQ(d.getCameraAngleVertical(), -1);  // only types 1 and 3 have an angle
  EXPECT_EQ(d.setCameraAngleVertical(5), -1);
  int u = 0, v = 0;
  EXPECT_EQ(d.getUV(1, 1, 1, u, v), 0);
  // The frame variant needs a frame: null gives -1, while getUV with the same coordinates succeeds
  // just above.
  EXPECT_EQ(d.getUVFromFrame(nullptr, 1, 1, 1, u, v), -1);

  int value = 0, mn = 0, mx = 0;
  // The value 20 lies inside the range 1 to 33 that is read back below.
  EXPECT_TRUE(d.SetCameraProp(CAMERA_PROP_EXPOSURE, 20, true, true));
  EXPECT_TRUE(d.GetCameraProp(CAMERA_PROP_EXPOSURE, value));
  EXPECT_EQ(value, 20);
  EXPECT_TRUE(d.GetRangeCameraProp(CAMERA_PROP_EXPOSURE, mn, mx));
  EXPECT_EQ(mn, 1);
  EXPECT_EQ(mx, 33);
  // Exposure works through this overload and gain does not, so false is not proof that no camera
  // is open.
  EXPECT_FALSE(d.GetCameraProp(CAMERA_PROP_GAIN, value));

  vmo::Frame2D frame(sizes640());
  ASSERT_EQ(d.update(&frame), 0);
  // The first update leaves 1 in the middle channel of the pixel and in frameIndex, which shows
  // that the plug-in filled the caller's own frame.
  EXPECT_EQ(frame.color.Mat().at<cv::Vec3b>(100, 100)[1], 1);
  EXPECT_EQ(frame.frameIndex, 1);
  EXPECT_EQ(d.update(nullptr), -1);
  // The null frame was turned away before it reached the camera: the plug-in still counts one
  // update, not two.
  EXPECT_EQ(ctl->updates, 1);

  EXPECT_EQ(d.close(), 0);
  EXPECT_EQ(ctl->destroyed, 1);
  // The second close finds nothing to do. Its -1 and the unchanged counter together show that the
  // camera is not destroyed twice.
  EXPECT_EQ(d.close(), -1);
  EXPECT_EQ(ctl->destroyed, 1);
  EXPECT_EQ(d.update(&frame), -1);
}

// Calls the interface's defaults directly on the camera that the type 19 plug-in returns. Most
// report success without doing anything, so a caller cannot take 0 or true to mean that an output
// was filled in. Changing a default changes the behaviour of each camera that doesn't override it.
TEST(CameraDevice, EveryDefaultOfTheInterface) {
  vmo::CameraDevice d;
  int type = 19;
  ASSERT_EQ(open(d, type), 0);
  // The pointer is borrowed. The device still owns the camera and destroys it when it goes out of
  // scope, so it must not be used after a close or another open.
  Camera* cam = d.camera();
  ASSERT_NE(cam, nullptr);

  int a = 7, b = 7, c = 7, e = 7;
  bool f = false, g = false;
  float x = 7, y = 7, z = 7, w = 7;
  unsigned ua = 7, ub = 7;
  double dd[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  std::string serial = "keep";
  std::vector<float> ccm = {7};
  cv::Mat m1, m2, m3;
  void* iface = &a;
  Camera::camData data;
  data.rotation[0] = 7;

  cam->ResetFrameIndex();
  cam->reset();
  cam->SetCaching(true);
  cam->SetCameraParams(&data);
  cam->GetCameraParams(&data);
  // Neither the setter nor the getter touched the block, so the 7 stored beforehand is still
  // there.
  EXPECT_EQ(data.rotation[0], 7);
  EXPECT_EQ(cam->setCameraAngleVertical(3), -1);
  EXPECT_EQ(cam->getCameraAngleVertical(), -1);
  // With no override, the actual size falls back to the colour size.
  EXPECT_EQ(cam->getActualColorWidth(), cam->getColorWidth());
  EXPECT_EQ(cam->getActualColorHeight(), cam->getColorHeight());
  EXPECT_STREQ(cam->getHardwareVersion(), "UNKNOWN");
  EXPECT_STREQ(DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN, "UNKNOWN");
  EXPECT_EQ(cam->getBaseline(), -1.0f);
  EXPECT_TRUE(cam->GetVideoProp(VIDEO_PROP_GAIN, a, f));
  EXPECT_TRUE(cam->SetVideoProp(VIDEO_PROP_GAIN, 1, true));
  EXPECT_TRUE(cam->GetRangeVideoProp(VIDEO_PROP_GAIN, a, b, c, e, f));
  EXPECT_EQ(cam->GetCameraIFace(&iface), 0);
  // The exception among the outputs: this default does write, replacing the address of a with
  // null, and still returns 0.
  EXPECT_EQ(iface, nullptr);
  // These three decline with false, unlike the defaults around them that report success.
  EXPECT_FALSE(cam->setMirror(true));
  EXPECT_FALSE(cam->GetExtendedCameraProp("depth", g));
  EXPECT_FALSE(cam->GetExtendedCameraProp("depth", m1));
  EXPECT_EQ(cam->getSerialNumber(serial), 0);
  EXPECT_EQ(cam->GetIntrinsics(x, y, z, w, Camera::CAMERA_TYPE_DEPTH), 0);
  EXPECT_EQ(cam->GetDistortion(dd, Camera::CAMERA_TYPE_COLOR), 0);
  // Both output pointers lie in the same array, so the loop over dd below covers them together
  // with the distortion output.
  EXPECT_EQ(cam->GetColorExtrinsics(dd, dd + 3), 0);
  EXPECT_EQ(cam->GetNumInstances(), 1);
  EXPECT_TRUE(cam->GetAeParameters(x, y));
  EXPECT_TRUE(cam->SetAeParameters(1, 2));
  EXPECT_EQ(cam->GetWhiteBalance(ua, ub), 0);
  EXPECT_EQ(cam->SetWhiteBalance(1, 2), 0);
  EXPECT_EQ(cam->SetLookUpTable(&ua, &ua, &ua), 0);
  EXPECT_EQ(cam->DisableLookUpTable(), 0);
  EXPECT_EQ(cam->SetGamma(2.2f), 0);
  EXPECT_EQ(cam->GetCCM(ccm), 0);
  EXPECT_EQ(cam->updateCalibrationFrame(m1, m2, m3), 0);
  EXPECT_EQ(cam->SetLaser(true), 0);
  EXPECT_EQ(cam->writeCamData(), 0);
  EXPECT_EQ(cam->readCamData(), 0);
  // -1 stands for no index, since 0 could be a real frame.
  EXPECT_EQ(cam->GetFrameIdx(), -1);
  EXPECT_EQ(cam->GetCameraErrorCode(), 0);

  // Outputs of the defaults stay untouched.
  EXPECT_EQ(a + b + c + e, 28);
  EXPECT_EQ(x + y + z + w, 28);
  EXPECT_EQ(ua + ub, 14u);
  for (double v : dd) EXPECT_EQ(v, 7);
  EXPECT_EQ(serial, "keep");
  EXPECT_EQ(ccm, std::vector<float>{7});
  EXPECT_FALSE(g);
  EXPECT_TRUE(m1.empty());
}

// Type 0 asks for a probe, which tries the depth, vendor and colour plug-ins in that order. A null
// answer moves on to the next plug-in; a returned camera ends the probe, whether or not it is
// usable.
TEST(CameraDevice, ProbeOrderStopsAtTheFirstCamera) {
  TestCamControl* depth = control("libDepthSource.so");
  TestCamControl* vendor = control("libvendorcam.so");
  TestCamControl* colour = control("libcamsource.so");
  ASSERT_TRUE(depth && vendor && colour);

  depth->mode = 1;  // no depth camera: the factory builds, destroys and answers null
  vmo::CameraDevice d;
  int type = 0;
  ASSERT_EQ(open(d, type), 0);
  // The caller's variable stays 0 after a probe. What was found is read from cameraType(), which
  // answers 19 here.
  EXPECT_EQ(type, 0);
  EXPECT_EQ(d.cameraType(), 19);
  EXPECT_EQ(depth->created, 1);
  // The depth factory destroyed its own camera before answering null, so the device had nothing of
  // it to release.
  EXPECT_EQ(depth->destroyed, 1);
  EXPECT_EQ(vendor->created, 1);
  EXPECT_EQ(colour->created, 0);
  EXPECT_EQ(d.close(), 0);
  EXPECT_EQ(vendor->destroyed, 1);

  // A camera that is found but not enabled ends the probe and fails the open.
  depth->mode = 2;
  ASSERT_EQ(open(d, type), -1);
  EXPECT_EQ(depth->created, 2);
  EXPECT_EQ(depth->destroyed, 2);
  // Still 1 from the first open: the disabled depth camera ended the probe before the vendor
  // plug-in was asked.
  EXPECT_EQ(vendor->created, 1);
  EXPECT_FALSE(d.connected());
  EXPECT_EQ(d.cameraType(), 19);  // caches keep their earlier values
  EXPECT_EQ(d.colorSize().width, 640);
}

// Tracks created and destroyed through failed opens, replacement, scope exit and close. The
// counters are never reset, so each expected value builds on the ones before it.
TEST(CameraDevice, FailurePathsDestroyExactlyOnce) {
  TestCamControl* colour = control("libcamsource.so");
  ASSERT_NE(colour, nullptr);
  vmo::CameraDevice d;

  // Mode 1: the factory destroys its camera and answers null, so the device must not destroy
  // anything itself.
  colour->mode = 1;
  int type = 18;
  EXPECT_EQ(open(d, type), -1);
  EXPECT_EQ(colour->created, 1);
  EXPECT_EQ(colour->destroyed, 1);

  // Mode 2: the factory hands over a camera that is not enabled. The device has to destroy it, or
  // it would leak.
  colour->mode = 2;
  EXPECT_EQ(open(d, type), -1);
  EXPECT_EQ(colour->created, 2);
  EXPECT_EQ(colour->destroyed, 2);
  // A failed open leaves nothing behind to close, so the counter stays at 2.
  EXPECT_EQ(d.close(), -1);
  EXPECT_EQ(colour->destroyed, 2);

  // An open that replaces an open camera destroys the first one once.
  colour->mode = 0;
  ASSERT_EQ(open(d, type), 0);
  ASSERT_EQ(open(d, type), 0);
  // Two cameras from the failed opens and two from the successful ones make 4. The third was
  // destroyed when the fourth replaced it, and the fourth is still open.
  EXPECT_EQ(colour->created, 4);
  EXPECT_EQ(colour->destroyed, 3);
  {
    // Leaving the scope without a close must destroy the camera as well, which raises destroyed
    // from 3 to 4.
    vmo::CameraDevice scoped;
    ASSERT_EQ(open(scoped, type), 0);
  }
  EXPECT_EQ(colour->destroyed, 4);
  d.close();
  EXPECT_EQ(colour->destroyed, 5);
  // Both counters end at 5, so each camera built was destroyed once.
  EXPECT_EQ(colour->created, 5);
}

// A plug-in that throws during a probe must not keep the later ones from being tried. Depth and
// vendor both throw here, and the colour camera of type 18 is still found.
TEST(CameraDevice, ExceptionsInAProbeAreLoggedAndTheProbeGoesOn) {
  TestCamControl* depth = control("libDepthSource.so");
  TestCamControl* vendor = control("libvendorcam.so");
  ASSERT_TRUE(depth && vendor);
  // Has to exist before the open, as it only sees records written after its sink is registered.
  ErrorLog log;
  depth->mode = 3;
  vendor->mode = 4;
  vmo::CameraDevice d;
  int type = 0;
  ASSERT_EQ(open(d, type), 0);
  EXPECT_EQ(d.cameraType(), 18);
  // The match is on the literal text, including the two spaces after the first word.
  EXPECT_TRUE(log.has("Unexpected  exception in OpenCameraDll: boom"));
  // The vendor's mode 4 is logged with "UK " where the depth plug-in's record carries its
  // exception text.
  EXPECT_TRUE(log.has("Unexpected  exception in OpenCameraDll: UK "));
  d.close();

  // For a specific type the exception reaches the caller, whose C boundary catches it.
  type = 2;
  // Depth is still in mode 3, so the same exception that the probe swallowed now passes through
  // OpenCameraDll.
  EXPECT_THROW(open(d, type), std::runtime_error);
  // The throw must leave the device without a camera.
  EXPECT_FALSE(d.connected());
}

// Only an absolute folder, or the library's own when none is given, may supply a plug-in. A
// relative path would make the choice depend on the process's working directory.
TEST(CameraDevice, LibrariesComeOnlyFromAnAbsoluteFolder) {
  ErrorLog log;
  vmo::CameraDevice d;
  int type = 18;
  EXPECT_EQ(open(d, type, "relative/plugins"), -1);
  EXPECT_TRUE(log.has("not an absolute path"));

  // The working directory is never searched: with no folder the library's own folder is used.
  TestCamControl* colour = control("libcamsource.so");
  ASSERT_NE(colour, nullptr);
  fs::path cwd = fs::current_path();
  // Moving into the plug-in folder makes the check meaningful: a search of the working directory
  // would find libcamsource.so and raise created to 1.
  fs::current_path(TESTCAM_DIR);
  int r = open(d, type, "");
  // Restored before the expectations, so a failing one cannot leave the rest of the process in the
  // wrong directory.
  fs::current_path(cwd);
  EXPECT_EQ(colour->created, 0);
  // If a plug-in of that name lies in the own folder, the open may succeed with it, so the result
  // is checked only when there is none.
  if (!fs::exists(vmo::CameraDevice::OwnFolder() + "/libcamsource.so")) {
    EXPECT_EQ(r, -1);
  }
  d.close();

  std::error_code ec;
  // Passing an error code makes canonical return an empty path instead of throwing, so a missing
  // folder shows up as a plain mismatch.
  EXPECT_EQ(fs::path(vmo::CameraDevice::OwnFolder()), fs::canonical(fs::path(TESSIVO_BINARY_DIR) / "lib", ec));

  // A missing library and a library without the entry point: the loader's error, -1.
  EXPECT_EQ(open(d, type, "/nonexistent/folder"), -1);
  // The record names the full path that was tried.
  EXPECT_TRUE(log.has("/nonexistent/folder/libcamsource.so"));
  EXPECT_EQ(open(d, type, TESTCAM_NOENTRY_DIR), -1);
  EXPECT_TRUE(log.has("openCamera"));
}

// Only types with an entry in the plug-in table can be opened. Others fail, with or without a
// recording, and leave the caller's type alone.
TEST(CameraDevice, TypesOutsideTheTableAndRecordings) {
  vmo::CameraDevice d;
  for (int t : {1, 3, 4, 6, 13, 14, 20, 21, -1, 1000}) {
    int type = t;
    EXPECT_EQ(open(d, type), -1) << t;
    EXPECT_EQ(type, t);
    // Set again because open takes the type by reference; each of the two calls has to be judged
    // on its own.
    type = t;
    EXPECT_EQ(open(d, type, TESTCAM_DIR, L"", 0, 0, "rec.h5"), -1) << t;
    EXPECT_EQ(type, t);
  }
  EXPECT_EQ(vmo::CameraDevice::PluginFileOf(2), "libDepthSource.so");
  EXPECT_EQ(vmo::CameraDevice::PluginFileOf(18), "libcamsource.so");
  EXPECT_EQ(vmo::CameraDevice::PluginFileOf(19), "libvendorcam.so");
  // A recording replaces the plug-in: the type becomes a replay type whatever was asked.
  TestCamControl* colour = control("libcamsource.so");
  int type = 18;
  EXPECT_EQ(open(d, type, TESTCAM_DIR, L"", 0, 0, "/no/such/recording.h5"), -1);
  // The type is rewritten even though the open failed. Since 13 is among the refused types above,
  // a caller that reuses the variable must set it again first.
  EXPECT_EQ(type, 13);
  EXPECT_EQ(colour->created, 0);
}

// QueryCamera walks the plug-ins until one answers and keeps that camera open, which is why
// getName works afterwards.
TEST(CameraDevice, QueryTakesTheFirstAnsweringPlugin) {
  TestCamControl* depth = control("libDepthSource.so");
  TestCamControl* vendor = control("libvendorcam.so");
  ASSERT_TRUE(depth && vendor);
  vmo::CameraDevice d;
  ASSERT_EQ(d.QueryCamera(TESTCAM_DIR), 0);
  EXPECT_EQ(depth->created, 1);
  // A query has no wishes of its own: it passes an empty name, a width of 0 and vertical false,
  // unlike the open helper.
  EXPECT_EQ(depth->name, L"");
  EXPECT_EQ(depth->width, 0);
  EXPECT_EQ(depth->openMode, 1);
  EXPECT_FALSE(depth->vertical);
  wchar_t name[100];
  ASSERT_EQ(d.getName(name, 100), 0);
  EXPECT_STREQ(name, L"Test Camera 2");

  // The vendor plug-in exports queryCamera, which is preferred to openCamera.
  depth->mode = 1;
  ASSERT_EQ(d.QueryCamera(TESTCAM_DIR), 0);
  // One of the two is the camera held since the first query, now replaced; the other is the one
  // mode 1 builds and destroys itself.
  EXPECT_EQ(depth->destroyed, 2);
  EXPECT_EQ(vendor->queried, 1);
  EXPECT_EQ(vendor->index, -1);  // openCamera was not called
  d.close();
  EXPECT_EQ(vendor->destroyed, 1);

  EXPECT_EQ(d.QueryCamera("/nonexistent"), -1);
  EXPECT_EQ(d.QueryCamera("relative"), -1);
}

// Closing a device must not unload its plug-in. control() is not used here, because the handle it
// leaves open would keep the library loaded and the test would prove nothing.
TEST(CameraDevice, PluginsStayLoaded) {
  {
    vmo::CameraDevice d;
    int type = 19;
    ASSERT_EQ(open(d, type), 0);
  }
  // RTLD_NOLOAD never loads anything; it gives a handle only if the library is already in the
  // process.
  void* h = ::dlopen(pluginPath("libvendorcam.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(h, nullptr);
  // A successful call takes a reference even with RTLD_NOLOAD, so it is given back.
  if (h) ::dlclose(h);
}
