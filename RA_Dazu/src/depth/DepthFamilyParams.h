// Camera-family parameter tables laid over the common depth defaults.
#pragma once

#include <string_view>

#include "ue/ParamMap.h"
#include "ue/ParamTable.h"

enum class DepthFamily {
  Aquifi,
  Ds,
  Ds415,
  Ds5,
  IVCam15,
  Mantis,
  Mora,
  PgMs,
  PgRs,
  Primesense,
  Sk,
  Synthetic,
  Typical,  // the common defaults unchanged
};

inline constexpr DepthFamily kDepthFamilies[] = {
    DepthFamily::Aquifi, DepthFamily::Ds,         DepthFamily::Ds415,     DepthFamily::Ds5,   DepthFamily::IVCam15,
    DepthFamily::Mantis, DepthFamily::Mora,       DepthFamily::PgMs,      DepthFamily::PgRs,  DepthFamily::Primesense,
    DepthFamily::Sk,     DepthFamily::Synthetic, DepthFamily::Typical};

// The class-name suffix of the family ("Ds415" for DepthProcessDs415).
std::string_view DepthFamilyName(DepthFamily family);

// The family's own table (empty for Typical).
ParamTable DepthFamilyTable(DepthFamily family);

// What the family class's CreateCameraParams returns: the common depth defaults patched by the
// family table.
ParamMap CreateFamilyParams(DepthFamily family);
