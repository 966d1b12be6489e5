// EngineRegistry: the process-wide map from camera family to engine factory.
#include "engines/EngineRegistry.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace vmo {
namespace {

// Keeps one engine factory per camera family and builds engines by looking the family up. Registry
// pairs the map with the mutex that each access to it takes, and TheRegistry creates the single
// instance on first use, so factories can register even during static initialisation.
struct Registry {
  std::mutex mutex;
  std::map<int, EngineFactory> factories;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

EngineFactory EngineRegistry::Register(int family, EngineFactory factory) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  EngineFactory& slot = r.factories[family];
  EngineFactory previous = std::move(slot);
  slot = std::move(factory);
  return previous;
}

void EngineRegistry::Unregister(int family) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.factories.erase(family);
}

bool EngineRegistry::Has(int family) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.factories.count(family) != 0;
}

EngineInstance EngineRegistry::Create(const EngineRequest& request) {
  EngineFactory factory;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(request.family);
    if (it != r.factories.end()) factory = it->second;
  }
  // Empty for an unknown family and also for one registered with an empty function.
  if (!factory) {
    throw std::runtime_error("no engine " + request.engineClass + " for camera family " +
                             std::to_string(request.family));
  }
  // Runs on a copy with the lock released, so a slow factory does not hold up other callers and
  // one that uses the registry itself does not deadlock.
  EngineInstance made = factory(request);
  if (!made.engine) {
    throw std::runtime_error("engine " + request.engineClass + " could not be created");
  }
  return made;
}

}  // namespace vmo
