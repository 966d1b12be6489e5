// ModuleTables: the default graph-cut weight modules of each depth-camera engine family, held as
// data rows that setup() walks and the tests are generated from.
#pragma once

#include <vector>

#include "ue/MakeParamPairList.h"

class UserExtraction;

enum class EngineFamily { Aquifi, Ds, Ds415, Ds5, IVCam, IVCam15, Mantis, Mora, PgMs, PgRs, Primesense, Sk, Synthetic };

constexpr EngineFamily kAllEngineFamilies[] = {
    EngineFamily::Aquifi,    EngineFamily::Ds,   EngineFamily::Ds415, EngineFamily::Ds5,        EngineFamily::IVCam,
    EngineFamily::IVCam15,   EngineFamily::Mantis, EngineFamily::Mora, EngineFamily::PgMs,      EngineFamily::PgRs,
    EngineFamily::Primesense, EngineFamily::Sk,  EngineFamily::Synthetic};

const char* EngineFamilyName(EngineFamily family);

enum class ModuleKind { Node, Edge };

// Values that stand for the engine's graph size, written as decimal text when setup() runs.
extern const char kGraphWidthValue[];
extern const char kGraphHeightValue[];

struct ModuleRow {
  ModuleKind kind;
  const char* name;  // factory name
  std::vector<CStringPair> params;  // stored order; never empty
};

const std::vector<ModuleRow>& ModuleTable(EngineFamily family);

// Creates the family's modules in table order through the module factory and adds them to the
// engine. Construction errors of a module pass through; earlier rows' modules stay. Returns 0.
int SetupModuleTable(UserExtraction& engine, EngineFamily family);
