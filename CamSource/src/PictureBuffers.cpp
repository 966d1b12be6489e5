// A small free list under a lock; the lock also orders a reader's last use before the reuse.
#include "PictureBuffers.h"

#include <new>

namespace {
// The free ones: between the capture thread's next picture, the latest one and those the reader's
// frames hold until they are refilled, a few come back at a time.
constexpr size_t kKeep = 8;
}  // namespace

PictureBuffers::Pool::Pool() {
  free.reserve(kKeep);
  freeBlocks.reserve(kKeep);
}

PictureBuffers::Pool::~Pool() {
  for (void* block : freeBlocks) ::operator delete(block);
}

void* PictureBuffers::Pool::takeBlock(size_t size) {
  {
    std::lock_guard lock(mutex);
    if (size != blockBytes) {
      for (void* block : freeBlocks) ::operator delete(block);
      freeBlocks.clear();
      blockBytes = size;
    }
    if (!freeBlocks.empty()) {
      void* block = freeBlocks.back();
      freeBlocks.pop_back();
      return block;
    }
  }
  return ::operator new(size);
}

void PictureBuffers::Pool::giveBlock(void* block, size_t size) {
  {
    std::lock_guard lock(mutex);
    if (size == blockBytes && freeBlocks.size() < kKeep) {
      freeBlocks.push_back(block);
      return;
    }
  }
  ::operator delete(block);
}

std::shared_ptr<uint8_t[]> PictureBuffers::take(size_t bytes) {
  Buffer buffer;
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->bytes != bytes) {
      pool_->free.clear();
      pool_->bytes = bytes;
    }
    if (!pool_->free.empty()) {
      buffer = std::move(pool_->free.back());
      pool_->free.pop_back();
    }
  }
  if (!buffer) buffer.reset(static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(kAlignment))));
  return std::shared_ptr<uint8_t[]>(buffer.release(), GiveBack{pool_, bytes}, BlockAllocator<uint8_t>(pool_));
}

void PictureBuffers::GiveBack::operator()(uint8_t* p) const {
  Buffer buffer(p);
  std::lock_guard lock(pool->mutex);
  if (pool->bytes == bytes && pool->free.size() < kKeep) pool->free.push_back(std::move(buffer));
}
