// BufferCopyModule: output registration and the checked, waiting copy shared by the legacy buffer modules.
#include "modules/BufferCopyModule.h"

#include <cstring>
#include <stdexcept>

#include "data/DataFactory.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"

// Registers an output buffer with the description of a named input, then lets derived modules work
// on a copy of that input. CopyThen drives each run: Output finds the destination, a guard takes
// charge of marking it ready, and CopyInput checks the sizes and copies before the work starts.
BufferCopyModule::BufferCopyModule(UE_Data_Factory* factory, const char* inputName, const char* outputName,
                                   const char* who)
    : who_(who) {
  if (!factory || !inputName || !outputName) throw std::invalid_argument(who_ + ": null factory or buffer name");
  inputName_ = inputName;
  outputName_ = outputName;
  factory->AddBuffer(outputName, factory->GetBufferDescription(inputName));
}

UE_Buffer* BufferCopyModule::Output(UE_Data* current) const {
  if (!current) throw std::invalid_argument(who_ + ": no buffer set");
  return current->GetBuffer(outputName_.c_str());
}

BufferCopyModule::Plane BufferCopyModule::CopyInput(UE_Data* current, UE_Buffer* out) const {
  // Taken without waiting, because this module is the one that fills the output and it becomes
  // ready only when the guard in CopyThen ends.
  auto* dst = static_cast<uint8_t*>(out->DataNoWait());
  UE_Buffer* in = current->GetBuffer(inputName_.c_str());
  const void* src = in->Data();
  const int64_t width = out->Width(), height = out->Height();
  // Must precede the memcpy, which relies on equal sizes; a 640 x 480 plane needs at least 307200
  // bytes.
  if (in->Size() != out->Size() || in->Width() != width || in->Height() != height || out->Size() < width * height)
    throw std::invalid_argument(who_ + ": \"" + inputName_ + "\" and \"" + outputName_ + "\" differ in size");
  std::memcpy(dst, src, size_t(out->Size()));
  return {dst, int(width), int(height)};
}
