// The process-wide device provider.
#include "avcapture/device_provider.h"

#include <mutex>

#include "avcapture/v4l2_provider.h"

namespace avc {

namespace {
// Keeps one shared provider behind a mutex, creating the V4L2 one at the first request that finds
// none, also after a null was installed.
std::mutex gProviderMutex;
std::shared_ptr<DeviceProvider>& providerStorage() {
  static std::shared_ptr<DeviceProvider> provider;
  return provider;
}
}  // namespace

std::shared_ptr<DeviceProvider> CurrentProvider() {
  std::lock_guard<std::mutex> lock(gProviderMutex);
  auto& p = providerStorage();
  if (!p) p = std::make_shared<V4l2Provider>();
  // The caller shares ownership, so its provider outlives a later SetProvider.
  return p;
}

void SetProvider(std::shared_ptr<DeviceProvider> provider) {
  std::lock_guard<std::mutex> lock(gProviderMutex);
  providerStorage() = std::move(provider);
}

}  // namespace avc
