// The C interface's extractor settings and camera controls.
#include <cstring>

#include "ApiBoundary.h"
#include "VmoExtractor.h"
#include "cameras/CameraDevice.h"
#include "utils/het_mem.h"
#include "vmo_api.h"
#include "vmolog.h"

using vmo::api::Guard;
using vmo::api::GuardVoid;

namespace {
// Reads and changes the settings of an extractor, its engine and its camera. Engine settings go
// through WithEngine and camera controls through WithOpenCamera, so their lambdas are skipped when
// the engine or open camera is absent and the preset result is returned. Simple switches are
// atomics on the extractor, which other threads can read without a lock. Fading and user shift
// depend on single-user mode, so leaving that mode also turns both off.
vmo::logapi::Logger gVelmoraSettingsLog("velmora_api");

// Family 7 runs the 2D engine, for which fading is refused.
constexpr int kColourFamily = 7;
// The emitter and infrared exposure controls act on family 4 alone; for other families they do
// nothing.
constexpr int kEmitterFamily = 4;

// Without an engine the answer is false, so callers that require single-user mode refuse as well.
bool SingleUser(VmoExtractor* e) {
  bool single = false;
  e->WithEngine([&](IUserExtraction& engine) { single = engine.isSingleUserMode(); });
  return single;
}

}  // namespace

extern "C" VMO_API int32_t vmo_extractor_set_background(VmoExtractor* e, VmoImage image) {
  if (!e || image.channels != 3 || image.width < 0 || image.height < 0) return -1;
  // Null data is accepted only for an empty picture. The product is taken in 64 bits because 50000
  // x 50000 is 2,500,000,000, more than a 32-bit int holds.
  if (!image.data && int64_t(image.width) * image.height != 0) return -1;
  return Guard("vmo_extractor_set_background", int32_t{-1}, [&] {
    vmo::HetMem background;
    // A zero width or height skips the copy, and an empty background is passed on.
    if (image.width > 0 && image.height > 0) {
      background = vmo::HetMem(unsigned(image.width), unsigned(image.height), vmo::HetMem::FMT_8UC3);
      // Only wraps the caller's pixels, without a row step, so rows must be packed: a width of 640
      // means 1920 bytes per row. The copy below moves them into the background's own memory.
      const cv::Mat src(image.height, image.width, CV_8UC3, image.data);
      src.copyTo(background.Mat());
    }
    e->SetBackground(std::move(background));
    return int32_t{0};
  });
}

extern "C" VMO_API int32_t vmo_extractor_set_internal_flag(VmoExtractor* e, const char* module, const char* flag,
                                                           int32_t value) {
  if (!e || !module || !flag) return -1;
  return Guard("vmo_extractor_set_internal_flag", int32_t{-1}, [&] {
    const bool done = e->WithEngine([&](IUserExtraction& engine) { engine.SetInternalFlag(module, flag, value); });
    // Success means that an engine was there to receive the flag, not that it knew the name.
    return done ? int32_t{0} : int32_t{-1};
  });
}

extern "C" VMO_API int32_t vmo_extractor_get_internal_flag(VmoExtractor* e, const char* module, const char* flag) {
  if (!e || !module || !flag) return -1;
  return Guard("vmo_extractor_get_internal_flag", int32_t{-1}, [&] {
    // Stays -1 without an engine, so that value cannot be told apart from a flag that holds -1.
    int32_t value = -1;
    e->WithEngine([&](IUserExtraction& engine) { value = engine.GetInternalFlag(module, flag); });
    return value;
  });
}

extern "C" VMO_API bool vmo_extractor_get_mode(VmoExtractor* e) {
  if (!e) return false;
  return Guard("vmo_extractor_get_mode", false, [&] {
    // Without an engine the mode reads as true, which matches the UeMode of 1 that Init sets on a
    // new engine; a null extractor gives false.
    bool mode = true;
    e->WithEngine([&](IUserExtraction& engine) { mode = engine.GetInternalFlag("UE", "UeMode") != 0; });
    return mode;
  });
}

// The setting lives in the engine. A reset builds a new one and Init sets UeMode back to 1, so a
// caller wanting false has to set it again.
extern "C" VMO_API void vmo_extractor_set_mode(VmoExtractor* e, bool mode) {
  if (!e) return;
  GuardVoid("vmo_extractor_set_mode",
            [&] { e->WithEngine([&](IUserExtraction& engine) { engine.SetInternalFlag("UE", "UeMode", mode ? 1 : 0); }); });
}

extern "C" VMO_API int32_t vmo_extractor_get_width(VmoExtractor* e) {
  if (!e) return -1;
  return Guard("vmo_extractor_get_width", int32_t{-1}, [&] {
    // Preset for the case without an engine; a caller sees -1 until a start has succeeded.
    int32_t w = -1;
    e->WithEngine([&](IUserExtraction& engine) { w = engine.getOutSize().width; });
    return w;
  });
}

extern "C" VMO_API int32_t vmo_extractor_get_height(VmoExtractor* e) {
  if (!e) return -1;
  return Guard("vmo_extractor_get_height", int32_t{-1}, [&] {
    int32_t h = -1;
    e->WithEngine([&](IUserExtraction& engine) { h = engine.getOutSize().height; });
    return h;
  });
}

extern "C" VMO_API int32_t vmo_extractor_set_drop_shadow(VmoExtractor* e, int32_t on) {
  if (!e) return -1;
  // Exactly 1 switches it on; 0, 2 or -1 switch it off.
  e->dropShadow.store(on == 1);
  return 0;
}

// Returns 0 when stored, -1 when the camera or user mode forbids it and -2 for a null extractor.
extern "C" VMO_API int32_t vmo_extractor_set_fading_mode(VmoExtractor* e, int32_t mode) {
  if (!e) {
    VMOLOG(gVelmoraSettingsLog, 4, "Cannot toggle fading");
    return -2;
  }
  return Guard("vmo_extractor_set_fading_mode", int32_t{-1}, [&] {
    if (e->cameraFamily() == kColourFamily) {
      VMOLOG(gVelmoraSettingsLog, 3, "Cannot toggle fading in 2D UE");
      return int32_t{-1};
    }
    // Mode 0 skips this test, so fading can still be turned off after the engine has left
    // single-user mode. vmo_extractor_set_single_user relies on that.
    if (mode != 0 && !SingleUser(e)) {
      VMOLOG(gVelmoraSettingsLog, 3, "Cannot toggle fading in multi-user mode");
      return int32_t{-1};
    }
    e->fadingOn.store(mode == 1);
    return int32_t{0};
  });
}

extern "C" VMO_API int32_t vmo_extractor_get_fading_mode(VmoExtractor* e) { return e ? int32_t(e->fadingOn.load()) : -1; }

extern "C" VMO_API int32_t vmo_extractor_set_shift(VmoExtractor* e, int32_t shift) {
  if (!e) return -2;
  return Guard("vmo_extractor_set_shift", int32_t{-1}, [&] {
    // Same rule as for fading: switching off is allowed in multi-user mode, any other value needs
    // single-user mode.
    if (shift != 0 && !SingleUser(e)) return int32_t{-1};
    e->userShiftOn.store(shift == 1);
    return int32_t{0};
  });
}

extern "C" VMO_API int32_t vmo_extractor_get_shift(VmoExtractor* e) { return e ? int32_t(e->userShiftOn.load()) : 0; }

extern "C" VMO_API void vmo_extractor_set_single_user(VmoExtractor* e, int32_t on) {
  if (!e) return;
  GuardVoid("vmo_extractor_set_single_user", [&] {
    const bool hasEngine = e->WithEngine([&](IUserExtraction& engine) { engine.setSingleUserMode(on != 0); });
    // The mode is read back from the engine instead of trusting the request: if it still reports
    // single-user, fading and shift may stay on.
    if (!hasEngine || on != 0 || SingleUser(e)) return;
    // Must come after the mode change; both calls pass 0, which the single-user test lets through.
    vmo_extractor_set_fading_mode(e, 0);
    vmo_extractor_set_shift(e, 0);
  });
}

extern "C" VMO_API int32_t vmo_extractor_get_single_user(VmoExtractor* e) {
  if (!e) return 0;
  return Guard("vmo_extractor_get_single_user", int32_t{0}, [&] { return int32_t(SingleUser(e)); });
}

// Points into the extractor's own string, which Init may rewrite, so the text should be copied
// before a reset or destroy.
extern "C" VMO_API const char* vmo_extractor_get_name(VmoExtractor* e) { return e ? e->cameraName.c_str() : nullptr; }

extern "C" VMO_API int32_t vmo_extractor_get_camera_angle(VmoExtractor* e) {
  if (!e) return -1;
  return Guard("vmo_extractor_get_camera_angle", int32_t{-1}, [&] {
    int32_t angle = -1;
    e->WithOpenCamera([&](vmo::CameraDevice& d) { angle = d.getCameraAngleVertical(); });
    return angle;
  });
}

extern "C" VMO_API int32_t vmo_extractor_set_camera_angle(VmoExtractor* e, int32_t angle) {
  if (!e) return -1;
  return Guard("vmo_extractor_set_camera_angle", int32_t{-1}, [&] {
    // Without an open camera the result stays -1; otherwise it is the device's own return code.
    int32_t rc = -1;
    e->WithOpenCamera([&](vmo::CameraDevice& d) { rc = d.setCameraAngleVertical(angle); });
    return rc;
  });
}

extern "C" VMO_API int32_t vmo_extractor_set_mirror(VmoExtractor* e, int32_t mirror) {
  if (!e) return -1;
  return Guard("vmo_extractor_set_mirror", int32_t{-1}, [&] {
    bool done = false;
    e->WithOpenCamera([&](vmo::CameraDevice& d) { done = d.setMirror(mirror != 0); });
    return done ? int32_t{0} : int32_t{-1};
  });
}

extern "C" VMO_API int32_t vmo_extractor_set_pause(VmoExtractor* e, int32_t pause) {
  if (!e) return 0;
  e->pause.store(pause != 0);
  // Returns the state just stored as 0 or 1, not a success code; a null extractor gives 0.
  return int32_t(pause != 0);
}

// A null extractor reads as paused.
extern "C" VMO_API int32_t vmo_extractor_get_pause(VmoExtractor* e) { return e ? int32_t(e->pause.load()) : 1; }

extern "C" VMO_API void vmo_extractor_set_duty_cycle(VmoExtractor* e, int32_t percent) {
  if (e) e->SetDutyCycle(percent);
}

extern "C" VMO_API int32_t vmo_extractor_get_duty_cycle(VmoExtractor* e) { return e ? e->DutyCycle() : 0; }

extern "C" VMO_API void vmo_extractor_set_cap_fps(VmoExtractor* e, int32_t fps) {
  if (!e) return;
  if (fps == 0) {
    // Only the switch is cleared. The rate is kept, so after setting 15 and then 0,
    // vmo_extractor_get_cap_fps still returns 15.
    e->capFpsOn.store(false);
    return;
  }
  // The rate is stored before the switch, so a thread that sees the cap turned on here does not
  // pair it with the former rate.
  e->capFps.store(static_cast<uint32_t>(fps));
  e->capFpsOn.store(true);
}

extern "C" VMO_API int32_t vmo_extractor_get_cap_fps(VmoExtractor* e) {
  return e ? static_cast<int32_t>(e->capFps.load()) : 0;
}

extern "C" VMO_API float vmo_extractor_get_fps(VmoExtractor* e) {
  if (!e) return 0.0f;
  // Loaded once so that the zero test and the division see the same value even if a worker updates
  // it in between. 20 ms gives 50 frames per second; 0 ms gives 0 instead of a division by zero.
  const float ms = e->smoothedProcessingMs.load();
  return ms == 0.0f ? 0.0f : 1000.0f / ms;
}

extern "C" VMO_API float vmo_extractor_get_camera_capture_fps(VmoExtractor* e) {
  if (!e) return 0.0f;
  // Same conversion as above, but from the capture time: 40 ms gives 25.
  const float ms = e->smoothedCaptureMs.load();
  return ms == 0.0f ? 0.0f : 1000.0f / ms;
}

extern "C" VMO_API void vmo_extractor_set_feedback(VmoExtractor* e, int32_t on) {
  if (e) e->feedbackOn.store(on == 1);
}

extern "C" VMO_API int32_t vmo_extractor_get_feedback(VmoExtractor* e) { return e ? int32_t(e->feedbackOn.load()) : 0; }

extern "C" VMO_API void vmo_extractor_click_user(VmoExtractor* e, int32_t x, int32_t y) {
  if (!e) return;
  GuardVoid("vmo_extractor_click_user", [&] { e->WithEngine([&](IUserExtraction& engine) { engine.CheckUser(x, y); }); });
}

// Taken from the set-up record that Init fills from the opened camera, so it changes only with a
// new start.
extern "C" VMO_API float vmo_extractor_get_color_fx(VmoExtractor* e) { return e ? e->setup.colorFx : 0.0f; }

extern "C" VMO_API float vmo_extractor_get_color_fy(VmoExtractor* e) { return e ? e->setup.colorFy : 0.0f; }

extern "C" VMO_API void vmo_extractor_set_emitter(VmoExtractor* e, bool on) {
  if (!e) return;
  GuardVoid("vmo_extractor_set_emitter", [&] {
    // Uses the family cached by the last start that opened a camera, so the device is not asked.
    if (e->cameraFamily() != kEmitterFamily) return;
    e->WithOpenCamera([&](vmo::CameraDevice& d) { d.SetCameraProp(CAMERA_PROP_EMITTER, on ? 1 : 0, true, true); });
  });
}

extern "C" VMO_API void vmo_extractor_set_ir_auto_exposure(VmoExtractor* e, bool on) {
  if (!e) return;
  GuardVoid("vmo_extractor_set_ir_auto_exposure", [&] {
    if (e->cameraFamily() != kEmitterFamily) return;
    e->WithOpenCamera(
        [&](vmo::CameraDevice& d) { d.SetCameraProp(CAMERA_PROP_IR_AUTO_EXPOSURE, on ? 1 : 0, true, true); });
  });
}

extern "C" VMO_API int32_t vmo_extractor_get_camera_error_code(VmoExtractor*) { return 0; }
