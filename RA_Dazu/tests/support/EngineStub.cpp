// Test support: the stub depth-engine family.
#include "EngineStub.h"

#include <utility>

namespace engine_test {

// Hands construction and frame creation to the engine base, and drives its module updates one
// frame pair at a time.
StubEngine::StubEngine(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {}

// Updates still running finish here, before this class's part of the object is gone.
StubEngine::~StubEngine() { WaitModuleUpdates(); }

std::shared_ptr<vmo::Frame> StubEngine::createFrame() { return UserExtraction::createFrame(); }

// Both frames must be in place before the updates start; the wait means results can be read on
// return.
void StubEngine::RunUpdates(std::shared_ptr<vmo::Frame> current, std::shared_ptr<vmo::Frame> previous) {
  currentFrame_ = std::move(current);
  previousFrame_ = std::move(previous);
  StartModuleUpdates();
  WaitModuleUpdates();
}

RegionProcess* StubEngine::CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) {
  return UserExtraction::CreateRegionProcess(setup, params);
}

void StubEngine::setup() {}

}  // namespace engine_test
