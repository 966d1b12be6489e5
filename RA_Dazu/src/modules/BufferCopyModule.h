// BufferCopyModule: base of the named-buffer modules that copy one input buffer into their own output and work on the copy.
#pragma once

#include <cstdint>
#include <string>

#include "data/BufferReadyGuard.h"
#include "modules/UE_Module.h"

class UE_Buffer;
class UE_Data;
class UE_Data_Factory;

class BufferCopyModule : public UE_Module {
protected:
  // Registers the output under its name with the input's description, so every set the
  // factory makes from now on holds it. Throws std::invalid_argument, naming `who`, for a null
  // factory or name.
  BufferCopyModule(UE_Data_Factory* factory, const char* inputName, const char* outputName, const char* who);
  ~BufferCopyModule() override = default;

  // The output as one byte a pixel.
  struct Plane {
    uint8_t* data;
    int width;
    int height;
  };

  // Looks the output up, copies the input into it once the input is ready, then calls
  // work(plane) on the copy. Once found, the output is marked ready on every exit, errors
  // included, so that waiting readers are released. Throws std::invalid_argument when the two
  // buffers differ in size or hold less than a byte a pixel.
  template <typename Work>
  void CopyThen(UE_Data* current, Work&& work) {
    UE_Buffer* out = Output(current);
    BufferReadyGuard ready(out);
    work(CopyInput(current, out));
  }

  const std::string& InputName() const { return inputName_; }

private:
  UE_Buffer* Output(UE_Data* current) const;
  Plane CopyInput(UE_Data* current, UE_Buffer* out) const;

  std::string inputName_;
  std::string outputName_;
  std::string who_;
};
