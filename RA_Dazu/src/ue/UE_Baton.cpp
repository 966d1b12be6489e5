// UE_Baton: reference counting through copy, assignment and destruction.
#include "ue/UE_Baton.h"

UE_Baton::UE_Baton(const UE_Baton& other) : previousData(other.previousData), currentData(other.currentData) {
  if (currentData) currentData->AddRef();
  if (previousData) previousData->AddRef();
}

UE_Baton& UE_Baton::operator=(const UE_Baton& other) {
  // References on the source first, so assigning a baton to itself (or one sharing a set) keeps the sets alive.
  if (other.currentData) other.currentData->AddRef();
  if (other.previousData) other.previousData->AddRef();
  if (currentData) currentData->Release();
  if (previousData) previousData->Release();
  currentData = other.currentData;
  previousData = other.previousData;
  return *this;
}

UE_Baton::~UE_Baton() {
  if (currentData) currentData->Release();
  if (previousData) previousData->Release();
}
