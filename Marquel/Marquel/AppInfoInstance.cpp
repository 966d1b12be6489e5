// Process-wide pointer to the engine object.
#include "AppInfoInstance.h"

#include <atomic>

// The facade's own file supplies the library's engine object.
InternalMediaCoreIFace* DefaultAppInfoInstance();

namespace {
std::atomic<InternalMediaCoreIFace*> gEngine{nullptr};
}

InternalMediaCoreIFace* GetAppInfoInstace() {
  InternalMediaCoreIFace* e = gEngine.load(std::memory_order_acquire);
  return e ? e : DefaultAppInfoInstance();
}

MediaCoreIFace* getMediaCore() { return GetAppInfoInstace(); }

void RegisterAppInfoInstance(InternalMediaCoreIFace* engine) {
  gEngine.store(engine, std::memory_order_release);
}
