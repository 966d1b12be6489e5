// UE_Buffer: one named buffer of a data set, with the ready flag that hands it from producer to readers.
#pragma once

#include <cstdint>

class UE_Buffer {
public:
  virtual ~UE_Buffer() = default;
  // Waits until the buffer is ready, then returns its bytes.
  virtual void* Data() = 0;
  virtual void* DataNoWait() = 0;
  virtual const void* DataNoWait() const = 0;
  virtual void SetReady() = 0;
  virtual void ClearReady() = 0;
  virtual bool IsReady() const = 0;
  // Bytes: width x height x element size.
  virtual int64_t Size() const = 0;
  virtual int64_t Width() const = 0;
  virtual int64_t Height() const = 0;
  // Element type code (see BufferTypeElementSize).
  virtual int32_t Type() const = 0;
};

// Base of the buffers that own their storage.
class UE_Buffer_Internal : public UE_Buffer {};
