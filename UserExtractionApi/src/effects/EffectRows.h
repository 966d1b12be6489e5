// Row-parallel loops for the effects whose pixels do not depend on each other.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace vmo::effects {

// Calls body(row) for every row in 0..rows-1 on TBB workers; rows are independent.
template <typename Body>
void ForRows(int rows, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, rows), [&](const tbb::blocked_range<int>& r) {
    for (int row = r.begin(); row != r.end(); ++row) body(row);
  });
}

}  // namespace vmo::effects
