// EngineRegistry: creates the extraction engine of a camera family; engine libraries register here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ue/AspectRatioType.h"
#include "ue/IUserExtraction.h"
#include "ue/ParamMap.h"

namespace vmo {

// What the extractor's start asks for: the family's engine class (as the family table names it),
// the aspect class of the colour size and the caller's parameters.
struct EngineRequest {
  int family = 0;
  std::string engineClass;  // e.g. "vmo::UserExtraction2D", "UserExtractionIVCam15"
  AspectRatioType aspect = Landscape4x3;
  const ParamMap* params = nullptr;
};

// A constructed, not yet initialised engine.
struct EngineInstance {
  std::unique_ptr<IUserExtraction> engine;
  // The colour engine's own smoothed run time in ms (its GetAvgExecutionTime); empty otherwise.
  std::function<float()> avgExecutionTime;
  // True when the engine lets several workers run frames at the same time; otherwise the
  // extractor runs it from one worker at a time.
  bool concurrentRuns = false;
};

using EngineFactory = std::function<EngineInstance(const EngineRequest&)>;

// Process-wide, keyed by camera family. A family without a factory has no engine built into this
// library yet: asking for it throws std::runtime_error naming the class.
class EngineRegistry {
public:
  // Returns the factory it replaced, empty when the family had none.
  static EngineFactory Register(int family, EngineFactory factory);
  static void Unregister(int family);
  static bool Has(int family);
  static EngineInstance Create(const EngineRequest& request);
};

}  // namespace vmo
