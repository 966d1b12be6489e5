// The threads the task pool may use, and bands of rows on it for the scaling around the network: how
// many a picture is worth, and running them, each on the band's own work buffers.
#pragma once

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>

#include "engine/task_pool.h"
#include "utils/race_handover.h"

namespace vmo::ml {

// Threads the task pool may use now: the arena's, within any limit the process has set.
inline int UsableThreads() {
  return int(std::min<size_t>(size_t(tbb::this_task_arena::max_concurrency()),
                              tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
}

// One band per thread the pool may use now, at most one per `minRows` rows and one per `pixelsPerBand`
// pixels of work (waking a pool thread costs more than a small band saves); 1 keeps the work on the
// calling thread.
inline int RowBands(int rows, int minRows, int64_t pixels, int64_t pixelsPerBand) {
  const int threads = UsableThreads();
  const int bySize = int(std::max<int64_t>(1, pixels / pixelsPerBand));
  return threads <= 1 ? 1 : std::max(1, std::min({threads, rows / minRows, bySize}));
}

// body(y0, y1, band) for `bands` consecutive row ranges covering [0, rows).
template <typename Body>
void ForRowBands(int rows, int bands, const Body& body) {
  if (bands <= 1) {
    body(0, rows, 0);
    return;
  }
  const int64_t height = rows;
  // Inside a network pass the bands go to the pass's own threads, which are up and polling; the
  // task pool's would have to be woken, and then spin beside them.
  struct Bands {
    const Body& body;
    int64_t height;
    int bands;
  } job{body, height, bands};
  auto share = [](const void* context, size_t k, size_t shares) {
    const Bands& j = *static_cast<const Bands*>(context);
    const int n = j.bands;
    for (int band = int(int64_t(n) * int64_t(k) / int64_t(shares)); band < int(int64_t(n) * int64_t(k + 1) / int64_t(shares)); ++band)
      j.body(int(j.height * band / n), int(j.height * (band + 1) / n), band);
  };
  if (RunOnCurrentPool(size_t(bands), share, &job) > 0) return;
#if defined(__SANITIZE_THREAD__)
  // The distribution's TBB is not instrumented: its task objects come from a pool that threads
  // share in ways the checker cannot follow, so under the checker the bands run in turn.
  for (int band = 0; band < bands; ++band) {
    body(int(height * band / bands), int(height * (band + 1) / bands), band);
  }
  return;
#endif
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(0, bands, [&](int band) {
    HANDOVER_ACQUIRE(&handOver);
    body(int(height * band / bands), int(height * (band + 1) / bands), band);
    HANDOVER_RELEASE(&handOver);
  });
  HANDOVER_ACQUIRE(&handOver);
}

}  // namespace vmo::ml
