// DataFactory: description registry and the recycling of buffer sets.
#include "data/DataFactory.h"

#include <stdexcept>

#include "data/Buffer2D.h"

// Keeps buffer descriptions by name and builds sets from them, recycling a set once its count is
// back at 1, the factory's own reference. CreateData reads the descriptions only when it builds a
// new set, so a recycled set keeps the buffers it was made with. Destroy drops the factory's
// references and deletes the factory.
DataFactory* CreateDataFactory() { return new DataFactory(); }

const BufferDescription& DataFactory::AddBuffer(const char* name, const BufferDescription& description) {
  if (!name) throw std::invalid_argument("DataFactory::AddBuffer: no name");
  try {
    // Called only for its exceptions, before the map is touched, so a rejected description leaves
    // an earlier entry as it was.
    Buffer2D::SizeFor(description.width, description.height, description.type);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("DataFactory::AddBuffer: \"" + std::string(name) + "\": " + e.what());
  }
  BufferDescription& stored = descriptions_[name];
  stored = description;
  return stored;
}

BufferDescription DataFactory::GetBufferDescription(const char* name) const {
  if (!name) return BufferDescription();
  auto it = descriptions_.find(name);
  return it == descriptions_.end() ? BufferDescription() : it->second;
}

UE_Data_Impl* DataFactory::CreateData() {
  for (UE_Data_Impl* set : sets_) {
    if (set->UseCount() == 1) {
      set->ClearReady();
      set->AddRef();
      return set;
    }
  }
  // If a buffer's constructor throws, this deleter drops the initial reference and frees the
  // half-filled set.
  auto fresh = std::unique_ptr<UE_Data_Impl, void (*)(UE_Data_Impl*)>(new UE_Data_Impl(),
                                                                       [](UE_Data_Impl* s) { s->Release(); });
  for (const auto& [name, d] : descriptions_) fresh->Insert(name, std::make_unique<Buffer2D>(d.width, d.height, d.type));
  sets_.push_back(fresh.get());
  UE_Data_Impl* set = fresh.release();
  set->AddRef();
  return set;
}

void DataFactory::Destroy() {
  for (UE_Data_Impl* set : sets_) set->Release();
  sets_.clear();
  descriptions_.clear();
  delete this;
}
