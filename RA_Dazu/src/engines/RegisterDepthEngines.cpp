// RegisterDepthEngines: the depth-camera engine families join the engine registry by family number.
#include "engines/RegisterDepthEngines.h"

#include <memory>

#include "engines/EngineRegistry.h"
#include "engines/UserExtractionAquifi.h"
#include "engines/UserExtractionDs.h"
#include "engines/UserExtractionDs415.h"
#include "engines/UserExtractionDs5.h"
#include "engines/UserExtractionIVCam.h"
#include "engines/UserExtractionIVCam15.h"
#include "engines/UserExtractionMantis.h"
#include "engines/UserExtractionMora.h"
#include "engines/UserExtractionPgMs.h"
#include "engines/UserExtractionPgRs.h"
#include "engines/UserExtractionPrimesense.h"
#include "engines/UserExtractionSk.h"
#include "engines/UserExtractionSynthetic.h"

namespace {

template <class Engine>
vmo::EngineInstance Make(const vmo::EngineRequest& request) {
  vmo::EngineInstance made;
  made.engine = std::make_unique<Engine>(request.aspect, request.params);
  made.concurrentRuns = false;  // one engine's frames depend on the previous one
  return made;
}

template <class Engine>
void Join(int family) {
  vmo::EngineRegistry::Register(family, Make<Engine>);
}

// The extractor has already chosen between two classes (by hardware version) and names its choice.
template <class Named, class Other>
void JoinByClass(int family, const char* namedClass) {
  vmo::EngineRegistry::Register(family, [namedClass](const vmo::EngineRequest& request) {
    return request.engineClass == namedClass ? Make<Named>(request) : Make<Other>(request);
  });
}

}  // namespace

void RegisterDepthEngines() {
  Join<UserExtractionPrimesense>(0);
  JoinByClass<UserExtractionIVCam15, UserExtractionIVCam>(1, "UserExtractionIVCam15");
  Join<UserExtractionMora>(2);
  Join<UserExtractionSk>(3);
  Join<UserExtractionDs>(4);
  Join<UserExtractionMantis>(5);
  Join<UserExtractionAquifi>(6);
  Join<UserExtractionPgRs>(10);
  Join<UserExtractionPgMs>(11);
  Join<UserExtractionDs5>(12);
  Join<UserExtractionDs5>(13);
  Join<UserExtractionDs415>(14);
  Join<UserExtractionDs415>(15);
  Join<UserExtractionSynthetic>(16);
}

namespace {
// The library's depth engines are in place as soon as the library is loaded.
const bool gRegistered = (RegisterDepthEngines(), true);
}  // namespace
