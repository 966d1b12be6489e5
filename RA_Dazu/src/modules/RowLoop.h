// The row loop shared by the row-parallel module bases.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cstddef>

// Rows [0, height) with grain 1: one call in this thread when `serial`, else spread over TBB
// workers with the automatic partitioner in a context of its own, so a cancellation elsewhere
// cannot cut the loop short. An exception of a row call reaches the caller.
template <typename RowFn>
void RunWeightRows(bool serial, int height, RowFn&& rowFn) {
  const tbb::blocked_range<size_t> all(0, height > 0 ? static_cast<size_t>(height) : 0, 1);
  if (serial) {
    rowFn(all);
    return;
  }
  tbb::task_group_context context;
  tbb::parallel_for(all, [&](const tbb::blocked_range<size_t>& rows) { rowFn(rows); }, tbb::auto_partitioner(),
                    context);
}
