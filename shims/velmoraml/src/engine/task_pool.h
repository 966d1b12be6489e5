// The task pool behind XNNPACK's worker-pool calls (task_pool.cpp).
#pragma once

#include <cstddef>

struct pthreadpool;

namespace vmo::ml {

// Runs body(context) with the calling thread inside the pool's share of the task pool, so that the
// pool's calls it makes do not each enter and leave it; without a pool, on the calling thread alone.
void InPool(pthreadpool* pool, void (*body)(void*), void* context);

// Inside InPool, runs share(context, k, shares) for k in [0, shares) on the pool's threads, shares
// capped at 32, and gives that count; 0 (and runs nothing) elsewhere or with one thread to use.
size_t RunOnCurrentPool(size_t shares, void (*share)(const void* context, size_t k, size_t shares), const void* context);

}  // namespace vmo::ml
