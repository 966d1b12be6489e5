// The task pool behind XNNPACK's worker-pool calls (task_pool.cpp).
#pragma once

#include <cstddef>

struct pthreadpool;

namespace vmo::ml {

// Runs body(context) with the calling thread inside the pool: the task pool's threads poll for the
// pool's calls it makes (and its RunOnCurrentPool) until it returns; without a pool, on the calling
// thread alone. One caller at a time per pool.
void InPool(pthreadpool* pool, void (*body)(void*), void* context);

// Inside InPool, runs share(context, k, shares) for k in [0, shares) on the pool's threads, shares
// capped at 32, and gives that count; 0 (and runs nothing) elsewhere or with one thread to use.
size_t RunOnCurrentPool(size_t shares, void (*share)(const void* context, size_t k, size_t shares), const void* context);

}  // namespace vmo::ml
