// The worker-pool interface XNNPACK calls (the system's pthreadpool library), served on the task
// pool's threads. This library comes before that one in the symbol lookup order of every program
// that loads both, so these definitions are the ones XNNPACK's runtimes and our own steps reach.
// An operation's tiles become a few pieces per thread, thread k's run of them offered to it first
// (the caller is thread 0) and the rest taken by any thread that comes free: a thread that is not
// scheduled holds up only a piece it has started. For a whole network pass the task pool's threads
// run loops that poll for the next operation: a hundred operations a few microseconds apart each
// made a fork and join of the task pool's own before, with its waking, spinning and yielding.
#include <pthreadpool.h>
#include <sched.h>
#if defined(__SSE__)
#include <immintrin.h>
#endif

#include <tbb/info.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/row_bands.h"
#include "engine/task_pool.h"

namespace vmo::ml {
namespace {

void CpuRelax() {
#if defined(__SSE__)
  _mm_pause();
#endif
}

// The caller plus up to 31 others: a job's pieces are the low bits of one word.
constexpr size_t kMaxThreads = 32;
// Pieces of a job per thread: a thread held up a little leaves its last piece to the others; with
// four each, the network's passes were slower again (more claims, a thread's run of pieces split more).
constexpr size_t kPiecesPerThread = 2;

// Fork and join of one job at a time over the caller and, while a pass is open, loops of ours on
// the task pool's threads: no threads besides the task pool's, so none spin beside them.
class SharePool {
public:
  using Share = void (*)(const void* context, size_t share, size_t shares);

  explicit SharePool(size_t threads) : threads_(std::min(threads, kMaxThreads)) {}
  SharePool(const SharePool&) = delete;
  SharePool& operator=(const SharePool&) = delete;

  size_t threads() const { return threads_; }

  // Puts threads - 1 loops on the task pool that take the jobs posted until close().
  void open(size_t threads) {
    open_.store(true, std::memory_order_release);
    nextSlot_.store(1, std::memory_order_relaxed);
    try {
      for (size_t i = 1; i < std::min(threads, threads_); ++i) loops_.run([this] { work(); });
    } catch (...) {  // the loops put on the pool so far end before the failure goes on
      close();
      throw;
    }
  }
  // After the last job: the loops end, and any the task pool has not started yet end at once.
  void close() {
    open_.store(false, std::memory_order_release);
    loops_.wait();
  }

  // share(context, k, pieces) for every k in [0, pieces), pieces <= 32; returns once all have run.
  // Thread t of `owners` takes its own run of pieces first, in order, then helps with the others';
  // pieces no loop has taken when the caller is free, the caller runs itself.
  void run(Share share, const void* context, size_t pieces, size_t owners) {
    share_ = share;
    context_ = context;
    pieces_ = pieces;
    done_.store(0, std::memory_order_relaxed);
    const uint32_t job = ++job_;
    const uint64_t head = uint64_t{job & 0xffffu} << 16 | uint64_t{std::min<size_t>(owners, 255)} << 8 | pieces;
    state_.store(head << 32 | (pieces >= 32 ? 0 : ~uint32_t{0} << pieces), std::memory_order_release);
    posted_.store(job, std::memory_order_release);
    take(0);
    for (unsigned spins = 0; done_.load(std::memory_order_acquire) < pieces; ++spins) {
      if (spins < kSpins) CpuRelax();
      else sched_yield();
    }
  }

private:
  static constexpr uint32_t kAllClaimed = ~uint32_t{0};
  // Pauses (about a third of a millisecond) before a waiting thread gives way to others.
  static constexpr unsigned kSpins = 1u << 14;

  // Runs unclaimed pieces of the current job: `slot`'s own from the first, then others' from the last.
  void take(size_t slot) {
    uint64_t state = state_.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t claimed = static_cast<uint32_t>(state);
      if (claimed == kAllClaimed) return;
      const uint32_t head = static_cast<uint32_t>(state >> 32);
      const size_t pieces = head & 0xffu, owners = (head >> 8) & 0xffu;
      uint32_t own = 0;
      if (slot < owners) {
        const size_t first = slot * pieces / owners, end = (slot + 1) * pieces / owners;
        own = static_cast<uint32_t>(((uint64_t{1} << end) - 1) & ~((uint64_t{1} << first) - 1));
      }
      const uint32_t free = ~claimed, freeOwn = free & own;
      const uint32_t bit = freeOwn ? freeOwn & (~freeOwn + 1) : uint32_t{1} << (31 - __builtin_clz(free));
      if (!state_.compare_exchange_weak(state, state | bit, std::memory_order_acquire, std::memory_order_acquire)) continue;
      // Claimed: the job cannot end, nor its fields change, before this piece is done.
      share_(context_, static_cast<size_t>(__builtin_ctz(bit)), pieces_);
      done_.fetch_add(1, std::memory_order_acq_rel);
      state = state_.load(std::memory_order_acquire);
    }
  }

  // One loop: its own run of every job's pieces first, so that it mostly reads what it wrote the
  // operation before; polls for the next job while the pass is open.
  void work() {
    const size_t slot = nextSlot_.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
      const uint32_t seen = posted_.load(std::memory_order_acquire);
      take(slot);
      for (unsigned spins = 0; posted_.load(std::memory_order_acquire) == seen; ++spins) {
        if (!open_.load(std::memory_order_acquire)) return;
        if (spins < kSpins) CpuRelax();
        else sched_yield();
      }
    }
  }

  const size_t threads_;
  tbb::task_group loops_;
  uint32_t job_ = 0;                                     // the caller's count of jobs posted
  std::atomic<uint64_t> state_{uint64_t{kAllClaimed}};  // job, owners, pieces; claimed pieces
  std::atomic<uint32_t> posted_{0};                      // the last job posted
  std::atomic<uint32_t> done_{0};                        // pieces of the current job finished
  std::atomic<size_t> nextSlot_{1};
  std::atomic<bool> open_{false};
  Share share_ = nullptr;
  const void* context_ = nullptr;
  size_t pieces_ = 0;
};

// The pool a thread is inside (InPool), so that the calls the pass makes do not lock it again.
thread_local const pthreadpool* tInside = nullptr;

}  // namespace
}  // namespace vmo::ml

struct pthreadpool {
  explicit pthreadpool(size_t n) : threads(n), shares(n) {}
  const size_t threads;
  std::mutex caller;  // one caller at a time
  vmo::ml::SharePool shares;
  size_t usable = 1;  // threads a job may use, fixed for the pass that holds `caller`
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

// Threads a job may use now: the pool's, within any limit the process has set.
size_t UsableOf(const pthreadpool* pool) {
#if defined(__SANITIZE_THREAD__)
  // The distribution's TBB is not instrumented (see ForRowBands): under the checker jobs run in turn.
  (void)pool;
  return 1;
#else
  return std::min(pool->shares.threads(), static_cast<size_t>(std::max(UsableThreads(), 1)));
#endif
}

// The calling thread inside the pool, one caller at a time: the calls it makes find the pool
// theirs, and the task pool's threads take its jobs until it ends (also when its body throws).
class Session {
public:
  explicit Session(pthreadpool* pool) : pool_(pool), outer_(tInside), lock_(pool->caller) {
    pool->usable = UsableOf(pool);
    if (pool->usable > 1) pool->shares.open(pool->usable);
    tInside = pool;
  }
  ~Session() {
    if (pool_->usable > 1) pool_->shares.close();
    tInside = outer_;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

private:
  pthreadpool* pool_;
  const pthreadpool* outer_;  // the pool this thread was inside before, if any
  std::lock_guard<std::mutex> lock_;
};

template <size_t N, class Call>
void RunTiles(pthreadpool_t pool, uint32_t flags, const std::array<size_t, N>& range, const std::array<size_t, N>& tile,
              const Call& call) {
  const TileGrid<N> grid(range, tile);
  const size_t total = grid.total();
  if (total == 0) return;
  if (pool && pool->threads > 1 && total > 1) {
    if (tInside != pool) {  // a call outside a pass: a session of its own
      const Session session(pool);
      RunTiles(pool, flags, range, tile, call);
      return;
    }
    if (pool->usable > 1) {
      // The k-th share of every operation goes to the same thread first: operations mostly tile
      // their output in order, so a thread's share mostly reads what its share of the operation
      // before wrote and still holds in its cache.
      struct Job {
        const TileGrid<N>& grid;
        const Call& call;
        uint32_t flags;
        size_t total;
      } job{grid, call, flags, total};
      auto share = [](const void* context, size_t k, size_t shares) {
        const Job& j = *static_cast<const Job*>(context);
        const DenormalsOff fpu(j.flags);
        j.grid.run(j.total * k / shares, j.total * (k + 1) / shares, j.call);
      };
      pool->shares.run(share, &job, std::min({total, kMaxThreads, pool->usable * kPiecesPerThread}), pool->usable);
      return;
    }
  }
  const DenormalsOff fpu(flags);
  grid.run(0, total, call);
}

}  // namespace

void InPool(pthreadpool* pool, void (*body)(void*), void* context) {
  if (!pool || pool->threads <= 1 || tInside == pool) {
    body(context);
    return;
  }
  const Session session(pool);
  body(context);
}

size_t RunOnCurrentPool(size_t shares, void (*share)(const void*, size_t, size_t), const void* context) {
  pthreadpool* pool = const_cast<pthreadpool*>(tInside);
  if (!pool || pool->usable <= 1 || shares <= 1) return 0;
  shares = std::min(shares, kMaxThreads);
  pool->shares.run(share, context, shares, pool->usable);
  return shares;
}

}  // namespace vmo::ml

extern "C" {

pthreadpool_t pthreadpool_create(size_t threads_count) {
  if (threads_count == 0) threads_count = static_cast<size_t>(std::max(tbb::info::default_concurrency(), 1));
  try {
    return new pthreadpool(threads_count);
  } catch (...) {  // no memory or no threads: the library then runs on the caller alone
    return nullptr;
  }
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
