// Picture buffers for the capture thread, reused once no reader holds them: a fresh buffer for
// every picture (2.7 MB at 1280x720) has its pages faulted in anew at every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class PictureBuffers {
public:
  // A buffer of `bytes`, returned here when its last holder lets it go. Buffers of another size
  // are dropped.
  std::shared_ptr<uint8_t[]> take(size_t bytes);

private:
  struct Pool {
    std::mutex mutex;
    size_t bytes = 0;
    std::vector<std::unique_ptr<uint8_t[]>> free;
  };
  struct GiveBack {
    std::shared_ptr<Pool> pool;
    size_t bytes;
    void operator()(uint8_t* p) const;
  };
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};
