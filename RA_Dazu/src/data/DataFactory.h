// DataFactory: registers named buffer descriptions and hands out recycled or new buffer sets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/UE_Data_Impl.h"

struct BufferDescription {
  int64_t width = 0;
  int64_t height = 0;
  int32_t type = 0;  // element type code
};

class UE_Data_Factory {
public:
  virtual const BufferDescription& AddBuffer(const char* name, const BufferDescription& description) = 0;
  virtual BufferDescription GetBufferDescription(const char* name) const = 0;
  // A set with one reference for the caller, who releases it.
  virtual UE_Data* CreateData() = 0;
  // Releases the factory's reference on every set it made and frees the factory.
  virtual void Destroy() = 0;

protected:
  virtual ~UE_Data_Factory() = default;
};

class DataFactory : public UE_Data_Factory {
public:
  // Stores the description under the name, replacing an earlier one; sets made before keep
  // their buffers. Throws std::invalid_argument, storing nothing, for a null name or a
  // description no buffer can be made from (invalid type code, negative or oversized).
  const BufferDescription& AddBuffer(const char* name, const BufferDescription& description) override;
  // All zero for a name never registered.
  BufferDescription GetBufferDescription(const char* name) const override;
  // The first set nobody else holds, with every buffer not ready; else a new set.
  UE_Data_Impl* CreateData() override;
  void Destroy() override;

private:
  friend DataFactory* CreateDataFactory();
  DataFactory() = default;
  ~DataFactory() override = default;

  std::map<std::string, BufferDescription> descriptions_;
  std::vector<UE_Data_Impl*> sets_;  // each holds one reference of the factory's
};

// A new, empty factory; free it with Destroy (or hold it in a DataFactoryPtr).
DataFactory* CreateDataFactory();

struct DataFactoryDestroy {
  void operator()(DataFactory* f) const {
    if (f) f->Destroy();
  }
};
using DataFactoryPtr = std::unique_ptr<DataFactory, DataFactoryDestroy>;
