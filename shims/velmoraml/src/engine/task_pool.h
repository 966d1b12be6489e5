// The task pool behind XNNPACK's worker-pool calls (task_pool.cpp).
#pragma once

struct pthreadpool;

namespace vmo::ml {

// Runs body(context) with the calling thread inside the pool's share of the task pool, so that the
// pool's calls it makes do not each enter and leave it; without a pool, on the calling thread alone.
void InPool(pthreadpool* pool, void (*body)(void*), void* context);

}  // namespace vmo::ml
