// Test support: the stub depth-engine family.
#include "EngineStub.h"

#include <utility>

namespace engine_test {

StubEngine::StubEngine(AspectRatioType type, const ParamMap* params) : UserExtraction(type, params) {}

StubEngine::~StubEngine() { WaitModuleUpdates(); }

int StubEngine::run(std::shared_ptr<vmo::Frame>, UE_Baton&) { return 0; }
void StubEngine::setSingleUserMode(bool on) { singleUserMode_ = on; }
bool StubEngine::isSingleUserMode() { return singleUserMode_; }
void StubEngine::CheckUser(int, int) {}
int StubEngine::getTriggerSignal(const vmo::UESignal&) { return 0; }
void StubEngine::SetInternalFlag(const std::string&, const std::string&, int) {}
int StubEngine::GetInternalFlag(const std::string&, const std::string&) const { return -1; }
std::shared_ptr<vmo::Frame> StubEngine::createFrame() { return UserExtraction::createFrame(); }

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
