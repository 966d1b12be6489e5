// EdgeWeightParallelModule: an edge module whose weights are computed row range by row range.
#pragma once

#include <tbb/blocked_range.h>

#include <cstddef>

#include "modules/EdgeWeightModule.h"

class EdgeWeightParallelModule : public EdgeWeightModule {
public:
  using Rows = tbb::blocked_range<size_t>;

  EdgeWeightParallelModule(const std::string& name, const ParamMap& params);

  // SetupParallel, then the rows [0, height of the horizontal plane), serial or with
  // tbb::parallel_for; there is no finishing call. Throws std::invalid_argument for planes that
  // are not 32-bit float of the working size.
  void AddEdgeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;
  void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical) override;

  virtual void SetupParallel(const vmo::Frame& frame);
  virtual void AddEdgeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical,
                                        const Rows& rows) = 0;
  // Default: the simple rows, then bit 0 is cleared.
  virtual void AddEdgeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& horizontal,
                                             vmo::HetMem& vertical, const Rows& rows);

private:
  template <typename RowFn>
  void RunRows(const vmo::Frame& frame, vmo::HetMem& horizontal, vmo::HetMem& vertical, RowFn rowFn);
};
