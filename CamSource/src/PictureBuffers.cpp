// A small free list under a lock; the lock also orders a reader's last use before the reuse.
#include "PictureBuffers.h"

namespace {
// The capture thread's next picture, the latest one and one a reader is copying, plus slack.
constexpr size_t kKeep = 4;
}  // namespace

std::shared_ptr<uint8_t[]> PictureBuffers::take(size_t bytes) {
  std::unique_ptr<uint8_t[]> buffer;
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
  if (!buffer) buffer = std::make_unique_for_overwrite<uint8_t[]>(bytes);
  return std::shared_ptr<uint8_t[]>(buffer.release(), GiveBack{pool_, bytes});
}

void PictureBuffers::GiveBack::operator()(uint8_t* p) const {
  std::unique_ptr<uint8_t[]> buffer(p);
  std::lock_guard lock(pool->mutex);
  if (pool->bytes == bytes && pool->free.size() < kKeep) pool->free.push_back(std::move(buffer));
}
