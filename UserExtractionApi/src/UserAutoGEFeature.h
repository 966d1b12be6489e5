// What an extractor keeps for user-driven gain and exposure: the controller, the feature flag and its lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "CameraPropertyAccess.h"
#include "UserAutoGE.h"

namespace vmo {

class Frame;

// What the switches need to know of the extractor's camera.
struct AutoGECamera {
  std::shared_ptr<CameraPropertyAccess> camera;  // null when no camera is open
  bool replaying = false;                        // the extractor replays a recording
  int family = -1;
  std::string hardwareVersion = "UNKNOWN";
};

class UserAutoGEFeature {
public:
  UserAutoGEFeature() = default;
  UserAutoGEFeature(const UserAutoGEFeature&) = delete;
  UserAutoGEFeature& operator=(const UserAutoGEFeature&) = delete;

  // The three C functions; a null feature stands for a null extractor.
  static bool CheckSupport(UserAutoGEFeature* feature, const AutoGECamera& cam);
  static bool Set(UserAutoGEFeature* feature, const AutoGECamera& cam, int maxExposure);
  static int Get(UserAutoGEFeature* feature);

  // Extractor start: with the flag on, a fresh unconfigured controller replaces the old one.
  void OnStart(std::shared_ptr<CameraPropertyAccess> camera);
  // Extractor stop: the controller goes (and gives the camera its own metering back).
  void OnStop();
  // Worker hook after the engine ran: one controller step while the flag is on, writing the
  // frame's low-light byte. True when the feature is on (the worker then skips its own
  // low-light check).
  bool Step(Frame& frame);

  std::shared_ptr<UserAutoGE> controller() const;

private:
  // Clears the flag and asks the camera to meter by itself again; the lock is held.
  void SwitchOffLocked(CameraPropertyAccess* camera);

  mutable std::mutex mutex_;
  std::shared_ptr<UserAutoGE> controller_;
  bool enabled_ = false;
};

}  // namespace vmo
