// DepthProcessPrimesense: the depth process of the Primesense camera family.
#pragma once

#include "depth/DepthPreprocessPrimesense.h"
#include "depth/DepthProcessFamily.h"

class DepthProcessPrimesense final : public DepthProcessFamily<DepthFamily::Primesense, DepthPreprocessPrimesense> {
 public:
  using DepthProcessFamily::DepthProcessFamily;
};
