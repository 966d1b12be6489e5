// The worker-pool interface XNNPACK calls (the system's pthreadpool library), served by the task
// pool. This library comes before that one in the symbol lookup order of every program that loads
// both, so these definitions are the ones XNNPACK's runtimes and our own steps reach. An
// operation's tiles become one share per thread of the pool, each share a task that the calling
// thread or any free pool thread may take: on a busy machine a worker that is not scheduled holds
// up only a share it has started, where the library's own workers wait for each other at every
// operation, and spin meanwhile.
#include <pthreadpool.h>
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <new>

#include "engine/row_bands.h"
#include "engine/task_pool.h"

struct pthreadpool {
  explicit pthreadpool(size_t n) : threads(n), arena(static_cast<int>(n)) {}
  const size_t threads;
  tbb::task_arena arena;  // the calling thread and up to threads - 1 pool threads
};

namespace vmo::ml {

namespace {

// Flush-to-zero and denormals-are-zero while a caller asks for them, as the library sets them
// around its tasks: the kernels' results then do not depend on which thread ran them.
class DenormalsOff {
public:
  explicit DenormalsOff(uint32_t flags) : on_((flags & PTHREADPOOL_FLAG_DISABLE_DENORMALS) != 0) {
#if defined(__SSE__)
    if (on_) {
      saved_ = _mm_getcsr();
      _mm_setcsr(saved_ | 0x8040u);
    }
#endif
  }
  ~DenormalsOff() {
#if defined(__SSE__)
    if (on_) _mm_setcsr(saved_);
#endif
  }
  DenormalsOff(const DenormalsOff&) = delete;
  DenormalsOff& operator=(const DenormalsOff&) = delete;

private:
  bool on_;
  unsigned saved_ = 0;
};

// The tiles of an N-axis grid in the library's order, the last axis fastest.
template <size_t N>
class TileGrid {
public:
  using Index = std::array<size_t, N>;
  TileGrid(const Index& range, const Index& tile) : range_(range) {
    for (size_t d = 0; d < N; ++d) {
      tile_[d] = std::max<size_t>(tile[d], 1);
      tiles_[d] = (range_[d] + tile_[d] - 1) / tile_[d];
      total_ *= tiles_[d];
    }
  }
  size_t total() const { return total_; }

  // call(start, size) for the tiles [begin, end): the first position is decoded, the rest stepped.
  template <class Call>
  void run(size_t begin, size_t end, const Call& call) const {
    Index at{}, start{}, size{};
    size_t rest = begin;
    for (size_t d = N; d-- > 0;) {
      at[d] = rest % tiles_[d];
      rest /= tiles_[d];
    }
    for (size_t index = begin; index < end; ++index) {
      for (size_t d = 0; d < N; ++d) {
        start[d] = at[d] * tile_[d];
        size[d] = std::min(tile_[d], range_[d] - start[d]);
      }
      call(start, size);
      for (size_t d = N; d-- > 0;) {
        if (++at[d] < tiles_[d]) break;
        at[d] = 0;
      }
    }
  }

private:
  Index range_, tile_{}, tiles_{};
  size_t total_ = 1;
};

template <size_t N, class Call>
void RunTiles(pthreadpool_t pool, uint32_t flags, const std::array<size_t, N>& range, const std::array<size_t, N>& tile,
              const Call& call) {
  const TileGrid<N> grid(range, tile);
  const size_t total = grid.total();
  if (total == 0) return;
  // Within any limit set since the pool was made: one thread keeps every tile on the caller.
  [[maybe_unused]] const size_t threads =
      pool ? std::min(pool->threads, static_cast<size_t>(std::max(UsableThreads(), 1))) : 1;
#if !defined(__SANITIZE_THREAD__)
  // The distribution's TBB is not instrumented (see ForRowBands): under the checker tiles run in turn.
  if (threads > 1 && total > 1) {
    // The k-th share of every operation goes to the same slot of the pool first: operations
    // mostly tile their output in order, so a thread's share mostly reads what its share of the
    // operation before wrote and still holds in its cache. Handed out as free threads come (the
    // rows of one operation on another thread each time), the network's small, data-bound
    // operations spent more on moving their input between caches than the split saved.
    pool->arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, total),
          [&](const tbb::blocked_range<size_t>& r) {
            const DenormalsOff fpu(flags);
            grid.run(r.begin(), r.end(), call);
          },
          tbb::static_partitioner());
    });
    return;
  }
#endif
  const DenormalsOff fpu(flags);
  grid.run(0, total, call);
}

}  // namespace

void InPool(pthreadpool* pool, void (*body)(void*), void* context) {
#if !defined(__SANITIZE_THREAD__)
  if (pool && pool->threads > 1) {
    pool->arena.execute([&] { body(context); });
    return;
  }
#else
  (void)pool;
#endif
  body(context);
}

}  // namespace vmo::ml

extern "C" {

pthreadpool_t pthreadpool_create(size_t threads_count) {
  if (threads_count == 0) threads_count = static_cast<size_t>(std::max(tbb::info::default_concurrency(), 1));
  return new (std::nothrow) pthreadpool(threads_count);
}

void pthreadpool_destroy(pthreadpool_t threadpool) { delete threadpool; }

size_t pthreadpool_get_threads_count(pthreadpool_t threadpool) { return threadpool ? threadpool->threads : 1; }

void pthreadpool_parallelize_1d(pthreadpool_t pool, pthreadpool_task_1d_t function, void* context, size_t range,
                                uint32_t flags) {
  vmo::ml::RunTiles<1>(pool, flags, {range}, {1}, [&](const auto& s, const auto&) { function(context, s[0]); });
}

void pthreadpool_parallelize_1d_with_uarch(pthreadpool_t pool, pthreadpool_task_1d_with_id_t function, void* context,
                                           uint32_t default_uarch_index, uint32_t, size_t range, uint32_t flags) {
  vmo::ml::RunTiles<1>(pool, flags, {range}, {1},
           [&](const auto& s, const auto&) { function(context, default_uarch_index, s[0]); });
}

void pthreadpool_parallelize_1d_tile_1d(pthreadpool_t pool, pthreadpool_task_1d_tile_1d_t function, void* context,
                                        size_t range, size_t tile, uint32_t flags) {
  vmo::ml::RunTiles<1>(pool, flags, {range}, {tile}, [&](const auto& s, const auto& n) { function(context, s[0], n[0]); });
}

void pthreadpool_parallelize_2d(pthreadpool_t pool, pthreadpool_task_2d_t function, void* context, size_t range_i,
                                size_t range_j, uint32_t flags) {
  vmo::ml::RunTiles<2>(pool, flags, {range_i, range_j}, {1, 1},
           [&](const auto& s, const auto&) { function(context, s[0], s[1]); });
}

void pthreadpool_parallelize_2d_tile_1d(pthreadpool_t pool, pthreadpool_task_2d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t tile_j, uint32_t flags) {
  vmo::ml::RunTiles<2>(pool, flags, {range_i, range_j}, {1, tile_j},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], n[1]); });
}

void pthreadpool_parallelize_2d_tile_2d(pthreadpool_t pool, pthreadpool_task_2d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t tile_i, size_t tile_j, uint32_t flags) {
  vmo::ml::RunTiles<2>(pool, flags, {range_i, range_j}, {tile_i, tile_j},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], n[0], n[1]); });
}

void pthreadpool_parallelize_2d_tile_2d_with_uarch(pthreadpool_t pool, pthreadpool_task_2d_tile_2d_with_id_t function,
                                                   void* context, uint32_t default_uarch_index, uint32_t, size_t range_i,
                                                   size_t range_j, size_t tile_i, size_t tile_j, uint32_t flags) {
  vmo::ml::RunTiles<2>(pool, flags, {range_i, range_j}, {tile_i, tile_j},
           [&](const auto& s, const auto& n) { function(context, default_uarch_index, s[0], s[1], n[0], n[1]); });
}

void pthreadpool_parallelize_3d(pthreadpool_t pool, pthreadpool_task_3d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, uint32_t flags) {
  vmo::ml::RunTiles<3>(pool, flags, {range_i, range_j, range_k}, {1, 1, 1},
           [&](const auto& s, const auto&) { function(context, s[0], s[1], s[2]); });
}

void pthreadpool_parallelize_3d_tile_1d(pthreadpool_t pool, pthreadpool_task_3d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t tile_k, uint32_t flags) {
  vmo::ml::RunTiles<3>(pool, flags, {range_i, range_j, range_k}, {1, 1, tile_k},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], n[2]); });
}

void pthreadpool_parallelize_3d_tile_2d(pthreadpool_t pool, pthreadpool_task_3d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t tile_j, size_t tile_k,
                                        uint32_t flags) {
  vmo::ml::RunTiles<3>(pool, flags, {range_i, range_j, range_k}, {1, tile_j, tile_k},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], n[1], n[2]); });
}

void pthreadpool_parallelize_3d_tile_2d_with_uarch(pthreadpool_t pool, pthreadpool_task_3d_tile_2d_with_id_t function,
                                                   void* context, uint32_t default_uarch_index, uint32_t, size_t range_i,
                                                   size_t range_j, size_t range_k, size_t tile_j, size_t tile_k,
                                                   uint32_t flags) {
  vmo::ml::RunTiles<3>(pool, flags, {range_i, range_j, range_k}, {1, tile_j, tile_k}, [&](const auto& s, const auto& n) {
    function(context, default_uarch_index, s[0], s[1], s[2], n[1], n[2]);
  });
}

void pthreadpool_parallelize_4d(pthreadpool_t pool, pthreadpool_task_4d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, size_t range_l, uint32_t flags) {
  vmo::ml::RunTiles<4>(pool, flags, {range_i, range_j, range_k, range_l}, {1, 1, 1, 1},
           [&](const auto& s, const auto&) { function(context, s[0], s[1], s[2], s[3]); });
}

void pthreadpool_parallelize_4d_tile_1d(pthreadpool_t pool, pthreadpool_task_4d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t tile_l,
                                        uint32_t flags) {
  vmo::ml::RunTiles<4>(pool, flags, {range_i, range_j, range_k, range_l}, {1, 1, 1, tile_l},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], s[3], n[3]); });
}

void pthreadpool_parallelize_4d_tile_2d(pthreadpool_t pool, pthreadpool_task_4d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t tile_k,
                                        size_t tile_l, uint32_t flags) {
  vmo::ml::RunTiles<4>(pool, flags, {range_i, range_j, range_k, range_l}, {1, 1, tile_k, tile_l},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], s[3], n[2], n[3]); });
}

void pthreadpool_parallelize_4d_tile_2d_with_uarch(pthreadpool_t pool, pthreadpool_task_4d_tile_2d_with_id_t function,
                                                   void* context, uint32_t default_uarch_index, uint32_t, size_t range_i,
                                                   size_t range_j, size_t range_k, size_t range_l, size_t tile_k,
                                                   size_t tile_l, uint32_t flags) {
  vmo::ml::RunTiles<4>(pool, flags, {range_i, range_j, range_k, range_l}, {1, 1, tile_k, tile_l},
           [&](const auto& s, const auto& n) {
             function(context, default_uarch_index, s[0], s[1], s[2], s[3], n[2], n[3]);
           });
}

void pthreadpool_parallelize_5d(pthreadpool_t pool, pthreadpool_task_5d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, size_t range_l, size_t range_m, uint32_t flags) {
  vmo::ml::RunTiles<5>(pool, flags, {range_i, range_j, range_k, range_l, range_m}, {1, 1, 1, 1, 1},
           [&](const auto& s, const auto&) { function(context, s[0], s[1], s[2], s[3], s[4]); });
}

void pthreadpool_parallelize_5d_tile_1d(pthreadpool_t pool, pthreadpool_task_5d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t tile_m, uint32_t flags) {
  vmo::ml::RunTiles<5>(pool, flags, {range_i, range_j, range_k, range_l, range_m}, {1, 1, 1, 1, tile_m},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], s[3], s[4], n[4]); });
}

void pthreadpool_parallelize_5d_tile_2d(pthreadpool_t pool, pthreadpool_task_5d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t tile_l, size_t tile_m, uint32_t flags) {
  vmo::ml::RunTiles<5>(pool, flags, {range_i, range_j, range_k, range_l, range_m}, {1, 1, 1, tile_l, tile_m},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], s[3], s[4], n[3], n[4]); });
}

void pthreadpool_parallelize_6d(pthreadpool_t pool, pthreadpool_task_6d_t function, void* context, size_t range_i,
                                size_t range_j, size_t range_k, size_t range_l, size_t range_m, size_t range_n,
                                uint32_t flags) {
  vmo::ml::RunTiles<6>(pool, flags, {range_i, range_j, range_k, range_l, range_m, range_n}, {1, 1, 1, 1, 1, 1},
           [&](const auto& s, const auto&) { function(context, s[0], s[1], s[2], s[3], s[4], s[5]); });
}

void pthreadpool_parallelize_6d_tile_1d(pthreadpool_t pool, pthreadpool_task_6d_tile_1d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t range_n, size_t tile_n, uint32_t flags) {
  vmo::ml::RunTiles<6>(pool, flags, {range_i, range_j, range_k, range_l, range_m, range_n}, {1, 1, 1, 1, 1, tile_n},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], s[3], s[4], s[5], n[5]); });
}

void pthreadpool_parallelize_6d_tile_2d(pthreadpool_t pool, pthreadpool_task_6d_tile_2d_t function, void* context,
                                        size_t range_i, size_t range_j, size_t range_k, size_t range_l, size_t range_m,
                                        size_t range_n, size_t tile_m, size_t tile_n, uint32_t flags) {
  vmo::ml::RunTiles<6>(pool, flags, {range_i, range_j, range_k, range_l, range_m, range_n}, {1, 1, 1, 1, tile_m, tile_n},
           [&](const auto& s, const auto& n) { function(context, s[0], s[1], s[2], s[3], s[4], s[5], n[4], n[5]); });
}

}  // extern "C"
