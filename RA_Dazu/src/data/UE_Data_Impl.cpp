// UE_Data_Impl: look-up by name, counted references and visiting.
#include "data/UE_Data_Impl.h"

#include <boost/ptr_container/exception.hpp>

namespace {
// Holds the buffers in a map by name and the set's lifetime in an atomic count. Both look-ups end
// here for a null or unknown name. The pointers they return belong to the set and die with its
// last reference.
[[noreturn]] void ThrowMissing() {
  throw boost::bad_ptr_container_operation("'ptr_map/multimap::at()' could not find key");
}
}  // namespace

const UE_Buffer* UE_Data_Impl::GetBuffer(const char* name) const {
  auto it = name ? buffers_.find(name) : buffers_.end();
  if (it == buffers_.end()) ThrowMissing();
  return it->second.get();
}

UE_Buffer* UE_Data_Impl::GetBuffer(const char* name) {
  auto it = name ? buffers_.find(name) : buffers_.end();
  if (it == buffers_.end()) ThrowMissing();
  return it->second.get();
}

// Relaxed order is enough: a caller already holding a reference publishes no data by adding one.
void UE_Data_Impl::AddRef() { useCount_.fetch_add(1, std::memory_order_relaxed); }

void UE_Data_Impl::Release() {
  // Intrusive count: the last holder frees the set.
  if (useCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void UE_Data_Impl::Accept(ConstVisitor& visitor) const {
  for (const auto& [name, buffer] : buffers_) visitor.Visit(name.c_str(), *buffer);
}

void UE_Data_Impl::Accept(Visitor& visitor) {
  for (auto& [name, buffer] : buffers_) visitor.Visit(name.c_str(), *buffer);
}

// Replacing an entry destroys the old buffer, so pointers obtained for that name earlier dangle.
void UE_Data_Impl::Insert(const std::string& name, std::unique_ptr<UE_Buffer> buffer) {
  buffers_[name] = std::move(buffer);
}

void UE_Data_Impl::ClearReady() {
  for (auto& entry : buffers_) entry.second->ClearReady();
}
