// UE_Data_Impl: the factory's buffer set, one Buffer2D per registered name, freed by its last reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "data/UE_Buffer.h"
#include "data/UE_Data.h"

class UE_Data_Impl : public UE_Data {
public:
  // A new set with use count 1 (the creating factory's reference) and no buffers.
  UE_Data_Impl() = default;
  UE_Data_Impl(const UE_Data_Impl&) = delete;
  UE_Data_Impl& operator=(const UE_Data_Impl&) = delete;

  const UE_Buffer* GetBuffer(const char* name) const override;
  UE_Buffer* GetBuffer(const char* name) override;
  void AddRef() override;
  void Release() override;
  void Accept(ConstVisitor& visitor) const override;
  void Accept(Visitor& visitor) override;

  int64_t UseCount() const { return useCount_.load(std::memory_order_acquire); }
  // Adds a buffer under a name, replacing any earlier one.
  void Insert(const std::string& name, std::unique_ptr<UE_Buffer> buffer);
  // Clears every buffer's ready flag (a recycled set comes back not ready).
  void ClearReady();

private:
  ~UE_Data_Impl() override = default;

  std::atomic<int64_t> useCount_{1};
  std::map<std::string, std::unique_ptr<UE_Buffer>> buffers_;
};
