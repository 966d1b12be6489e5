// Marks hand-overs the thread checker cannot see (a thread pool from an uninstrumented library),
// so that data written by the pool's threads is not taken for a race. No code in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define HANDOVER_ACQUIRE(a) __tsan_acquire(a)
#define HANDOVER_RELEASE(a) __tsan_release(a)
#else
#define HANDOVER_ACQUIRE(a) static_cast<void>(a)
#define HANDOVER_RELEASE(a) static_cast<void>(a)
#endif
