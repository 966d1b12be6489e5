// Process-wide pointer to the engine object.
#include "AppInfoInstance.h"

#include <atomic>

namespace {
// The release store pairs with the acquire load, so a thread that sees the pointer also sees
// writes made before registration.
std::atomic<InternalMediaCoreIFace*> gEngine{nullptr};
}

InternalMediaCoreIFace* GetAppInfoInstace() { return gEngine.load(std::memory_order_acquire); }

MediaCoreIFace* getMediaCore() { return GetAppInfoInstace(); }

void RegisterAppInfoInstance(InternalMediaCoreIFace* engine) {
  gEngine.store(engine, std::memory_order_release);
}
