// UE_Baton: an engine's per-frame hand-over of the previous and current named-buffer sets, by counted reference.
#pragma once

#include "data/UE_Data.h"

class UE_Baton {
public:
  UE_Baton() = default;
  UE_Baton(const UE_Baton& other);
  UE_Baton& operator=(const UE_Baton& other);
  ~UE_Baton();

  UE_Data* previousData = nullptr;
  UE_Data* currentData = nullptr;
};
