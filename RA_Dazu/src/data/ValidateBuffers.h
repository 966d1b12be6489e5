// ValidateBuffers: counts the ready buffers of one set whose contents differ from the same-named buffer of another.
#pragma once

#include <cstdint>

#include "data/UE_Data.h"

class ValidateBuffers : public UE_Data::ConstVisitor {
public:
  explicit ValidateBuffers(const UE_Data& other) : other_(other) {}
  // Compares with the other set's buffer of that name (a missing name throws as GetBuffer does).
  void Visit(const char* name, const UE_Buffer& buffer) override;

  int32_t mismatches = 0;

private:
  const UE_Data& other_;
};
