// Picture buffers for the capture thread, reused once no reader holds them: a fresh buffer for
// every picture (2.7 MB at 1280x720) has its pages faulted in anew at every frame. Aligned as the
// frames' own planes are, since a frame takes a picture as its colour plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

class PictureBuffers {
public:
  // A buffer of `bytes`, kAlignment-aligned, returned here when its last holder lets it go.
  // Buffers of another size are dropped.
  std::shared_ptr<uint8_t[]> take(size_t bytes);

  static constexpr size_t kAlignment = 4096;

private:
  struct AlignedDelete {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(kAlignment)); }
  };
  using Buffer = std::unique_ptr<uint8_t[], AlignedDelete>;

  struct Pool {
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void* takeBlock(size_t bytes);
    void giveBlock(void* block, size_t bytes);

    std::mutex mutex;
    size_t bytes = 0;
    std::vector<Buffer> free;
    // The handles' shared counts, kept too so a picture costs no allocation once warm.
    size_t blockBytes = 0;
    std::vector<void*> freeBlocks;
  };
  struct GiveBack {
    std::shared_ptr<Pool> pool;
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  template <typename T>
  struct BlockAllocator {
    using value_type = T;
    std::shared_ptr<Pool> pool;
    explicit BlockAllocator(std::shared_ptr<Pool> p) : pool(std::move(p)) {}
    template <typename U>
    BlockAllocator(const BlockAllocator<U>& other) : pool(other.pool) {}
    T* allocate(size_t n) { return static_cast<T*>(pool->takeBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { pool->giveBlock(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const BlockAllocator<U>& other) const { return pool == other.pool; }
  };
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};
