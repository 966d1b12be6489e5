// vmo::UESignal: the signal record an engine's trigger query is asked with (kind 1: the camera trigger).
#pragma once

#include <cstdint>

namespace vmo {

struct UESignal {
  int32_t kind = 0;
};

}  // namespace vmo
